// SPDX-License-Identifier: MIT
// Names from the network as Avahi reports them, reshaped for dns_sd.h callers: browse replies,
// escaped full names, and the per-interface sightings that turn Avahi's
// per-transport events into one announcement and one removal.
// Input: a selector byte (unused), then fields separated by zero bytes: an instance name, a
// type, a domain, and a list of sighting events (one byte each: bit 7 removes, bits 0-1 pick
// the transport, bits 2-3 the name).
#include <avahi-common/address.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dnssd/avahi/AvahiToDnsSd.h"
#include "dnssd/avahi/DomainNames.h"
#include "dnssd/avahi/Sightings.h"
#include "fuzz/FuzzSupport.h"

namespace {

using fuzz::Shown;
namespace av = dnssd::avahi;

// The instance label back from its escaped form, and where the label ends.
std::string Unescaped(std::string_view full, size_t& end) {
    std::string label;
    size_t i = 0;
    for (; i < full.size() && full[i] != '.'; ++i) {
        if (full[i] != '\\') {
            label += full[i];
            continue;
        }
        FUZZ_CHECK(i + 1 < full.size(), "\"" + Shown(full) + "\" ends in a backslash");
        auto digit = [&](size_t k) { return k < full.size() && full[k] >= '0' && full[k] <= '9'; };
        if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
            const int value = std::stoi(std::string(full.substr(i + 1, 3)));
            FUZZ_CHECK(value <= 255, "\"" + Shown(full) + "\" escapes a byte above 255");
            label += static_cast<char>(value);
            i += 3;
        } else {
            label += full[++i];
        }
    }
    end = i;
    return label;
}

// The labels of a name in dns_sd.h's presentation, with or without its root dot; null when a
// label is empty. Read here, not through Avahi: a name Avahi cannot read back is shown as well.
std::optional<std::vector<std::string>> Labels(std::string_view dnsSdName) {
    std::vector<std::string> labels;
    if (dnsSdName == ".") return labels;
    while (!dnsSdName.empty()) {
        size_t end = 0;
        labels.push_back(Unescaped(dnsSdName, end));
        if (labels.back().empty()) return std::nullopt;
        dnsSdName.remove_prefix(std::min(end + 1, dnsSdName.size()));
    }
    return labels;
}

