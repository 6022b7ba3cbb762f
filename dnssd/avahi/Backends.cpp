// SPDX-License-Identifier: MIT
#include "dnssd/avahi/Backends.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "dnssd/avahi/AvahiBackend.h"
#include "dnssd/avahi/BuiltInStackObjects.h"
#include "dnssd/avahi/DaemonObjects.h"
#include "dnssd/avahi/UdpPorts.h"
#include "dnssd/avahi/WorkerSource.h"

namespace dnssd::avahi {
namespace {

// Beyond this many descriptors a process is usually leaking, not sweeping.
constexpr rlim_t kDescriptorLimit = 65536;

// Every request holds a descriptor and a large sweep opens thousands at once, past the usual
// soft limit of 1024. The engine polls with poll(), so high descriptor numbers are fine.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY
                              ? kDescriptorLimit
                              : std::min(limit.rlim_max, kDescriptorLimit);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::unique_ptr<Backend> BackendOver(const ObjectFactory::Start& start) {
    auto source = WorkerSource::Create(start);
    if (!source) return nullptr;
    RaiseDescriptorLimit();
    return std::make_unique<AvahiBackend>(std::move(source));
}

}  // namespace

std::unique_ptr<Backend> ConnectToAvahiDaemon() {
    return BackendOver(ConnectDaemonObjects);
}

std::unique_ptr<Backend> StartBuiltInMdns() {
    // Beside another stack on the same port each would get only part of the unicast replies.
    const auto taken = UdpPortTaken(kMdnsPort);
    if (!taken || *taken) {
        std::fprintf(stderr, "dromlet: built-in mDNS stays off: %s\n",
                     taken ? "another mDNS stack holds UDP port 5353"
                           : "cannot tell whether another mDNS stack runs (no /proc/net/udp)");
        return nullptr;
    }
    return BackendOver(StartBuiltInStackObjects);
}

}  // namespace dnssd::avahi
