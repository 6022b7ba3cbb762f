// SPDX-License-Identifier: MIT
// What serves the Avahi-backed requests: the worker (WorkerSource), which runs their Avahi
// objects on a thread of its own and feeds their events into the requests; the caller's thread
// only hands requests over. Tests stand in for it.
#pragma once

#include <functional>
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
    // A request started early, before its asker asked, has been adopted: it goes before those
    // still early when Avahi's objects are scarce, and its deadline runs.
    virtual void Adopted(std::shared_ptr<Request> request) = 0;
    // `lost` runs once, on the source's thread, when the service goes away (Running turns
    // false), before any request hears of it; at once if it has gone already.
    virtual void OnServiceLost(std::function<void()> lost) = 0;
};

}  // namespace dnssd::avahi
