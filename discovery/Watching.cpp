// SPDX-License-Identifier: MIT
// Following the network once a sweep is done: every request reads on over the one connection
// they share, and a reply after a request's first batch is news: a service that came or went,
// details or addresses that changed. The record follows, its rows follow it, and the view hears
// of each change once the sweep is done.
#include <arpa/inet.h>

#include <algorithm>

#include "discovery/DiscoveryEngine.h"
#include "discovery/ReplyFields.h"
#include "discovery/ReplyText.h"
#include "dnssd/Backend.h"
#include "platform/Winsock.h"

using discovery::Format;
using discovery::RowRef;
using Kind = discovery::RowRef::Kind;
using namespace discovery::reply;

namespace {
// After the DNS-SD service stopped answering, it is asked again this many ticks later (2 s).
constexpr int kLostTicks = 8;

// Local time of day for status texts, unlike the record's UTC times.
QString Now() {
    return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
}
}  // namespace

void CDiscoveryEngine::WatchTick() {
    const int socket = DNSServiceRefSockFD(m_connection);
    // Dispatches at most kMaxDispatchesPerTick times per tick, so a burst of replies cannot hold
    // the tick. A 1 ms select that finds nothing waiting, or fails, ends the loop early.
    for (int dispatched = 0; dispatched < kMaxDispatchesPerTick; ++dispatched) {
        winsock::fd_set readSet;
        // Rebuilt each pass because select leaves in the set only the sockets that are ready.
        winsock::FdSetAdd(socket, &readSet);
        const winsock::timeval wait{0, 1000};
        if (winsock::select(0, &readSet, nullptr, nullptr, &wait) <= 0) break;
        // One dispatch hands over the replies waiting for one request.
        m_dispatching = true;
        const DNSServiceErrorType error = DNSServiceProcessResult(m_connection);
        m_dispatching = false;
        // A browse-again asked for inside a callback is carried out only after the dispatch has
        // returned. It ends the tick and takes precedence over a dispatch error.
        if (m_browseAgainPending) return BrowseAgain();
        // Any dispatch error is taken as the service having stopped answering.
        if (error != kDNSServiceErr_NoError) return ServiceLost();
    }
    // While the first sweep still runs, the watch status is not shown. The tick only checks
    // whether every request's first batch has ended.
    if (!m_record->done) {
        // Every first batch has ended: the sweep is done, as one that does not watch.
        if (m_requestSockets.empty()) Done();
        return;
    }
    ShowWatchStatus();
}

void CDiscoveryEngine::ShowWatchStatus() {
    const QString text =
        Format("Watching since %s: %d new, %d gone, %d changed",
               {discovery::WhenDone(*m_record), QString::number(m_counts.added),
                QString::number(m_counts.gone), QString::number(m_counts.changed)});
    // Set only when the text differs, so an unchanged status is not re-sent every tick.
    if (text == m_watchStatus) return;
    m_watchStatus = text;
    m_view.SetStatus(text);
}

void CDiscoveryEngine::StopWatching() {
    // Nothing is watched: no connection, and no wait for a lost service.
    if (!m_connection && !m_lostTicks) return;
    // Stopping before the first sweep is done starts the browse over instead of closing.
    if (!m_record->done) return BrowseAgain();
    const QString text =
        Format("Watched from %s to %s: %d new, %d gone, %d changed",
               {discovery::WhenDone(*m_record), Now(), QString::number(m_counts.added),
                QString::number(m_counts.gone), QString::number(m_counts.changed)});
    // The summary is built first. Then the poll timer, every request and any wait for a lost
    // service are ended.
    m_view.KillPollTimer(kPollTimer);
    CloseEverything();
    m_lostTicks.reset();
    m_view.WatchStopped();
    m_view.SetStatus(text);
}

void CDiscoveryEngine::ServiceLost() {
    const QString service = QString::fromStdString(m_record->service);
    CloseEverything();
    m_view.WatchStopped();
    // Starting the count makes `m_lostTicks` hold a value, which LostTick dereferences.
    m_lostTicks = 0;
    m_view.SetStatus(
        Format("%s stopped answering at %s; watching again once a DNS-SD service answers",
               {service, Now()}));
}

