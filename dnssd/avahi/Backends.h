// SPDX-License-Identifier: MIT
// The two Avahi backends the program can choose from: over avahi-daemon, or over Avahi's mDNS
// stack running inside the program.
#pragma once

#include <memory>

#include "dnssd/Backend.h"

namespace dnssd::avahi {

// The backend over avahi-daemon, or null when no daemon answers on the system bus.
std::unique_ptr<Backend> ConnectToAvahiDaemon();

// The backend over the built-in stack, or null when it cannot run here.
std::unique_ptr<Backend> StartBuiltInMdns();

}  // namespace dnssd::avahi
