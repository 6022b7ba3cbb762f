// SPDX-License-Identifier: MIT
// The UDP sockets bound to a port here, from the kernel's socket tables: whether another program
// holds the port, and what its sockets have received and not yet read.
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

// Summed over the sockets bound to a port.
struct UdpBacklog {
    // Bytes received and not yet read by the socket's owner (the kernel's count, with its
    // overhead: some 2.3 KB for a full-sized datagram).
    uint64_t unread = 0;
    // Datagrams the sockets dropped since they were made, mostly for a full receive buffer.
    uint64_t dropped = 0;

    bool operator==(const UdpBacklog&) const = default;
};

// The backlog of the sockets that a table in the format of /proc/net/udp or /proc/net/udp6
// lists as bound to `port`.
UdpBacklog UdpTableBacklog(std::string_view table, uint16_t port);

// The backlog of the UDP sockets bound to `port` in this network namespace, IPv4 and IPv6
// together; nullopt when the kernel's tables cannot be read.
std::optional<UdpBacklog> UdpPortBacklog(uint16_t port);

}  // namespace dnssd::avahi
