// SPDX-License-Identifier: MIT
// Where a request's Avahi objects come from: avahi-daemon through the client library
// (ClientSource), or Avahi's mDNS stack inside the program (CoreSource). A source runs the Avahi
// objects on a thread of its own and feeds their events into the requests; the caller's thread
// only hands requests over.
#pragma once

#include <memory>
#include <string>

#include "dnssd/avahi/Request.h"

namespace dnssd::avahi {

class Source {
public:
    virtual ~Source() = default;

    virtual const char* Name() const = 0;
    // False once the source can never answer again (the daemon went away).
    virtual bool Running() const = 0;
    // The domain that an empty domain stands for, as Avahi names it ("local").
    virtual std::string DefaultDomain() const = 0;
    // Both return at once; the work happens on the source's thread.
    virtual void Start(std::shared_ptr<Request> request) = 0;
    virtual void Stop(std::shared_ptr<Request> request) = 0;
};

}  // namespace dnssd::avahi