void CDiscoveryEngine::LostTick() {
    // Requires `m_lostTicks` to hold a value. A probe is made only every kLostTicks ticks.
    if (++*m_lostTicks < kLostTicks) return;
    // Reset before probing, so a failed probe waits another eight ticks.
    m_lostTicks = 0;
    // Whichever service answers now; the sweep that follows is compared with the state last
    // watched.
    dnssd::Choose();
    DNSServiceRef probe = nullptr;
    // The probe connection only tests whether the chosen service answers. It is released at once,
    // and BrowseAgain opens the real one.
    if (DNSServiceCreateConnection(&probe) != kDNSServiceErr_NoError) return;
    DNSServiceRefDeallocate(probe);
    m_lostTicks.reset();
    BrowseAgain();
}

void CDiscoveryEngine::LaterInstance(DNSServiceRef request, DNSServiceFlags flags,
                                     uint32_t interfaceIndex, const char* serviceName,
                                     const char* type, const char* domain) {
    const RequestItem* typeItem = m_requestItems.find(request);
    // Only replies to a type's browse are handled here.
    if (!typeItem || typeItem->row.kind != Kind::Type) return;
    const int t = typeItem->row.type;
    const std::string name = Bytes(serviceName);
    const std::string inDomain = Bytes(domain);
    auto& instances = m_record->types[size_t(t)].instances;
    // The service as followed: the one still there, else the last that went.
    std::optional<int> found;
    // Matches on name, interface and domain. It keeps the first match still present, else the
    // first match of all. With matches at 1 (gone) and 4 (present), 4 is kept; with both gone, 1
    // is kept.
    for (size_t i = 0; i < instances.size(); ++i) {
        const discovery::Instance& instance = instances[i];
        if (instance.name != name || instance.interfaceIndex != interfaceIndex ||
            instance.domain != inDomain)
            continue;
        if (!found || !instance.Gone()) found = int(i);
        if (!instance.Gone()) break;
    }
    // An add with no match is a new instance. An add for a gone match brings it back. An add for a
    // present match is a duplicate and is ignored. A removal only affects a present instance.
    if (flags & kDNSServiceFlagsAdd) {
        if (!found) return AddInstance(request, interfaceIndex, serviceName, type, domain);
        if (instances[size_t(*found)].Gone()) CameBack({t, *found});
    } else if (found && !instances[size_t(*found)].Gone()) {
        Went({t, *found});
    }
}

void CDiscoveryEngine::Went(std::pair<int, int> service) {
    // Every resolve and lookup of this service (a request whose row lies under the instance) is
    // closed. The requests are gathered before any is closed.
    std::vector<DNSServiceRef> requests;
    for (const auto& [request, item] : m_requestItems) {
        if (item.row.kind != Kind::Type && item.row.type == service.first &&
            item.row.instance == service.second)
            requests.push_back(request);
    }
    for (DNSServiceRef request : requests) CloseRequest(request);
    discovery::Instance& instance = InstanceAt({Kind::Instance, service.first, service.second});
    instance.seen.gone = QDateTime::currentDateTimeUtc();
    if (const auto item = m_instanceItems.find(service); item != m_instanceItems.end())
        m_view.RowsChanged(item->second, m_record);
    m_goneServices.push_back(service);
    // One that came and went before it was resolved was never news.
    if (!m_pendingNew.erase(service)) Announce(discovery::SweepEvent::Kind::Gone, service);
    // Only the most recent kGoneServicesKept gone services keep their rows. The oldest is
    // forgotten first.
    if (m_goneServices.size() > kGoneServicesKept) {
        const std::pair<int, int> first = m_goneServices.front();
        m_goneServices.pop_front();
        Forget(first);
    }
}

