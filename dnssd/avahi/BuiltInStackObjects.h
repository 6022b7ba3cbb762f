// SPDX-License-Identifier: MIT
// Avahi objects from Avahi's mDNS stack running inside the program (libavahi-core): the same
// browsers and resolvers avahi-daemon offers its clients, with no daemon, no D-Bus and no root.
// It only asks: nothing is published, no host name is claimed, and so nothing but queries
// leaves the machine.
#pragma once

#include <memory>

#include "dnssd/avahi/ObjectFactory.h"

namespace dnssd::avahi {

// The factory, with the stack started on `poll`; null when the stack cannot start. Its warnings
// go to standard error.
std::unique_ptr<ObjectFactory> StartBuiltInStackObjects(const AvahiPoll* poll,
                                                        ObjectFactory::ServiceLost lost);

}  // namespace dnssd::avahi
