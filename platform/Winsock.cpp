// SPDX-License-Identifier: MIT
#include "platform/Winsock.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>

namespace winsock {

void FdSetAdd(SOCKET s, fd_set* set) {
    // A duplicate or a socket past the 64th is dropped silently; the caller is not told.
    if (WSAFDIsSet(s, set) || set->fd_count >= kFdSetSize) return;
    set->fd_array[set->fd_count++] = s;
}

bool WSAFDIsSet(SOCKET s, const fd_set* set) {
    return std::find(set->fd_array, set->fd_array + set->fd_count, s) !=
           set->fd_array + set->fd_count;
}

int select(int, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout) {
    // Only a read set is handled; any other set fails at once without waiting.
    if (!readSet || writeSet || exceptSet) return -1;
    pollfd fds[kFdSetSize];
    // The clamp keeps a bad fd_count from reading past fds.
    const unsigned count = std::min(readSet->fd_count, kFdSetSize);
    // poll ignores negative descriptors and reports no events for them, so they are never
    // readable.
    for (unsigned i = 0; i < count; ++i) fds[i] = pollfd{readSet->fd_array[i], POLLIN, 0};
    int ms = -1;
    if (timeout) {
        // Round up: a 1000 µs wait must not become a 0 ms poll that never waits.
        const long long us = timeout->tv_sec * 1000000LL + timeout->tv_usec;
        // Example: 1 µs becomes 1 ms, and a zero timeout polls without waiting. The 2^30 ms cap
        // keeps the result within int.
        ms = int(std::min<long long>((us + 999) / 1000, 1 << 30));
    }
    const int ready = ::poll(fds, count, ms);
    // On timeout or error readSet is left as it was given.
    if (ready <= 0) return ready < 0 ? -1 : 0;
    unsigned kept = 0;
    for (unsigned i = 0; i < count; ++i) {
        // As with select, a hung-up or failed descriptor counts as readable.
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readSet->fd_array[kept++] = fds[i].fd;
    }
    readSet->fd_count = kept;
    return int(kept);
}

const char* inet_ntoa(in_addr address) {
    // One buffer per thread: each call overwrites the text returned by the last call on that
    // thread. A failed conversion gives an empty string.
    thread_local char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &address, text, sizeof text)) text[0] = '\0';
    return text;
}

}  // namespace winsock
