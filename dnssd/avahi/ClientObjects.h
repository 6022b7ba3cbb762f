// SPDX-License-Identifier: MIT
// Avahi objects from avahi-daemon, through the client library over one client connection that
// lives on the worker's thread, so no caller waits on D-Bus.
#pragma once

#include <memory>

#include "dnssd/avahi/AvahiObjects.h"

namespace dnssd::avahi {

// The maker, or null when avahi-daemon does not answer on the system bus.
std::unique_ptr<ObjectMaker> MakeClientObjects(const AvahiPoll* poll, ObjectMaker::Failed failed);

}  // namespace dnssd::avahi
