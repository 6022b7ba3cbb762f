// SPDX-License-Identifier: MIT
// What watching has seen, newest last: a bounded list of events that the window shows and
// copies. Memory stays bounded however long the network is watched: past its capacity the
// oldest events go, and the journal counts them.
#pragma once

#include <QString>
#include <cstddef>
#include <deque>

#include "discovery/SweepEvent.h"

namespace discovery {

class Journal {
public:
    static constexpr size_t kCapacity = 10000;

    explicit Journal(size_t capacity = kCapacity) : m_capacity(capacity ? capacity : 1) {}

    // Adds an event; when full, the oldest goes first to make room.
    void Add(SweepEvent event);
    bool Full() const { return m_events.size() >= m_capacity; }
    // Drops the oldest event, counting it.
    void DropOldest();
    // Empties it; nothing counts as dropped from then on.
    void Clear();

    const std::deque<SweepEvent>& Events() const { return m_events; }
    size_t Dropped() const { return m_dropped; }
    size_t Capacity() const { return m_capacity; }

private:
    size_t m_capacity;
    std::deque<SweepEvent> m_events;
    size_t m_dropped = 0;
};

// An event on one line, tab-separated: local time with milliseconds, what happened, the type,
// the service's name, its interface, and for a change what differs, as it was and as it is:
// "14:02:31.123\tchanged\t_ipp._tcp\tLab Printer\teth0\tport 631 → 8631".
// Whatever the network sent shows on one line.
QString EventText(const SweepEvent& event);
// The whole journal as text, a line each, oldest first; first a line that says how many older
// events were dropped, if any.
QString JournalText(const Journal& journal);
// What the journal says of the events it dropped: "12 older events were dropped"; empty when
// none were.
QString DroppedText(size_t dropped);

}  // namespace discovery
