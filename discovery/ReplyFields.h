// SPDX-License-Identifier: MIT
// What the reply callbacks make of a reply's fields, for the first batch and what follows alike.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

#include "discovery/SweepRecord.h"

namespace discovery::reply {

// The interface's description from the OS's interface table, or none without such an interface.
std::optional<std::string> InterfaceDescription(uint32_t interfaceIndex);
// A name as sent; none is empty.
std::string Bytes(const char* text);
// The address a lookup delivered, when it is one of the families asked for.
std::optional<IpAddress> AddressOf(const sockaddr* address, bool ipv6);

}  // namespace discovery::reply
