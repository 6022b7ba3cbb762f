// SPDX-License-Identifier: MIT
// Whether another program holds a UDP port here, from the kernel's socket tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dnssd::avahi {

// mDNS's port.
constexpr uint16_t kMdnsPort = 5353;

// Whether a table in the format of /proc/net/udp or /proc/net/udp6 lists a socket bound to
// `port`. Such tables cover the reader's network namespace only.
bool UdpTableHasLocalPort(std::string_view table, uint16_t port);

// Whether a UDP socket in this network namespace is bound to `port`; nullopt when the kernel's
// tables cannot be read.
std::optional<bool> UdpPortTaken(uint16_t port);

}  // namespace dnssd::avahi
