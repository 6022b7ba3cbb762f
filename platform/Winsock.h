// SPDX-License-Identifier: MIT
// A socket wait with Winsock's select contract (a counted set of at most 64 sockets, rewritten to
// the readable ones), built on poll() so descriptors above FD_SETSIZE are safe.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace winsock {

using SOCKET = int;
constexpr unsigned kFdSetSize = 64;

struct fd_set {
    unsigned fd_count = 0;
    SOCKET fd_array[kFdSetSize] = {};
};

struct timeval {
    long tv_sec = 0;
    long tv_usec = 0;
};

// Adds the socket unless the set holds it already or is full (linear search, as Winsock does).
void FdSetAdd(SOCKET s, fd_set* set);
bool WSAFDIsSet(SOCKET s, const fd_set* set);

// Waits until a socket of readSet is readable or the timeout passes; then leaves in readSet only
// the readable sockets. Returns their count, 0 on timeout, -1 on error. Negative socket values
// are never readable. Write and error sets are not supported and must be null.
int select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout);

// Dotted-decimal text of an IPv4 address in network byte order.
const char* inet_ntoa(in_addr address);

}  // namespace winsock