void CDiscoveryEngine::Forget(std::pair<int, int> service) {
    if (const auto item = m_instanceItems.find(service); item != m_instanceItems.end()) {
        m_view.RemoveRows(item->second);
        m_instanceItems.erase(item);
    }
    discovery::Instance& instance = InstanceAt({Kind::Instance, service.first, service.second});
    // Still gone, so that nothing that reads the record counts it; nothing else is kept.
    const QDateTime went = instance.seen.gone.value_or(QDateTime::currentDateTimeUtc());
    // The slot is emptied rather than removed, so other instances' indexes stay valid. The gone
    // time is kept (now if it had none).
    instance = discovery::Instance{};
    instance.seen.gone = went;
    // The freed index is recorded per type.
    m_forgottenPlaces[service.first].push_back(service.second);
}

void CDiscoveryEngine::CameBack(std::pair<int, int> service) {
    const auto item = m_instanceItems.find(service);
    // A forgotten service has no rows and is not brought back here.
    if (item == m_instanceItems.end()) return;
    if (const auto gone = std::find(m_goneServices.begin(), m_goneServices.end(), service);
        gone != m_goneServices.end())
        m_goneServices.erase(gone);
    discovery::Instance& instance = InstanceAt({Kind::Instance, service.first, service.second});
    instance.seen.gone.reset();
    // Old answers are dropped and the resolve is reopened, so the service is learned afresh.
    instance.resolved.clear();
    // After the first sweep it is announced as New once resolved and looked up, through
    // CheckNewService.
    if (m_record->done) m_pendingNew.insert(service);
    m_view.RowsChanged(item->second, m_record);
    OpenResolve(service, item->second);
}

void CDiscoveryEngine::LaterResolve(DNSServiceRef request, uint32_t interfaceIndex,
                                    const char* hostTarget, uint16_t port, uint16_t txtLength,
                                    const unsigned char* txtRecord) {
    const RequestItem* item = m_requestItems.find(request);
    if (!item || item->row.kind != Kind::Instance) return;
    const RowRef row = item->row;
    const std::pair service(row.type, row.instance);
    discovery::Instance& instance = InstanceAt(row);
    // A service that had no answer in its first batch has its first one now.
    if (instance.resolved.empty()) {
        // A service whose first batch had no answer gets this one added whole.
        const discovery::Instance before = instance;
        AddResolvedDetails(request, interfaceIndex, hostTarget, port, txtLength, txtRecord);
        return Changed(service, before);
    }
    // The answer on the same interface, else the first: a resolve answers once as a rule.
    int r = 0;
    // Picks the answer on the reply's interface; if none matches, the answer at index 0 is
    // updated.
    for (size_t i = 0; i < instance.resolved.size(); ++i) {
        if (instance.resolved[i].interfaceIndex == interfaceIndex) {
            r = int(i);
            break;
        }
    }
    std::vector<std::string> txt;
    for (const std::string_view entry : discovery::TxtRecordEntries(txtRecord, txtLength))
        txt.emplace_back(entry);
    const std::string host = Bytes(hostTarget);
    discovery::Resolved& answer = instance.resolved[size_t(r)];
    // The port arrives in network byte order and is compared after ntohs. An identical reply
    // changes nothing and announces nothing.
    if (answer.host == host && answer.port == ntohs(port) && answer.txt == txt) return;

    const discovery::Instance before = instance;
    HTREEITEM hostItem = nullptr;
    // The host item is found from an open lookup, so no lookup is reopened if none was open.
    if (answer.host != host) {
        // Another host: its addresses are looked up anew.
        std::vector<DNSServiceRef> lookups;
        for (const auto& [open, shown] : m_requestItems) {
            if (shown.row.kind == Kind::HostName && shown.row.type == row.type &&
                shown.row.instance == row.instance && shown.row.resolved == r) {
                lookups.push_back(open);
                hostItem = shown.item;
            }
        }
        for (DNSServiceRef lookup : lookups) CloseRequest(lookup);
        answer.addresses.clear();
        answer.lookup = discovery::LookupState::NotOpened;
    }
    answer.host = host;
    answer.port = ntohs(port);
    answer.txt = std::move(txt);
    Changed(service, before);
    // The new lookup opens after Changed has recorded the cleared addresses.
    if (hostItem) OpenLookup({Kind::HostName, row.type, row.instance, r}, hostItem);
}

