// SPDX-License-Identifier: MIT
// Where a request's Avahi objects come from: avahi-daemon through the client library
// (DaemonObjects), or Avahi's mDNS stack inside the program (BuiltInStackObjects). The worker
// asks its factory for one object per request, on Avahi's thread, and owns it; the factory's
// callbacks hand the object's events to its job.
#pragma once

#include <avahi-common/watch.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "dnssd/DnsSd.h"
#include "dnssd/avahi/AvahiObject.h"
#include "dnssd/avahi/Request.h"

namespace dnssd::avahi {

class Job;

class ObjectFactory {
public:
    // Told, on Avahi's thread, that the service is gone for good.
    using ServiceLost = std::function<void(DNSServiceErrorType error)>;
    // Makes a factory, on the caller's thread, with the poll its objects will run on; null when
    // its service cannot be had.
    using Start =
        std::function<std::unique_ptr<ObjectFactory>(const AvahiPoll* poll, ServiceLost lost)>;

    virtual ~ObjectFactory() = default;

    virtual const char* Name() const = 0;
    // The domain that an empty domain stands for, as Avahi names it ("local").
    virtual std::string DefaultDomain() const = 0;
    // Avahi's thread. The object that answers `job`'s query, its events going to `job`; null
    // when Avahi refused, and LastError then says why.
    virtual std::unique_ptr<AvahiObject> MakeObject(Job& job) = 0;
    // Avahi's thread. For an address lookup: browsers of its host's other records that tell
    // whether it has an IPv4 address at all (AAAA and NSEC), kProbeObjects of them, their events
    // going to Job::HostRecordEvent; null when Avahi refused.
    static constexpr size_t kProbeObjects = 2;
    virtual std::unique_ptr<AvahiObject> MakeHostProbe(Job& job) = 0;
    virtual DNSServiceErrorType LastError() = 0;
    // Avahi's thread, once the service failed and no object lives any more: whatever the objects
    // hung on may go as well.
    virtual void AfterFailure() {}
};

}  // namespace dnssd::avahi
