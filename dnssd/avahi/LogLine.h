// SPDX-License-Identifier: MIT
// What of Avahi's log reaches the terminal, and how: its text can carry names from the network.
#pragma once

#include <avahi-core/log.h>

#include <optional>
#include <string>
#include <string_view>

namespace dnssd::avahi {

// Warnings and errors, as one line with control characters escaped; nullopt for the rest.
std::optional<std::string> LogLine(AvahiLogLevel level, std::string_view text);

}  // namespace dnssd::avahi
