// SPDX-License-Identifier: MIT
// One answer per interface, whatever the transports Avahi saw it over.
#include <avahi-common/address.h>
#include <gtest/gtest.h>

#include "dnssd/avahi/AvahiToDnsSd.h"
#include "dnssd/avahi/Sightings.h"

namespace dnssd::avahi {
namespace {

struct SightingStep {
    bool add;
    uint32_t interfaceIndex;
    const char* name;
    int protocol;
    bool reported;
};

TEST(Sightings, OneAnswerPerInterfaceWhateverTheTransport) {
    const SightingStep steps[] = {
        {true, 2, "Printer", AVAHI_PROTO_INET, true},
        {true, 2, "Printer", AVAHI_PROTO_INET6, false},   // same instance over IPv6
        {true, 2, "Printer", AVAHI_PROTO_INET, false},    // repeated sighting
        {true, 3, "Printer", AVAHI_PROTO_INET, true},     // another interface is another answer
        {true, 2, "printer 2", AVAHI_PROTO_INET6, true},  // another name
        {false, 2, "Printer", AVAHI_PROTO_INET, false},   // IPv6 still sees it
        {false, 2, "Printer", AVAHI_PROTO_INET, false},   // already gone over IPv4
        {false, 2, "Printer", AVAHI_PROTO_INET6, true},   // the last sighting went
        {false, 2, "Printer", AVAHI_PROTO_INET6, false},  // nothing left to remove
        {false, 9, "Never", AVAHI_PROTO_INET, false},
        {true, 2, "Printer", AVAHI_PROTO_INET6, true},  // back again
    };
    Sightings<BrowseNames> sightings;
    int n = 0;
    for (const SightingStep& s : steps) {
        const BrowseNames names{s.name, "_ipp._tcp.", "local."};
        const bool reported = s.add ? sightings.Add(s.interfaceIndex, names, s.protocol)
                                    : sightings.Remove(s.interfaceIndex, names, s.protocol);
        EXPECT_EQ(reported, s.reported) << "step " << n;
        ++n;
    }
}

}  // namespace
}  // namespace dnssd::avahi
