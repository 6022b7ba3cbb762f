// SPDX-License-Identifier: MIT
// Avahi objects from avahi-daemon, through the client library over client connections that live
// on the worker's thread, so no caller waits on D-Bus.
//
// The daemon allows each client connection objects-per-client-max objects (1024 by default) and
// refuses the next with AVAHI_ERR_TOO_MANY_OBJECTS. A first sweep stays within one connection
// (the worker's pools hold fewer objects than that), but watched requests keep theirs: one per
// browse, resolve and lookup family, some 2000 for a thousand services looked up over IPv4.
// So objects fill one connection until the daemon refuses one, and then the next, connecting a
// new one when all are full: each is one descriptor of this process and one client of the
// daemon (clients-max is 4096 by default; the system bus allows 256 connections per user).
// Connections stay until the factory goes, bounded by the most objects ever live at once.
#pragma once

#include <memory>

#include "dnssd/avahi/ObjectFactory.h"

namespace dnssd::avahi {

// The factory, or null when avahi-daemon does not answer on the system bus.
std::unique_ptr<ObjectFactory> ConnectDaemonObjects(const AvahiPoll* poll,
                                                    ObjectFactory::ServiceLost lost);

}  // namespace dnssd::avahi
