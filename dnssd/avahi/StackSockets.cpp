// SPDX-License-Identifier: MIT
#include "dnssd/avahi/StackSockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "dnssd/avahi/BuiltInObjects.h"

namespace dnssd::avahi {
namespace {

// The family of a UDP socket bound to port 5353, or AF_UNSPEC.
int MdnsSocketFamily(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return AF_UNSPEC;
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM)
        return AF_UNSPEC;
    sockaddr_storage bound{};
    length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return AF_UNSPEC;
    if (bound.ss_family == AF_INET &&
        ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port) == kMdnsPort)
        return AF_INET;
    if (bound.ss_family == AF_INET6 &&
        ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port) == kMdnsPort)
        return AF_INET6;
    return AF_UNSPEC;
}

}  // namespace

std::vector<int> OpenDescriptors() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return fds;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd != dirfd(dir)) fds.push_back(int(fd));
    }
    closedir(dir);
    return fds;
}

StackSockets FindStackSockets(const std::vector<int>& before) {
    StackSockets found;
    for (const int fd : OpenDescriptors()) {
        if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
        const int family = MdnsSocketFamily(fd);
        if (family == AF_INET && found.ipv4 < 0) found.ipv4 = fd;
        if (family == AF_INET6 && found.ipv6 < 0) found.ipv6 = fd;
    }
    return found;
}

void RaiseReceiveBuffers(const StackSockets& sockets, int bytes) {
    for (const int fd : {sockets.ipv4, sockets.ipv6}) {
        if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
}

}  // namespace dnssd::avahi
