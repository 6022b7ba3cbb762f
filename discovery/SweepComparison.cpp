// SPDX-License-Identifier: MIT
#include "discovery/SweepComparison.h"

#include <algorithm>

namespace discovery {

namespace {

bool LookupsEnded(const Resolved& before, const Resolved& after) {
    // Addresses are compared only when neither sweep's lookup is still open, so a lookup that has
    // not ended yet never counts as a change.
    const auto ended = [](const Resolved& r) { return r.lookup != LookupState::Open; };
    return ended(before) && ended(after);
}

// The addresses of the families asked for, as a set: the bytes of each with its family.
std::vector<std::pair<Family, std::array<uint8_t, 16>>> AddressSet(
    const std::vector<IpAddress>& addresses, Families families) {
    // Addresses of families not asked for are dropped, and sorting then removing repeats makes
    // order and duplicates not matter.
    std::vector<std::pair<Family, std::array<uint8_t, 16>>> set;
    for (const IpAddress& address : addresses)
        if (families.Has(address.family)) set.emplace_back(address.family, address.bytes);
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    return set;
}

}  // namespace

ServiceKey KeyOf(const ServiceType& type, const Instance& instance) {
    // Without an interface description the interface becomes "#" and its index, such as "#7".
    return {type.name, instance.name,
            instance.interfaceName ? *instance.interfaceName
                                   : "#" + std::to_string(instance.interfaceIndex)};
}

DetailChanges CompareDetails(const Instance& before, const Instance& after, Families families) {
    DetailChanges changes;
    // A service with no answer in either sweep reports no change at all.
    if (before.resolved.empty() || after.resolved.empty()) return changes;
    // A resolve answers once as a rule; a service that answered twice is compared by the
    // answers both sweeps have.
    const size_t count = std::min(before.resolved.size(), after.resolved.size());
    for (size_t i = 0; i < count; ++i) {
        const Resolved& a = before.resolved[i];
        const Resolved& b = after.resolved[i];
        // Each flag stays set once any compared pair differs in that field.
        changes.host = changes.host || a.host != b.host;
        changes.port = changes.port || a.port != b.port;
        // TXT entries are compared as whole lists, so the same entries in another order count as
        // changed.
        changes.txt = changes.txt || a.txt != b.txt;
        if (LookupsEnded(a, b))
            changes.addresses = changes.addresses || AddressSet(a.addresses, families) !=
                                                         AddressSet(b.addresses, families);
    }
    return changes;
}

size_t SweepComparer::KeyHash::operator()(const ServiceKey& key) const {
    const std::hash<std::string> hash;
    // The fields are multiplied by different constants so that keys whose fields are swapped do
    // not collide, as a plain xor of the three hashes would.
    return hash(key.type) ^ (hash(key.name) * 31) ^ (hash(key.interface) * 131);
}

SweepComparer::SweepComparer(const SweepRecord& before) : m_before(before) {
    for (size_t t = 0; t < before.types.size(); ++t) {
        const ServiceType& type = before.types[t];
        for (size_t i = 0; i < type.instances.size(); ++i) {
            // What went while it was watched was not there.
            if (type.instances[i].Gone()) continue;
            // A type is listed only when at least one of its instances was live in the earlier
            // sweep.
            m_typesWithServices.insert(type.name);
            // try_emplace keeps the first position for a key, so a later duplicate of the same
            // service is not indexed.
            m_services.try_emplace(KeyOf(type, type.instances[i]), int(t), int(i));
        }
    }
}

Families SweepComparer::Shared(const SweepRecord& after) const {
    // A family counts only when both sweeps asked for it, so a sweep that skipped IPv6 cannot make
    // IPv6 addresses look new or gone.
    return {m_before.families.ipv4 && after.families.ipv4,
            m_before.families.ipv6 && after.families.ipv6};
}

std::optional<std::pair<int, int>> SweepComparer::Find(const ServiceKey& key) const {
    const auto it = m_services.find(key);
    return it == m_services.end() ? std::nullopt : std::optional(it->second);
}

Change SweepComparer::RowChange(const SweepRecord& after, const RowRef& row) const {
    using Kind = RowRef::Kind;
    const ServiceType* type = after.TypeOf(row);
    if (!type) return Change::None;
    if (row.kind == Kind::Type) {
        const bool live = std::any_of(type->instances.begin(), type->instances.end(),
                                      [](const Instance& i) { return !i.Gone(); });
        // A type whose instances have all gone is not marked, even when it is absent from the
        // earlier sweep.
        if (!live) return Change::None;
        return m_typesWithServices.count(type->name) ? Change::None : Change::New;
    }
    const Instance* now = after.InstanceOf(row);
    if (!now || now->Gone()) return Change::None;
    const auto found = Find(KeyOf(*type, *now));
    // A service not in the earlier sweep is New here, and every detail row under it takes this
    // path too.
    if (!found) return Change::New;
    const Instance& then = m_before.types[size_t(found->first)].instances[size_t(found->second)];
    if (row.kind == Kind::Instance)
        return CompareDetails(then, *now, Shared(after)).Any() ? Change::Changed : Change::None;

    const Resolved* details = after.ResolvedOf(row);
    if (!details || then.resolved.empty()) return Change::None;
    // Each answer of this sweep against the same answer of the earlier one, or its last.
    const Resolved& previous =
        then.resolved[std::min(size_t(row.resolved), then.resolved.size() - 1)];
    const auto missingFrom = [](const auto& list, const auto& item) {
        return std::find(list.begin(), list.end(), item) == list.end();
    };
    bool differs = false;
    switch (row.kind) {
        case Kind::HostName:
            differs = details->host != previous.host;
            break;
        case Kind::Port:
            differs = details->port != previous.port;
            break;
        case Kind::Txt:
            differs = row.entry >= 0 && size_t(row.entry) < details->txt.size() &&
                      missingFrom(previous.txt, details->txt[size_t(row.entry)]);
            break;
        case Kind::Address: {
            // While the earlier lookup is still open its addresses are incomplete, so no address
            // row is marked.
            if (previous.lookup == LookupState::Open || row.entry < 0 ||
                size_t(row.entry) >= details->addresses.size())
                break;
            const IpAddress& address = details->addresses[size_t(row.entry)];
            differs = Shared(after).Has(address.family) &&
                      std::none_of(previous.addresses.begin(), previous.addresses.end(),
                                   [&](const IpAddress& a) { return a.SameAs(address); });
            break;
        }
        default:
            break;
    }
    return differs ? Change::Changed : Change::None;
}

SweepChanges SweepComparer::Compare(const SweepRecord& after) const {
    SweepChanges result;
    // This holds keys already handled in `after`, so a service reported twice is counted once, at
    // its first instance.
    std::unordered_set<ServiceKey, KeyHash> seen;
    for (size_t t = 0; t < after.types.size(); ++t) {
        const ServiceType& type = after.types[t];
        for (size_t i = 0; i < type.instances.size(); ++i) {
            if (type.instances[i].Gone()) continue;
            ServiceKey key = KeyOf(type, type.instances[i]);
            if (!seen.insert(key).second) continue;
            ServiceChange change{
                .change = Change::New, .key = std::move(key), .type = int(t), .instance = int(i)};
            if (const auto found = Find(change.key)) {
                change.details = CompareDetails(
                    m_before.types[size_t(found->first)].instances[size_t(found->second)],
                    type.instances[i], Shared(after));
                // A known service with no differences gets no entry at all.
                if (!change.details.Any()) continue;
                change.change = Change::Changed;
                ++result.changedCount;
            } else {
                ++result.newCount;
            }
            result.services.push_back(std::move(change));
        }
    }
    // A sweep still running may yet report a service, so none are called gone before it is done.
    if (!after.done) return result;
    for (size_t t = 0; t < m_before.types.size(); ++t) {
        const ServiceType& type = m_before.types[t];
        for (size_t i = 0; i < type.instances.size(); ++i) {
            ServiceKey key = KeyOf(type, type.instances[i]);
            // Only the first instance of a key stands for the service.
            if (seen.count(key) || Find(key) != std::pair{int(t), int(i)}) continue;
            result.services.push_back({.change = Change::Gone,
                                       .key = std::move(key),
                                       .type = int(t),
                                       .instance = int(i)});
            ++result.goneCount;
        }
    }
    return result;
}

}  // namespace discovery
