// SPDX-License-Identifier: MIT
#include "discovery/Journal.h"

#include <QStringList>
#include <algorithm>

#include "discovery/ReplyText.h"
#include "platform/OneLine.h"
#include "platform/Win.h"

namespace discovery {

// Making room before the push keeps the size at capacity at most: with capacity 2, adding a, b, c
// leaves b, c and a dropped count of 1.
void Journal::Add(SweepEvent event) {
    if (Full()) DropOldest();
    m_events.push_back(std::move(event));
}

void Journal::DropOldest() {
    // An empty journal drops nothing, so the count only grows for events actually removed.
    if (m_events.empty()) return;
    m_events.pop_front();
    ++m_dropped;
}

void Journal::Clear() {
    m_events.clear();
    m_dropped = 0;
}

namespace {

// Network bytes are read as UTF-8, then put on one line.
QString Text(const std::string& bytes) {
    return platform::OnOneLine(Widen(CP_UTF8, bytes.data(), int(bytes.size())));
}

// Changes are shown against the first resolved answer only, before and now.
const Resolved* FirstAnswer(const Instance& instance) {
    return instance.resolved.empty() ? nullptr : &instance.resolved.front();
}

// What is in `now` and not in `then`, each with a sign: "+a=1, -b=2".
template <typename T, typename Same, typename Show>
QStringList Difference(const std::vector<T>& then, const std::vector<T>& now, Same same,
                       Show show) {
    QStringList parts;
    // True when no element of list matches item by `same`; additions are listed before removals,
    // so then {a=1, b=2} and now {a=1, c=3} give "+c=3", "-b=2". Presence alone counts, so a
    // repeated entry adds nothing.
    const auto missing = [&](const std::vector<T>& list, const T& item) {
        return std::none_of(list.begin(), list.end(),
                            [&](const T& other) { return same(item, other); });
    };
    for (const T& item : now)
        if (missing(then, item)) parts << u'+' + show(item);
    for (const T& item : then)
        if (missing(now, item)) parts << u'-' + show(item);
    return parts;
}

QString ChangesText(const SweepEvent& event) {
    const Resolved* then = event.before ? FirstAnswer(*event.before) : nullptr;
    const Resolved* now = FirstAnswer(event.service);
    // With no earlier state or no resolved answer on either side, nothing is said of the change.
    if (!then || !now) return {};
    QStringList parts;
    const QString arrow = QStringLiteral(" \u2192 ");
    if (event.changes.host)
        parts << QStringLiteral("host ") + Text(then->host) + arrow + Text(now->host);
    if (event.changes.port)
        parts << QStringLiteral("port ") + QString::number(then->port) + arrow +
                     QString::number(now->port);
    if (event.changes.txt) {
        const QStringList txt = Difference(
            then->txt, now->txt, [](const std::string& a, const std::string& b) { return a == b; },
            [](const std::string& entry) { return Text(entry); });
        // A TXT change with no entry added or removed is one of order or repetition, reported as
        // "reordered".
        parts << QStringLiteral("TXT ") +
                     (txt.isEmpty() ? QStringLiteral("reordered") : txt.join(u", "));
    }
    if (event.changes.addresses) {
        const QStringList addresses = Difference(
            then->addresses, now->addresses,
            [](const IpAddress& a, const IpAddress& b) { return a.SameAs(b); },
            [](const IpAddress& a) { return QString::fromStdString(AddressText(a)); });
        parts << QStringLiteral("addresses ") + addresses.join(u", ");
    }
    return parts.join(QStringLiteral("; "));
}

}  // namespace

QString EventText(const SweepEvent& event) {
    const Instance& service = event.service;
    // The interface's name when known, else its index as a number.
    const QString interface = service.interfaceName ? Text(*service.interfaceName)
                                                    : QString::number(service.interfaceIndex);
    QStringList fields{event.time.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz")),
                       QString::fromLatin1(EventName(event.kind)), Text(event.type),
                       Text(service.name), interface};
    // Only a change gets a sixth field; for other kinds the line has five.
    if (event.kind == SweepEvent::Kind::Changed) fields << ChangesText(event);
    return fields.join(u'\t');
}

QString DroppedText(size_t dropped) {
    if (!dropped) return {};
    return Format(dropped == 1 ? "%d older event was dropped" : "%d older events were dropped",
                  {QString::number(dropped)});
}

QString JournalText(const Journal& journal) {
    QStringList lines;
    if (journal.Dropped()) lines << DroppedText(journal.Dropped());
    for (const SweepEvent& event : journal.Events()) lines << EventText(event);
    // Every line, the last too, ends in a newline; an empty journal gives an empty string rather
    // than a lone newline.
    return lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n';
}

}  // namespace discovery
