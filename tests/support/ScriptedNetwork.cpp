// SPDX-License-Identifier: MIT
#include "tests/support/ScriptedNetwork.h"

#include <arpa/inet.h>

#include <algorithm>

namespace testing_support {

namespace {

// Plays the network for the scripted backend. Answer walks the harness's open requests and queues,
// by kind, the replies the held services give: the type enumeration, browses by type or subtype,
// resolves and address lookups. Publish, Withdraw and Update change the services and queue
// deferred announcements to the requests already open for them. SweepToDone and Follow repeat
// rounds of answer, settle and tick. The set of answered requests belongs to the network object,
// so a fresh ScriptedNetwork answers again whatever is still open.
constexpr DNSServiceFlags kAdd = kDNSServiceFlagsAdd;
constexpr DNSServiceFlags kMore = kDNSServiceFlagsMoreComing;

// A batch's flags: more coming on every reply but the last.
DNSServiceFlags Flags(size_t i, size_t count, DNSServiceFlags add = kAdd) {
    // With count 3, replies 0 and 1 carry add|MoreComing and reply 2 only add; callers loop below
    // count, so count is never 0 here.
    return add | (i + 1 < count ? kMore : 0);
}

// Each entry is prefixed by one length byte, as TXT record data is laid out: {"a=1", "b"} becomes
// the 3 byte, "a=1", the 1 byte, "b". An empty list gives an empty record.
std::string TxtRecord(const std::vector<std::string>& entries) {
    std::string record;
    for (const std::string& entry : entries) record += char(entry.size()) + entry;
    return record;
}

}  // namespace

// Returns how many requests got their first answers this call, counting those answered with an
// empty batch or a timeout.
int ScriptedNetwork::Answer(ScriptedHarness& h) {
    using Kind = ScriptedHarness::Kind;
    int answered = 0;
    for (const auto& owned : h.scripted->Requests()) {
        ScriptedHarness::Request* r = owned.get();
        // Closed and retired requests are skipped before the insert runs, so they are never
        // recorded; a failed insert marks a request answered by this object before.
        if (r->closes || r->retired || !m_answered.insert(r).second) continue;
        ++answered;
        // Types are gathered in the services' order, each once, leaving out unlisted ones.
        if (r->kind == Kind::Browse && r->type == "_services._dns-sd._udp") {
            std::vector<std::string> types;
            for (const auto& s : services) {
                if (!s.unlisted && std::find(types.begin(), types.end(), s.type) == types.end())
                    types.push_back(s.type);
            }
            for (size_t i = 0; i < types.size(); ++i) {
                // The type splits at its first dot: "_ipp._tcp" is announced as "_ipp" in
                // "_tcp.local." on interface 1.
                const size_t dot = types[i].find('.');
                h.scripted->QueueBrowse(r, Flags(i, types.size()), 1, 0, types[i].substr(0, dot),
                                        types[i].substr(dot + 1) + ".local.");
            }
            // With no types the browse still gets one reply, with no Add flag and empty names, so
            // its batch ends with nothing added.
            if (types.empty()) h.scripted->QueueBrowse(r, 0, 0, 0, "", "");
        } else if (r->kind == Kind::Browse) {
            // With no subtype, every service of the type is found; with one, only services listing
            // it, so "_http._tcp,_printer" finds only those published under "_printer".
            std::vector<const ScriptedService*> found;
            for (const auto& s : services) {
                if (s.type == r->ServiceType() &&
                    (r->subtype.empty() || std::find(s.subtypes.begin(), s.subtypes.end(),
                                                     r->subtype) != s.subtypes.end()))
                    found.push_back(&s);
            }
            // Answers name the type, also those of a subtype's browse.
            for (size_t i = 0; i < found.size(); ++i)
                h.scripted->QueueBrowse(r, Flags(i, found.size()), found[i]->interfaceIndex, 0,
                                        found[i]->name, r->ServiceType() + ".");
            if (found.empty()) h.scripted->QueueBrowse(r, 0, 0, 0, "", "");
        } else if (r->kind == Kind::Resolve) {
            // A resolve names the type with a trailing dot, so service type "_ipp._tcp" matches
            // request type "_ipp._tcp."; the interface must match too.
            const auto s = std::find_if(services.begin(), services.end(), [r](const auto& s) {
                return s.name == r->name && s.type + "." == r->type &&
                       s.interfaceIndex == r->interfaceIndex;
            });
            if (s == services.end()) {
                // An unknown service answers with a timeout error on the request's own interface.
                h.scripted->QueueResolve(r, 0, r->interfaceIndex, kDNSServiceErr_Timeout, "", 0,
                                         "");
            } else {
                // The port goes out in network byte order.
                h.scripted->QueueResolve(r, 0, s->interfaceIndex, 0, s->host, htons(s->port),
                                         TxtRecord(s->txt));
            }
        } else {
            // Addresses of every service on the asked host are gathered once each, in service then
            // listing order, keeping those of a family AsksFor accepts.
            std::vector<std::string> addresses;
            for (const auto& s : services) {
                if (s.host != r->host) continue;
                for (const auto& a : s.addresses) {
                    const int family = a.find(':') == std::string::npos ? AF_INET : AF_INET6;
                    if (r->AsksFor(family) &&
                        std::find(addresses.begin(), addresses.end(), a) == addresses.end())
                        addresses.push_back(a);
                }
            }
            for (size_t i = 0; i < addresses.size(); ++i)
                h.scripted->QueueAddress(r, Flags(i, addresses.size()), 0, addresses[i].c_str());
            // With no address of an asked family, the lookup gets a single timeout error and no
            // address.
            if (addresses.empty()) h.scripted->QueueAddress(r, 0, kDNSServiceErr_Timeout, nullptr);
        }
    }
    return answered;
}

void ScriptedNetwork::SweepToDone(ScriptedHarness& h, int rounds) {
    // A watched sweep polls on once done.
    for (int i = 0; i < rounds && h.Polling() && !h.Engine().Record().done; ++i) {
        // Each round answers only requests this object has not answered yet, then lets the harness
        // settle; ticking only while still polling.
        Answer(h);
        h.Settle();
        if (h.Polling()) h.Tick();
    }
}

}  // namespace testing_support

