// SPDX-License-Identifier: MIT
// Whether this process runs in a network namespace made with `ip netns add` (the lab's, or one a
// test made for itself). Tests that may start the built-in mDNS stack check it first: in the
// machine's own namespace that stack would ask on the real network.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace testing_support {

inline bool InOwnNetworkNamespace() {
    struct stat mine {};
    if (stat("/proc/self/ns/net", &mine) != 0) return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
        struct stat named {};
        if (stat(entry.path().c_str(), &named) == 0 && named.st_dev == mine.st_dev &&
            named.st_ino == mine.st_ino)
            return true;
    }
    return false;
}

}  // namespace testing_support
