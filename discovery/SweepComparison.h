// SPDX-License-Identifier: MIT
// The one rule by which two sweeps are compared, service by service: the window marks what is
// new, gone or changed since the previous sweep (or a saved one) with it, and a headless sweep
// prints it. A service is an instance of a type on an interface.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "discovery/SweepRecord.h"

namespace discovery {

// Who a service is: its type name, its instance name and its interface, all as sent. The
// interface is named by its description where the OS had one (indexes are renumbered when an
// interface comes back), else by its index.
struct ServiceKey {
    std::string type;
    std::string name;
    std::string interface;

    friend bool operator==(const ServiceKey&, const ServiceKey&) = default;
};
ServiceKey KeyOf(const ServiceType& type, const Instance& instance);

enum class Change { None, New, Gone, Changed };

// What differs between a service's two reports. Only answers are compared: a service that has
// none yet in one of the sweeps (unresolved, its resolve failed, a sweep stopped early) is not
// changed. Addresses are compared of the families both sweeps asked for (`families`), as a set.
struct DetailChanges {
    bool host = false;
    bool port = false;
    bool txt = false;        // the entries, in order
    bool addresses = false;  // the set of addresses, in any order; only once both lookups ended
    bool Any() const { return host || port || txt || addresses; }
};
DetailChanges CompareDetails(const Instance& before, const Instance& after, Families families = {});

struct ServiceChange {
    Change change = Change::None;  // New, Gone or Changed
    ServiceKey key;
    // The service in the sweep it is in: the later one for New and Changed, the earlier for Gone.
    int type = -1;
    int instance = -1;
    DetailChanges details = {};  // Changed only
};

struct SweepChanges {
    std::vector<ServiceChange> services;  // New and Changed in the later sweep's order, then Gone
    int newCount = 0;
    int goneCount = 0;
    int changedCount = 0;
};

// A sweep to compare later ones with, indexed once by service.
class SweepComparer {
public:
    // `before` must outlive the comparer and not change while it lives.
    explicit SweepComparer(const SweepRecord& before);

    const SweepRecord& Before() const { return m_before; }
    // The first instance of the earlier sweep with that key (one instance reported twice on one
    // interface is one service): {type index, instance index}.
    std::optional<std::pair<int, int>> Find(const ServiceKey& key) const;

    // How a row of `after` compares: New for a type or instance row (and every row under it)
    // whose service was not there before (a type row is new when no service of it was); Changed
    // for an instance row whose details differ, and for each detail row that differs itself (a
    // host name, a port, a TXT entry the service did not have, an address it did not have);
    // None otherwise. The interface row is never marked: it is part of who the service is.
    Change RowChange(const SweepRecord& after, const RowRef& row) const;

    // Every service that is new, gone or changed in `after`. Gone services are only known once
    // `after` is done; a sweep still running has none.
    SweepChanges Compare(const SweepRecord& after) const;

private:
    struct KeyHash {
        size_t operator()(const ServiceKey& key) const;
    };
    // The families both `m_before` and a later sweep asked for.
    Families Shared(const SweepRecord& after) const;
    const SweepRecord& m_before;
    std::unordered_map<ServiceKey, std::pair<int, int>, KeyHash> m_services;
    std::unordered_set<std::string> m_typesWithServices;
};

}  // namespace discovery