namespace testing_support {

namespace {
// The requests open of one kind that match.
template <typename Match>
std::vector<ScriptedHarness::Request*> Open(ScriptedHarness& h, ScriptedHarness::Kind kind,
                                            Match match) {
    // Unlike Answer, this keeps retired and already answered requests; only closed ones and other
    // kinds are left out.
    std::vector<ScriptedHarness::Request*> found;
    for (const auto& owned : h.scripted->Requests()) {
        if (owned->kind == kind && !owned->closes && match(*owned)) found.push_back(owned.get());
    }
    return found;
}
}  // namespace

void ScriptedNetwork::Publish(ScriptedHarness& h, ScriptedService service) {
    using Kind = ScriptedHarness::Kind;
    // Checked before the push_back below, which would otherwise always find the type.
    const bool newType = std::none_of(services.begin(), services.end(),
                                      [&](const auto& s) { return s.type == service.type; });
    services.push_back(service);
    // Browses of the type, not the enumeration, are told the new service.
    for (auto* browse : Open(h, Kind::Browse, [&](const auto& r) {
             return r.type != "_services._dns-sd._udp" && r.ServiceType() == service.type;
         }))
        h.scripted->QueueAddedLater(browse, service.name, service.type + ".",
                                    service.interfaceIndex);
    // The enumeration is told of a type only when it is new and listed.
    if (!newType || service.unlisted) return;
    const size_t dot = service.type.find('.');
    for (auto* enumeration :
         Open(h, Kind::Browse, [](const auto& r) { return r.type == "_services._dns-sd._udp"; }))
        h.scripted->QueueAddedLater(enumeration, service.type.substr(0, dot),
                                    service.type.substr(dot + 1) + ".local.");
}

void ScriptedNetwork::Withdraw(ScriptedHarness& h, const std::string& name) {
    using Kind = ScriptedHarness::Kind;
    // The first service of that name goes, whatever its interface; enumeration browses are not
    // told, even when it was the last of its type.
    const auto gone = std::find_if(services.begin(), services.end(),
                                   [&](const auto& s) { return s.name == name; });
    if (gone == services.end()) return;
    // Copied because erase invalidates the iterator the announcement below needs.
    const ScriptedService service = *gone;
    services.erase(gone);
    for (auto* browse : Open(h, Kind::Browse, [&](const auto& r) {
             return r.type != "_services._dns-sd._udp" && r.ServiceType() == service.type;
         }))
        h.scripted->QueueRemovedLater(browse, service.name, service.type + ".",
                                      service.interfaceIndex);
}

void ScriptedNetwork::Update(ScriptedHarness& h, ScriptedService changed) {
    using Kind = ScriptedHarness::Kind;
    // The changed service replaces the one of the same name and interface wholesale, addresses
    // included.
    const auto old = std::find_if(services.begin(), services.end(), [&](const auto& s) {
        return s.name == changed.name && s.interfaceIndex == changed.interfaceIndex;
    });
    if (old == services.end()) return;
    // The old details are kept to find what differs.
    const ScriptedService before = *old;
    *old = changed;
    // Open resolves are re-answered only when host, port or TXT entries differ; an address change
    // alone leaves them alone.
    if (before.host != changed.host || before.port != changed.port || before.txt != changed.txt) {
        for (auto* resolve : Open(h, Kind::Resolve, [&](const auto& r) {
                 return r.name == changed.name && r.interfaceIndex == changed.interfaceIndex;
             }))
            h.scripted->QueueResolveLater(resolve, changed.host, htons(changed.port),
                                          TxtRecord(changed.txt));
    }
    // When the host changed, lookups of it are not told of address changes.
    if (before.host != changed.host) return;
    for (auto* lookup :
         Open(h, Kind::GetAddrInfo, [&](const auto& r) { return r.host == changed.host; })) {
        // Before {A, B} and changed {B, C} announce C added and A removed; B is unchanged and not
        // sent.
        for (const auto& a : changed.addresses)
            if (std::find(before.addresses.begin(), before.addresses.end(), a) ==
                before.addresses.end())
                h.scripted->QueueAddressAddedLater(lookup, a);
        for (const auto& a : before.addresses)
            if (std::find(changed.addresses.begin(), changed.addresses.end(), a) ==
                changed.addresses.end())
                h.scripted->QueueAddressRemovedLater(lookup, a);
    }
}

void ScriptedNetwork::Follow(ScriptedHarness& h, int rounds) {
    // Unlike SweepToDone, this does not stop when the sweep is done and ticks each round while
    // polling.
    for (int i = 0; i < rounds && h.Polling(); ++i) {
        Answer(h);
        h.Settle();
        h.Tick();
    }
}

}  // namespace testing_support
