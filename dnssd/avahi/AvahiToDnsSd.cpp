// SPDX-License-Identifier: MIT
#include "dnssd/avahi/AvahiToDnsSd.h"

#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/error.h>

#include <algorithm>

#include "dnssd/avahi/DomainNames.h"

namespace dnssd::avahi {

// The first label of the type becomes the name, and the remaining type labels followed by the
// domain's labels become the regtype. For example, ("_ipp._tcp", "local") gives name "_ipp",
// labels [_tcp, local] and regtype "_tcp.local.".
std::optional<BrowseNames> ServiceTypeAsBrowseReply(std::string_view type,
                                                    std::string_view domain) {
    auto labels = AvahiLabels(type);
    const auto domainLabels = AvahiLabels(domain);
    // A type with no labels has no first label to take as the name, so it is refused.
    if (!labels || labels->empty() || !domainLabels) return std::nullopt;
    BrowseNames names{DnsSdLabel(labels->front()), {}, DnsSdName(*domainLabels)};
    labels->erase(labels->begin());
    labels->insert(labels->end(), domainLabels->begin(), domainLabels->end());
    names.regtype = DnsSdName(*labels);
    return names;
}

// The instance name is passed through unescaped; only the type and the domain are converted.
std::optional<BrowseNames> InstanceAsBrowseReply(std::string_view name, std::string_view type,
                                                 std::string_view domain) {
    auto typeName = DnsSdName(type);
    auto domainName = DnsSdName(domain);
    if (!typeName || !domainName) return std::nullopt;
    return BrowseNames{std::string(name), std::move(*typeName), std::move(*domainName)};
}

std::optional<std::string> FullName(std::string_view name, std::string_view type,
                                    std::string_view domain) {
    auto labels = AvahiLabels(type);
    const auto domainLabels = AvahiLabels(domain);
    if (!labels || !domainLabels) return std::nullopt;
    labels->insert(labels->end(), domainLabels->begin(), domainLabels->end());
    // Only the instance label is escaped here; the type and domain labels are already split. If
    // both are empty, the result is just the escaped label and a dot.
    std::string full = DnsSdLabel(name) + '.';
    if (!labels->empty()) full += DnsSdName(*labels);
    return full;
}

// Each entry goes out as a length byte followed by its bytes. For example, entries "a=1" and ""
// give 3,'a','=','1',0, which is five bytes.
std::vector<unsigned char> TxtWire(const std::vector<std::string_view>& entries) {
    std::vector<unsigned char> wire;
    for (std::string_view entry : entries) {
        // One length byte can count at most 255, so a longer entry is cut to its first 255 bytes.
        if (entry.size() > 255) entry = entry.substr(0, 255);
        // The loop stops rather than skipping the entry, so every entry after the first that would
        // pass 65535 bytes is dropped as well.
        if (wire.size() + 1 + entry.size() > UINT16_MAX) break;
        wire.push_back(static_cast<unsigned char>(entry.size()));
        wire.insert(wire.end(), entry.begin(), entry.end());
    }
    if (wire.empty()) wire.push_back(0);
    return wire;
}

std::vector<unsigned char> TxtWireFromAvahi(const AvahiStringList* list, TxtListOrder order) {
    std::vector<std::string_view> entries;
    for (auto* l = const_cast<AvahiStringList*>(list); l; l = avahi_string_list_get_next(l)) {
        // The views point into the list's own storage; TxtWire copies the bytes before the list
        // can go.
        entries.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(l)),
                             avahi_string_list_get_size(l));
    }
    // Reversing a last-first list restores record order before the wire form is built.
    if (order == TxtListOrder::LastFirst) std::reverse(entries.begin(), entries.end());
    return TxtWire(entries);
}

DNSServiceErrorType ErrorFromAvahi(int avahiError) {
    switch (avahiError) {
        case AVAHI_OK:
            return kDNSServiceErr_NoError;
        case AVAHI_ERR_TIMEOUT:
            return kDNSServiceErr_Timeout;
        // Losing the daemon and never having had it both map to kDNSServiceErr_ServiceNotRunning.
        case AVAHI_ERR_DISCONNECTED:
        case AVAHI_ERR_NO_DAEMON:
            return kDNSServiceErr_ServiceNotRunning;
        case AVAHI_ERR_NO_MEMORY:
        case AVAHI_ERR_TOO_MANY_CLIENTS:
        case AVAHI_ERR_TOO_MANY_OBJECTS:
        case AVAHI_ERR_TOO_MANY_ENTRIES:
            return kDNSServiceErr_NoMemory;
        case AVAHI_ERR_INVALID_HOST_NAME:
        case AVAHI_ERR_INVALID_DOMAIN_NAME:
        case AVAHI_ERR_INVALID_SERVICE_NAME:
        case AVAHI_ERR_INVALID_SERVICE_TYPE:
        case AVAHI_ERR_INVALID_SERVICE_SUBTYPE:
        case AVAHI_ERR_INVALID_INTERFACE:
        case AVAHI_ERR_INVALID_PROTOCOL:
        case AVAHI_ERR_INVALID_FLAGS:
        case AVAHI_ERR_INVALID_ARGUMENT:
            return kDNSServiceErr_BadParam;
        case AVAHI_ERR_NOT_FOUND:
        case AVAHI_ERR_DNS_NXDOMAIN:
            return kDNSServiceErr_NoSuchName;
        case AVAHI_ERR_NOT_SUPPORTED:
            return kDNSServiceErr_Unsupported;
        case AVAHI_ERR_BAD_STATE:
            return kDNSServiceErr_BadState;
        // Any Avahi code not listed above maps to kDNSServiceErr_Unknown.
        default:
            return kDNSServiceErr_Unknown;
    }
}

}  // namespace dnssd::avahi
