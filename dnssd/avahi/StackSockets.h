// SPDX-License-Identifier: MIT
// The built-in stack's own sockets. libavahi-core opens them inside avahi_server_new and offers
// no way to reach them, so they are found among the descriptors it opened: the UDP sockets bound
// to the mDNS port. Through them the program sizes their receive buffers for a burst of answers.
#pragma once

#include <vector>

namespace dnssd::avahi {

// The descriptors open in this process now, in no order; empty when /proc/self/fd cannot be read.
std::vector<int> OpenDescriptors();

struct StackSockets {
    int ipv4 = -1;
    int ipv6 = -1;
};

// Among the descriptors open now and not in `before`, the UDP sockets bound to port 5353.
StackSockets FindStackSockets(const std::vector<int>& before);

// Asks for a receive buffer of `bytes` on each socket found. Without privileges the kernel grants
// at most its limit for all sockets (net.core.rmem_max), and then that.
void RaiseReceiveBuffers(const StackSockets& sockets, int bytes);

}  // namespace dnssd::avahi
