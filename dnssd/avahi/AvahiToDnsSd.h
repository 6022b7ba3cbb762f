// SPDX-License-Identifier: MIT
// Converters from what Avahi reports to the shapes dns_sd.h callers expect: browse replies' names,
// the full name, TXT records and error codes. Nothing here talks to a daemon, so every
// rule is unit-tested with tables of cases.
#pragma once

#include <avahi-common/strlst.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dnssd/DnsSd.h"

namespace dnssd::avahi {

// The three strings of a browse reply.
struct BrowseNames {
    std::string name;
    std::string regtype;
    std::string domain;

    auto operator<=>(const BrowseNames&) const = default;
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

}  // namespace dnssd::avahi