void CDiscoveryEngine::LaterAddress(DNSServiceRef request, DNSServiceFlags flags,
                                    const sockaddr* address) {
    const RequestItem* item = m_requestItems.find(request);
    if (!item || item->row.kind != Kind::HostName) return;
    // Returns nothing for an address the sweep's families do not ask for.
    const std::optional<discovery::IpAddress> shown = AddressOf(address, m_record->families.ipv6);
    if (!shown) return;
    const RowRef row = item->row;
    const discovery::Instance before = InstanceAt(row);
    auto& addresses = ResolvedAt(row).addresses;
    // SameAs compares family and bytes only, so a copy on another interface counts as the same
    // address.
    const auto same = [&](const discovery::IpAddress& a) { return a.SameAs(*shown); };
    if (flags & kDNSServiceFlagsAdd) {
        // An address already listed is not added twice.
        if (std::any_of(addresses.begin(), addresses.end(), same)) return;
        addresses.push_back(*shown);
    } else {
        // A removal drops every copy. One that was never listed changes nothing.
        const auto gone = std::remove_if(addresses.begin(), addresses.end(), same);
        if (gone == addresses.end()) return;
        addresses.erase(gone, addresses.end());
    }
    Changed({row.type, row.instance}, before);
}

void CDiscoveryEngine::Changed(std::pair<int, int> service, const discovery::Instance& before) {
    discovery::Instance& instance = InstanceAt({Kind::Instance, service.first, service.second});
    const discovery::DetailChanges changes =
        discovery::CompareDetails(before, instance, m_record->families);
    // Only a real difference under the sweep's families stamps the change time. The rows are
    // refreshed either way.
    if (changes.Any()) instance.seen.changed = QDateTime::currentDateTimeUtc();
    if (const auto item = m_instanceItems.find(service); item != m_instanceItems.end())
        m_view.RowsChanged(item->second, m_record);
    // A service that came is news once it is resolved and looked up, with what it has by then.
    if (!changes.Any() || m_pendingNew.count(service)) return;
    Announce(discovery::SweepEvent::Kind::Changed, service, before);
}

void CDiscoveryEngine::CheckNewService(const RowRef& row) {
    if (row.kind == Kind::Type) return;
    const std::pair service(row.type, row.instance);
    if (!m_pendingNew.count(service)) return;
    // The service is still pending while any of its requests has an open socket.
    for (const auto& [request, socket] : m_requestSockets) {
        const RequestItem* item = m_requestItems.find(request);
        if (item && item->row.kind != Kind::Type && item->row.type == row.type &&
            item->row.instance == row.instance)
            return;
    }
    m_pendingNew.erase(service);
    Announce(discovery::SweepEvent::Kind::New, service);
}

void CDiscoveryEngine::Announce(discovery::SweepEvent::Kind kind, std::pair<int, int> service,
                                std::optional<discovery::Instance> before) {
    // What changes while the first sweep runs is part of what it finds.
    if (!m_record->done) return;
    const discovery::ServiceType& type = m_record->types[size_t(service.first)];
    discovery::SweepEvent event{.kind = kind,
                                .time = QDateTime::currentDateTimeUtc(),
                                .type = type.name,
                                .service = type.instances[size_t(service.second)]};
    using EventKind = discovery::SweepEvent::Kind;
    if (kind == EventKind::New) ++m_counts.added;
    if (kind == EventKind::Gone) ++m_counts.gone;
    if (kind == EventKind::Changed) {
        ++m_counts.changed;
        // A Changed event requires `before`, which is dereferenced here.
        event.changes = discovery::CompareDetails(*before, event.service, m_record->families);
        event.before = std::move(before);
    }
    m_view.ServiceEvent(event);
}
