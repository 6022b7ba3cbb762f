// SPDX-License-Identifier: MIT
#include "dnssd/avahi/ObjectFactory.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "dnssd/avahi/Job.h"
#include "dnssd/avahi/Nsec.h"

namespace dnssd::avahi {
namespace {

enum class ObjectKind { ServiceTypeBrowser, ServiceBrowser, ServiceResolver, AddressBrowsers };

struct Recipe {
    RequestKind request;
    ObjectKind object;
    AvahiLookupFlags flags = AvahiLookupFlags(0);
};

// Which Avahi object serves each kind of request, whichever factory makes it.
constexpr Recipe kRecipes[] = {
    {RequestKind::ServiceTypes, ObjectKind::ServiceTypeBrowser},
    {RequestKind::Services, ObjectKind::ServiceBrowser},
    // Addresses are GetAddrInfo's business, and a host without any must still resolve.
    {RequestKind::Resolve, ObjectKind::ServiceResolver, AVAHI_LOOKUP_NO_ADDRESS},
    // Every A or AAAA record of the host: a host-name resolver stops at the first address.
    {RequestKind::Addresses, ObjectKind::AddressBrowsers},
};

// Each family's address record type.
struct Family {
    DNSServiceProtocol family;
    uint16_t recordType;
};
constexpr Family kFamilies[] = {{kDNSServiceProtocol_IPv4, AVAHI_DNS_TYPE_A},
                                {kDNSServiceProtocol_IPv6, AVAHI_DNS_TYPE_AAAA}};

}  // namespace

size_t ObjectFactory::ObjectsFor(const Query& query) {
    if (query.kind != RequestKind::Addresses) return 1;
    return size_t(std::count_if(std::begin(kFamilies), std::end(kFamilies),
                                [&](const Family& f) { return query.families & f.family; }));
}

size_t ObjectFactory::ProbeObjectsFor(const Query& query) {
    return 1 + std::size(kFamilies) - ObjectsFor(query);
}

std::unique_ptr<AvahiObject> ObjectFactory::MakeObject(Job& job) {
    const RequestKind kind = job.query().kind;
    const auto recipe = std::find_if(std::begin(kRecipes), std::end(kRecipes),
                                     [kind](const Recipe& r) { return r.request == kind; });
    if (!CanMake() || recipe == std::end(kRecipes)) return nullptr;
    switch (recipe->object) {
        case ObjectKind::ServiceTypeBrowser:
            return ServiceTypeBrowser(job, recipe->flags);
        case ObjectKind::ServiceBrowser:
            return ServiceBrowser(job, recipe->flags);
        case ObjectKind::ServiceResolver:
            return ServiceResolver(job, recipe->flags);
        case ObjectKind::AddressBrowsers: {
            std::vector<std::unique_ptr<AvahiObject>> browsers;
            for (const Family& f : kFamilies) {
                if (job.query().families & f.family)
                    browsers.push_back(
                        RecordBrowser(job, f.recordType, recipe->flags, RecordsFor::Lookup));
            }
            return AvahiObjectGroup::Of(std::move(browsers));
        }
    }
    return nullptr;
}

std::optional<UdpBacklog> ObjectFactory::Backlog(std::chrono::milliseconds maxAge) {
    const auto now = std::chrono::steady_clock::now();
    if (!m_backlogRead || now - *m_backlogRead >= maxAge) {
        m_backlog = ReadBacklog();
        m_backlogRead = now;
    }
    return m_backlog;
}

std::unique_ptr<AvahiObject> ObjectFactory::MakeHostProbe(Job& job) {
    if (!CanMake()) return nullptr;
    // An NSEC record that may deny a family, and whether the host has addresses of the families
    // the lookup does not ask for.
    std::vector<std::unique_ptr<AvahiObject>> browsers;
    for (const Family& f : kFamilies) {
        if (!(job.query().families & f.family))
            browsers.push_back(
                RecordBrowser(job, f.recordType, AvahiLookupFlags(0), RecordsFor::Probe));
    }
    browsers.push_back(RecordBrowser(job, kDnsTypeNsec, AvahiLookupFlags(0), RecordsFor::Probe));
    return AvahiObjectGroup::Of(std::move(browsers));
}

DNSServiceProtocol ObjectFactory::FamilyOf(uint16_t recordType) {
    for (const Family& f : kFamilies)
        if (f.recordType == recordType) return f.family;
    return 0;
}

}  // namespace dnssd::avahi
