// SPDX-License-Identifier: MIT
#include "dnssd/avahi/Shapes.h"

#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/error.h>

#include <algorithm>

#include "dnssd/avahi/DomainNames.h"

namespace dnssd::avahi {
namespace {

// Gives each Avahi protocol its own bit, so a name seen over both IPv4 and IPv6 keeps one bit per
// family; every other protocol value shares bit 4.
unsigned TransportBit(int protocol) {
    switch (protocol) {
        case AVAHI_PROTO_INET:
            return 1;
        case AVAHI_PROTO_INET6:
            return 2;
        default:
            return 4;
    }
}

}  // namespace

// Splits the type's first label off as the reply's name and joins its remaining labels with the
// domain's as the regtype: "_http._tcp" in "local" gives name "_http" and regtype built from
// "_tcp" and "local". Null when either name cannot be read or the type has no label.
std::optional<BrowseNames> ServiceTypeAsBrowseReply(std::string_view type,
                                                    std::string_view domain) {
    auto labels = AvahiLabels(type);
    const auto domainLabels = AvahiLabels(domain);
    if (!labels || labels->empty() || !domainLabels) return std::nullopt;
    BrowseNames names{DnsSdLabel(labels->front()), {}, DnsSdName(*domainLabels)};
    labels->erase(labels->begin());
    labels->insert(labels->end(), domainLabels->begin(), domainLabels->end());
    names.regtype = DnsSdName(*labels);
    return names;
}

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
    // The instance is one label, so its dots are escaped rather than split; with no type or domain
    // labels the result is that label and a dot.
    std::string full = DnsSdLabel(name) + '.';
    if (!labels->empty()) full += DnsSdName(*labels);
    return full;
}

// Builds RDATA as length-prefixed strings: "a=1" and "b" give 03 'a' '=' '1' 01 'b', six bytes.
std::vector<unsigned char> TxtWire(const std::vector<std::string_view>& entries) {
    std::vector<unsigned char> wire;
    for (std::string_view entry : entries) {
        // A length byte holds at most 255, so a longer entry is cut rather than dropped.
        if (entry.size() > 255) entry = entry.substr(0, 255);
        // Stops before any entry that would take the record past 65535 bytes; the entries kept
        // before it stay.
        if (wire.size() + 1 + entry.size() > UINT16_MAX) break;
        wire.push_back(static_cast<unsigned char>(entry.size()));
        wire.insert(wire.end(), entry.begin(), entry.end());
    }
    // No entries, or none that fit, still give the one-byte empty TXT record.
    if (wire.empty()) wire.push_back(0);
    return wire;
}

std::vector<unsigned char> TxtWireFromAvahi(const AvahiStringList* list, TxtListOrder order) {
    std::vector<std::string_view> entries;
    // Avahi's list getters take a non-const list; nothing is changed through it.
    for (auto* l = const_cast<AvahiStringList*>(list); l; l = avahi_string_list_get_next(l)) {
        entries.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(l)),
                             avahi_string_list_get_size(l));
    }
    // A list kept last entry first is turned round so the wire has the first entry first.
    if (order == TxtListOrder::LastFirst) std::reverse(entries.begin(), entries.end());
    return TxtWire(entries);
}

DNSServiceErrorType ErrorFromAvahi(int avahiError) {
    switch (avahiError) {
        case AVAHI_OK:
            return kDNSServiceErr_NoError;
        case AVAHI_ERR_TIMEOUT:
            return kDNSServiceErr_Timeout;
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
        // Any code not listed here comes back as kDNSServiceErr_Unknown.
        default:
            return kDNSServiceErr_Unknown;
    }
}

bool Sightings::Add(const Key& key, int protocol) {
    // operator[] inserts a zero mask for a new key, so the first sighting over any transport is
    // the one that reports true.
    unsigned& seen = m_transports[key];
    const bool first = seen == 0;
    seen |= TransportBit(protocol);
    return first;
}

// True only when the last transport of a known key goes and the key is erased; an unknown key, or
// one still seen over another transport, gives false.
bool Sightings::Remove(const Key& key, int protocol) {
    auto it = m_transports.find(key);
    if (it == m_transports.end()) return false;
    it->second &= ~TransportBit(protocol);
    if (it->second != 0) return false;
    m_transports.erase(it);
    return true;
}

namespace {

// The windows from `at` on, each with a `fieldSize`-byte number and length, to the RDATA's end.
bool ReadNsecWindows(const unsigned char* rdata, size_t size, size_t at, size_t fieldSize,
                     std::vector<uint16_t>& types) {
    types.clear();
    if (at >= size) return false;
    int lastWindow = -1;
    while (at < size) {
        // Each window needs its number and length fields in full before its bitmap is read.
        if (size - at < 2 * fieldSize) return false;
        size_t window = 0, length = 0;
        for (size_t i = 0; i < fieldSize; ++i) {
            window = window << 8 | rdata[at + i];
            length = length << 8 | rdata[at + fieldSize + i];
        }
        at += 2 * fieldSize;
        // Windows must rise strictly, fit in 0 to 255, and carry 1 to 32 bitmap bytes that lie
        // inside the RDATA; anything else rejects this field size.
        if (window > 255 || int(window) <= lastWindow || length < 1 || length > 32 ||
            size - at < length)
            return false;
        lastWindow = int(window);
        // Bit 0 is the high bit: in window 0, 0x40 in byte 0 gives type 1 (A), and 0x08 in byte 3
        // gives 3*8+4 = 28 (AAAA).
        for (size_t byte = 0; byte < length; ++byte)
            for (int bit = 0; bit < 8; ++bit)
                if (rdata[at + byte] & (0x80 >> bit))
                    types.push_back(uint16_t(window * 256 + byte * 8 + size_t(bit)));
        at += length;
    }
    return true;
}

}  // namespace

std::vector<uint16_t> NsecTypes(const unsigned char* rdata, size_t size) {
    if (!rdata) return {};
    // The next name: labels up to the root, or up to a compression pointer.
    size_t at = 0;
    while (true) {
        if (at >= size) return {};
        const unsigned char length = rdata[at];
        if (length == 0) {
            ++at;
            break;
        }
        // A compression pointer is two bytes and ends the name.
        if ((length & 0xC0) == 0xC0) {
            at += 2;
            break;
        }
        // Length bytes with prefix 0x40 or 0x80 are neither labels nor pointers, so the record is
        // not read.
        if (length > 63) return {};
        at += 1 + length;
    }
    std::vector<uint16_t> types;
    // Reads the windows with one-byte fields first, then two-byte ones, keeping the first reading
    // that covers the rest of the RDATA exactly.
    for (size_t fieldSize : {1, 2})
        if (ReadNsecWindows(rdata, size, at, fieldSize, types)) return types;
    return {};
}

// True when exactly one of A and AAAA is in the list.
bool NsecDeniesIPv4(const std::vector<uint16_t>& types) {
    const bool a = std::find(types.begin(), types.end(), AVAHI_DNS_TYPE_A) != types.end();
    const bool aaaa = std::find(types.begin(), types.end(), AVAHI_DNS_TYPE_AAAA) != types.end();
    return a != aaaa;
}

}  // namespace dnssd::avahi