std::vector<std::string> Concatenated(std::vector<std::string> a,
                                      const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void CheckFullName(std::string_view name, std::string_view type, std::string_view domain) {
    const auto full = av::FullName(name, type, domain);
    const auto typeLabels = av::AvahiLabels(type), domainLabels = av::AvahiLabels(domain);
    const std::string context = "FullName(\"" + Shown(name) + "\", \"" + Shown(type) + "\", \"" +
                                Shown(domain) + "\") = \"" + Shown(full.value_or("(none)")) + "\"";
    FUZZ_CHECK(full.has_value() == (typeLabels && domainLabels),
               context + ": a name whose type and domain convert has a full name, no other");
    if (!full) return;
    size_t end = 0;
    const std::string label = Unescaped(*full, end);
    FUZZ_CHECK(label == name, context + ": the label reads back as \"" + Shown(label) + "\"");
    for (size_t i = 0; i < end; ++i) {
        const unsigned char c = (*full)[i];
        FUZZ_CHECK(c > ' ' && c != 0x7f, context + ": a space or control byte is not escaped");
    }
    FUZZ_CHECK(end < full->size(), context + ": no dot after the label");
    const std::string rest = full->substr(end + 1);
    const auto expected = Concatenated(*typeLabels, *domainLabels);
    if (expected.empty()) {
        FUZZ_CHECK(rest.empty(), context + ": more than the label in the root");
    } else {
        FUZZ_CHECK(Labels(rest) == expected && rest.back() == '.',
                   context + ": type and domain are not what follows the label");
    }
}

void CheckBrowseReplies(std::string_view name, std::string_view type, std::string_view domain) {
    const auto typeName = av::DnsSdName(type), domainName = av::DnsSdName(domain);
    const auto instance = av::InstanceAsBrowseReply(name, type, domain);
    FUZZ_CHECK(instance.has_value() == (typeName && domainName),
               "instance \"" + Shown(name) + "\" of \"" + Shown(type) + "\" in \"" + Shown(domain) +
                   "\": converted when it should not be, or the reverse");
    if (instance) {
        FUZZ_CHECK((*instance == av::BrowseNames{std::string(name), *typeName, *domainName}),
                   "instance \"" + Shown(name) + "\" became \"" + Shown(instance->name) + "\" \"" +
                       Shown(instance->regtype) + "\" \"" + Shown(instance->domain) + "\"");
    }

    // dns_sd.h's enumeration shape: the type's first label as the name, the rest of the type
    // and the domain as the type. The engine joins name and type: the labels Avahi reported.
    const auto typeLabels = av::AvahiLabels(type), domainLabels = av::AvahiLabels(domain);
    const auto t = av::ServiceTypeAsBrowseReply(type, domain);
    const std::string context = "type \"" + Shown(type) + "\" in \"" + Shown(domain) + "\"";
    FUZZ_CHECK(t.has_value() == (typeLabels && !typeLabels->empty() && domainLabels),
               context + ": converted when it should not be, or the reverse");
    if (!t) return;
    const std::string reply = context + " became \"" + Shown(t->name) + "\" \"" +
                              Shown(t->regtype) + "\" \"" + Shown(t->domain) + "\"";
    FUZZ_CHECK(t->domain == *domainName, reply);
    FUZZ_CHECK(Labels(t->name) == std::vector<std::string>{typeLabels->front()},
               reply + ": the name is not the first label");
    const auto rest = Concatenated({typeLabels->begin() + 1, typeLabels->end()}, *domainLabels);
    FUZZ_CHECK(rest.empty() ? t->regtype == "." : Labels(t->regtype) == rest,
               reply + ": the type is not the rest of the labels");
}

// Which transports still see each name, told event by event.
void CheckSightings(std::string_view name, std::string_view type, std::string_view domain,
                    std::string_view events) {
    struct Key {
        uint32_t interfaceIndex;
        av::BrowseNames names;
        bool operator==(const Key&) const = default;
    };
    const std::array<Key, 4> keys = {
        Key{1, {std::string(name), std::string(type), std::string(domain)}},
        Key{2, {std::string(name), std::string(type), std::string(domain)}},
        Key{1, {std::string(type), std::string(name), std::string(domain)}},
        Key{1, {std::string(name), std::string(type), {}}},
    };
    const std::array<int, 4> transports = {AVAHI_PROTO_INET, AVAHI_PROTO_INET6, AVAHI_PROTO_UNSPEC,
                                           7};
    av::Sightings<av::BrowseNames> sightings;
    std::map<size_t, std::set<int>> seeing;  // by distinct key, the transports seeing it
    auto distinct = [&](size_t k) {
        for (size_t j = 0; j < k; ++j) {
            if (keys[j] == keys[k]) return j;
        }
        return k;
    };
    for (size_t i = 0; i < events.size(); ++i) {
        const unsigned char e = events[i];
        const size_t key = distinct((e >> 2) & 3);
        const int protocol = transports[e & 3];
        // Transports other than IPv4 and IPv6 are one unknown transport.
        const int transport =
            protocol == AVAHI_PROTO_INET || protocol == AVAHI_PROTO_INET6 ? protocol : -1;
        std::set<int>& now = seeing[key];
        const bool wasSeen = !now.empty();
        const auto context = [&] {
            return "event " + std::to_string(i) + " of \"" + Shown(events) + "\"";
        };
        if (e & 0x80) {
            now.erase(transport);
            FUZZ_CHECK(sightings.Remove(keys[key].interfaceIndex, keys[key].names, protocol) ==
                           (wasSeen && now.empty()),
                       context() + ": removal reported wrongly");
        } else {
            now.insert(transport);
            FUZZ_CHECK(
                sightings.Add(keys[key].interfaceIndex, keys[key].names, protocol) == !wasSeen,
                context() + ": announcement reported wrongly");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto input = fuzz::Split(data, size, 4);
    const std::string_view name = input[0], type = input[1], domain = input[2];

    CheckFullName(name, type, domain);
    CheckBrowseReplies(name, type, domain);
    CheckSightings(name, type, domain, input[3]);
    return 0;
}
