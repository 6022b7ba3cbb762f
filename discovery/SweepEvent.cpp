// SPDX-License-Identifier: MIT
#include "discovery/SweepEvent.h"

namespace discovery {

const char* EventName(SweepEvent::Kind kind) {
    switch (kind) {
        case SweepEvent::Kind::New:
            return "new";
        case SweepEvent::Kind::Gone:
            return "gone";
        case SweepEvent::Kind::Changed:
            break;
    }
    return "changed";
}

std::vector<SweepEvent> EventsBetween(const SweepRecord& before, const SweepRecord& after,
                                      const QDateTime& time) {
    const SweepComparer comparer(before);
    std::vector<SweepEvent> events;
    for (const ServiceChange& c : comparer.Compare(after).services) {
        const SweepRecord& sweep = c.change == Change::Gone ? before : after;
        const ServiceType& type = sweep.types[size_t(c.type)];
        SweepEvent event{.kind = c.change == Change::New    ? SweepEvent::Kind::New
                                 : c.change == Change::Gone ? SweepEvent::Kind::Gone
                                                            : SweepEvent::Kind::Changed,
                         .time = time,
                         .type = type.name,
                         .service = type.instances[size_t(c.instance)]};
        if (c.change == Change::Changed) {
            const auto then = comparer.Find(c.key);
            event.before = before.types[size_t(then->first)].instances[size_t(then->second)];
            event.changes = c.details;
        }
        events.push_back(std::move(event));
    }
    return events;
}

}  // namespace discovery
