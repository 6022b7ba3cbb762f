// SPDX-License-Identifier: MIT
// Avahi objects from Avahi's mDNS stack running inside the program (libavahi-core): the same
// browsers and resolvers avahi-daemon offers its clients, with no daemon, no D-Bus and no root.
// It only asks: nothing is published, no host name is claimed, and so nothing but queries
// leaves the machine.
#pragma once

#include <avahi-core/log.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dnssd/Backend.h"

namespace dnssd::avahi {

// The backend over the built-in stack, or null when it cannot run here.
std::unique_ptr<Backend> StartBuiltInMdns();

// mDNS's port.
constexpr uint16_t kMdnsPort = 5353;

// Whether a table in the format of /proc/net/udp or /proc/net/udp6 lists a socket bound to
// `port`. Such tables cover the reader's network namespace only.
bool UdpTableHasLocalPort(std::string_view table, uint16_t port);

// Whether a UDP socket in this network namespace is bound to `port`; nullopt when the kernel's
// tables cannot be read.
std::optional<bool> UdpPortTaken(uint16_t port);

// What of Avahi's log reaches standard error: warnings and errors, as one line with control
// characters escaped (the text can carry names from the network); nullopt for the rest.
std::optional<std::string> LogLine(AvahiLogLevel level, std::string_view text);

}  // namespace dnssd::avahi
