// SPDX-License-Identifier: MIT
#include "dnssd/avahi/ObjectFactory.h"

#include <algorithm>
#include <iterator>

#include "dnssd/avahi/Job.h"
#include "dnssd/avahi/Nsec.h"

namespace dnssd::avahi {
namespace {

enum class ObjectKind { ServiceTypeBrowser, ServiceBrowser, ServiceResolver, RecordBrowser };

struct Recipe {
    RequestKind request;
    ObjectKind object;
    AvahiLookupFlags flags = AvahiLookupFlags(0);
    // A record browser's record type.
    uint16_t recordType = 0;
};

// Which Avahi object serves each kind of request, whichever factory makes it.
constexpr Recipe kRecipes[] = {
    {RequestKind::ServiceTypes, ObjectKind::ServiceTypeBrowser},
    {RequestKind::Services, ObjectKind::ServiceBrowser},
    // Addresses are GetAddrInfo's business, and a host without any must still resolve.
    {RequestKind::Resolve, ObjectKind::ServiceResolver, AVAHI_LOOKUP_NO_ADDRESS},
    // Every A record of the host: a host-name resolver stops at the first address.
    {RequestKind::Addresses, ObjectKind::RecordBrowser, AvahiLookupFlags(0), AVAHI_DNS_TYPE_A},
};

// A lookup's probe of its host: IPv6 addresses, and an NSEC record that may deny IPv4.
constexpr uint16_t kProbeTypes[] = {AVAHI_DNS_TYPE_AAAA, kDnsTypeNsec};
static_assert(std::size(kProbeTypes) == ObjectFactory::kProbeObjects);

}  // namespace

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
        case ObjectKind::RecordBrowser:
            return RecordBrowser(job, recipe->recordType, recipe->flags, RecordsFor::Lookup);
    }
    return nullptr;
}

std::unique_ptr<AvahiObject> ObjectFactory::MakeHostProbe(Job& job) {
    if (!CanMake()) return nullptr;
    return AvahiObjectGroup::Of(
        RecordBrowser(job, kProbeTypes[0], AvahiLookupFlags(0), RecordsFor::Probe),
        RecordBrowser(job, kProbeTypes[1], AvahiLookupFlags(0), RecordsFor::Probe));
}

}  // namespace dnssd::avahi
