// SPDX-License-Identifier: MIT
#include "dnssd/avahi/AvahiToDnsSd.h"

#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/error.h>

#include <algorithm>

namespace dnssd::avahi {
namespace {

// A dot ends the name only when an even number of backslashes precedes it.
bool EndsWithRootDot(std::string_view name) {
    if (name.empty() || name.back() != '.') return false;
    size_t backslashes = 0;
    for (size_t i = name.size() - 1; i > 0 && name[i - 1] == '\\'; --i) ++backslashes;
    return backslashes % 2 == 0;
}

}  // namespace

std::string WithoutRootDot(std::string_view name) {
    if (EndsWithRootDot(name)) name.remove_suffix(1);
    return std::string(name);
}

std::string WithRootDot(std::string_view name) {
    std::string out(name);
    if (!EndsWithRootDot(name)) out += '.';
    return out;
}

BrowseNames ServiceTypeAsBrowseReply(std::string_view type, std::string_view domain) {
    // Avahi's service types never hold escaped dots, so the first dot ends the first label.
    const std::string full = std::string(type) + '.' + WithRootDot(domain);
    const size_t dot = full.find('.');
    return {full.substr(0, dot), full.substr(dot + 1), WithRootDot(domain)};
}

BrowseNames InstanceAsBrowseReply(std::string_view name, std::string_view type,
                                  std::string_view domain) {
    return {std::string(name), WithRootDot(type), WithRootDot(domain)};
}

std::string FullName(std::string_view name, std::string_view type, std::string_view domain) {
    std::string out;
    out.reserve(name.size() + type.size() + domain.size() + 8);
    for (unsigned char c : name) {
        if (c == '.' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c <= ' ' || c == 0x7f) {
            out += '\\';
            out += static_cast<char>('0' + c / 100);
            out += static_cast<char>('0' + c / 10 % 10);
            out += static_cast<char>('0' + c % 10);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '.';
    out += WithRootDot(type);
    out += WithRootDot(domain);
    return out;
}

std::vector<unsigned char> TxtWire(const std::vector<std::string_view>& entries) {
    std::vector<unsigned char> wire;
    for (std::string_view entry : entries) {
        if (entry.size() > 255) entry = entry.substr(0, 255);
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
        entries.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(l)),
                             avahi_string_list_get_size(l));
    }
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
        default:
            return kDNSServiceErr_Unknown;
    }
}

}  // namespace dnssd::avahi
