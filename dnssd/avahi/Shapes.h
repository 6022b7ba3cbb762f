// SPDX-License-Identifier: MIT
// Pure helpers that turn what Avahi reports into the shapes dns_sd.h callers expect. Nothing
// here talks to a daemon, so every rule is unit-tested with tables of cases.
#pragma once

#include <avahi-common/strlst.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "dnssd/DnsSd.h"

namespace dnssd::avahi {

// The three strings of a browse reply.
struct BrowseNames {
    std::string name;
    std::string regtype;
    std::string domain;

    bool operator==(const BrowseNames&) const = default;
};

// Avahi's service-type browser says ("_ipp._tcp", "local"); dns_sd.h enumerates the same type as
// service "_ipp" of type "_tcp.local." in domain "local.". Every part in dns_sd.h's presentation
// (DomainNames.h), so the type the engine joins from them goes back to Avahi as it came. Null
// when Avahi's presentation of the type or domain cannot be read.
std::optional<BrowseNames> ServiceTypeAsBrowseReply(std::string_view type, std::string_view domain);

// An instance ("Printer", "_ipp._tcp", "local") as ("Printer", "_ipp._tcp.", "local."): the
// name is one label as it is, type and domain in dns_sd.h's presentation. Null as above.
std::optional<BrowseNames> InstanceAsBrowseReply(std::string_view name, std::string_view type,
                                                 std::string_view domain);

// "Café\032Web._http._tcp.local.": the instance label and Avahi's type and domain, all in
// dns_sd.h's presentation. Null when the type or domain cannot be read.
std::optional<std::string> FullName(std::string_view name, std::string_view type,
                                    std::string_view domain);

// TXT record in wire form from entries in record order. A record without entries is one zero
// byte, as dns_sd.h delivers it; entries that would overflow the 16-bit length are dropped.
std::vector<unsigned char> TxtWire(const std::vector<std::string_view>& entries);

// Which way round an AvahiStringList holds a record's entries. avahi_string_list_add prepends
// (its header says it appends), so a list parsed once from the wire is last-first; the client
// library parses the daemon's D-Bus array, itself made from such a list, and so hands entries over
// in record order.
enum class TxtListOrder { RecordOrder, LastFirst };

std::vector<unsigned char> TxtWireFromAvahi(const AvahiStringList* entries, TxtListOrder order);

DNSServiceErrorType ErrorFromAvahi(int avahiError);

// Avahi has no name for it.
inline constexpr uint16_t kDnsTypeNsec = 47;

// The record types listed in an NSEC record's type bitmap, from its RDATA as Avahi hands it
// over: the next name first, possibly a compression pointer into a packet that is gone, then
// the windows. python-zeroconf releases before 2026 write each window's number and length in
// two bytes instead of one, and that layout is read too. Empty when the RDATA is neither.
std::vector<uint16_t> NsecTypes(const unsigned char* rdata, size_t size);

// Whether a host that has IPv6 address records (AAAA) has no IPv4 one (A), going by an NSEC
// record of its name with these types. RFC 6762 lists the types that exist, and so denies A with
// a bitmap listing AAAA but not A; python-zeroconf releases before 2026 list the missing types
// instead, and send an NSEC only when one is missing: with AAAA present, a bitmap of A alone
// denies it too. A bitmap of both, or of neither, denies nothing.
bool NsecDeniesIPv4(const std::vector<uint16_t>& types);

// dns_sd.h reports a name once per interface, however many transports (IPv4, IPv6) it was seen
// over; Avahi reports each transport. A sighting set remembers which transports still see a name.
class Sightings {
public:
    struct Key {
        uint32_t interfaceIndex = 0;
        std::string a, b, c;

        auto operator<=>(const Key&) const = default;
    };

    // True when this is the name's first sighting: announce it.
    bool Add(const Key& key, int protocol);
    // True when the last transport that saw the name lost it: report the removal.
    bool Remove(const Key& key, int protocol);

private:
    std::map<Key, unsigned> m_transports;
};

}  // namespace dnssd::avahi
