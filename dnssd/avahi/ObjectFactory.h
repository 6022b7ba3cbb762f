// SPDX-License-Identifier: MIT
// Where a request's Avahi objects come from: avahi-daemon through the client library
// (DaemonObjects), or Avahi's mDNS stack inside the program (BuiltInStackObjects). The worker
// asks its factory, on Avahi's thread, for one object per request and, for an address lookup
// that found nothing in the cache, for a probe of its host; it owns what it gets. Which object
// serves which request is written once (ObjectFactory.cpp); each factory makes them through its
// own API, and its callbacks hand their events to the job.
#pragma once

#include <avahi-common/defs.h>
#include <avahi-common/watch.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dnssd/DnsSd.h"
#include "dnssd/avahi/AvahiObject.h"
#include "dnssd/avahi/Request.h"
#include "dnssd/avahi/UdpPorts.h"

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
    // when Avahi refused, and LastError then says why. ObjectsFor Avahi objects live in it: one,
    // or for an address lookup a browser of each family's address records.
    std::unique_ptr<AvahiObject> MakeObject(Job& job);
    static size_t ObjectsFor(const Query& query);
    // Avahi's thread. For an address lookup: browsers of its host's other records that tell
    // whether it has addresses of a family at all (NSEC, and the address records of the
    // families it does not ask for), ProbeObjectsFor of them, their events going to
    // Job::HostRecordEvent; null when Avahi refused.
    std::unique_ptr<AvahiObject> MakeHostProbe(Job& job);
    static size_t ProbeObjectsFor(const Query& query);
    virtual DNSServiceErrorType LastError() = 0;
    // Avahi's thread, once the service failed and no object lives any more: whatever the objects
    // hung on may go as well.
    virtual void AfterFailure() {}
    // Avahi's thread. What the mDNS sockets that serve the objects (the daemon's, or the stack's
    // own: those of this network namespace) hold unread and have dropped, read no longer than
    // `maxAge` ago; nullopt when it cannot be known.
    std::optional<UdpBacklog> Backlog(std::chrono::milliseconds maxAge);

protected:
    // The query's domain as Avahi takes it: null for the default one.
    static const char* DomainOf(const Query& query) {
        return query.domain.empty() ? nullptr : query.domain.c_str();
    }
    // Whether objects can be made at all.
    virtual bool CanMake() const { return true; }
    // The kinds of object, for the query of `job`, with `flags`.
    virtual std::unique_ptr<AvahiObject> ServiceTypeBrowser(Job& job, AvahiLookupFlags flags) = 0;
    virtual std::unique_ptr<AvahiObject> ServiceBrowser(Job& job, AvahiLookupFlags flags) = 0;
    virtual std::unique_ptr<AvahiObject> ServiceResolver(Job& job, AvahiLookupFlags flags) = 0;
    // Whose a record browser's events are: the lookup's (Job::AddressEvent, with the family of
    // the browser's type) or its host probe's (Job::HostRecordEvent).
    enum class RecordsFor { Lookup, Probe };
    // The family whose addresses records of this type hold (A, AAAA); 0 for other types.
    static DNSServiceProtocol FamilyOf(uint16_t recordType);
    // A browser of the records of type `type` of the job's host.
    virtual std::unique_ptr<AvahiObject> RecordBrowser(Job& job, uint16_t type,
                                                       AvahiLookupFlags flags, RecordsFor use) = 0;
    // The kernel's tables, read now.
    virtual std::optional<UdpBacklog> ReadBacklog() { return UdpPortBacklog(kMdnsPort); }

private:
    std::optional<UdpBacklog> m_backlog;
    std::optional<std::chrono::steady_clock::time_point> m_backlogRead;
};

}  // namespace dnssd::avahi
