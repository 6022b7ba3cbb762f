// SPDX-License-Identifier: MIT
// Avahi objects from avahi-daemon, through the client library over one client connection that
// lives on the worker's thread, so no caller waits on D-Bus.
#pragma once

#include <memory>

#include "dnssd/avahi/ObjectFactory.h"

namespace dnssd::avahi {

// The factory, or null when avahi-daemon does not answer on the system bus.
std::unique_ptr<ObjectFactory> ConnectDaemonObjects(const AvahiPoll* poll,
                                                    ObjectFactory::ServiceLost lost);

}  // namespace dnssd::avahi
