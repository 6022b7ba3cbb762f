// SPDX-License-Identifier: MIT
// The request registry, the start of discovery and the poll tick.
#include <vector>

#include "discovery/DiscoveryEngine.h"
#include "discovery/ReplyText.h"
#include "dnssd/Backend.h"
#include "platform/Winsock.h"

CDiscoveryEngine::CDiscoveryEngine(IDiscoveryView& view) : m_view(view) {}

CDiscoveryEngine::~CDiscoveryEngine() = default;

void CDiscoveryEngine::StartBrowsing() {
    HeapSetInformation();

    dnssd::Backend* backend = dnssd::CurrentBackend();
    m_record->service = backend ? backend->Name() : "";
    m_record->started = QDateTime::currentDateTimeUtc();
    m_record->families.ipv6 = m_askIpv6;
    // Hosts are looked up before the engine asks, as soon as a resolve names them: for both
    // families from the first when both will be asked for.
    if (backend) backend->ExpectLookups(LookupFamilies());

    // Requests that stay open share one connection: one descriptor, however big the network.
    m_watchRefused = false;
    if (m_askWatch && backend && !m_connection) {
        DNSServiceRef connection = nullptr;
        if (DNSServiceCreateConnection(&connection) == kDNSServiceErr_NoError) {
            m_connection = connection;
        } else {
            m_watchRefused = true;
        }
    }

    DNSServiceRef request = nullptr;
    const DNSServiceFlags share = Share(request);
    const DNSServiceErrorType error =
        DNSServiceBrowse(&request, share, kDNSServiceInterfaceIndexAny, "_services._dns-sd._udp",
                         "", BrowseTypesCallback, this);
    m_record->startFailed = error != kDNSServiceErr_NoError;
    if (m_record->startFailed) CloseEverything();
    if (error == kDNSServiceErr_NoError) {
        m_view.SetStatus(QStringLiteral("Browsing for service types using _services._dns-sd._udp"));
        RegisterRequest(request);
        m_view.SetPollTimer(kPollTimer, kPollPeriodMs);
        for (const std::string& type : m_askedTypes) AddServiceType(type, true);
    } else {
        Alert(discovery::Format("Error starting discovery: %d", {QString::number(error)}));
    }
}

void CDiscoveryEngine::BrowseAgain() {
    // A callback's alert runs a nested loop, and the library is still inside that callback's
    // request, which is about to be closed: start over once the dispatch has returned.
    if (m_dispatching) {
        m_browseAgainPending = true;
        return;
    }
    m_browseAgainPending = false;
    m_view.KillPollTimer(kPollTimer);
    CloseEverything();
    m_seenTypes.clear();
    m_lostTicks.reset();
    m_watchedBefore.reset();
    const bool startFailed = m_record->startFailed;
    // A sweep cut short is no measure of the network: the next is compared with the last done.
    if (m_record->done) m_previous = m_record;
    if (m_askWatch && m_previous)
        m_watchedBefore = std::make_unique<discovery::SweepComparer>(*m_previous);
    m_view.ClearTree(m_previous);
    m_record = std::make_shared<discovery::SweepRecord>();
    m_view.SetStatus(QString());
    // The start may have failed because no DNS-SD service answered; one may answer now.
    if (startFailed) dnssd::Choose();
    StartBrowsing();
}

bool CDiscoveryEngine::BrowseType(const std::string& name) {
    if (m_record->startFailed || m_seenTypes.count(name)) return false;
    const bool wasDone = m_record->done.has_value();
    AddServiceType(name, true);
    // Watched, it is followed as anything else that comes.
    if (wasDone && !m_connection && !m_requestSockets.empty()) {
        // Not done any more: the new type's requests are read as the sweep's were.
        m_record->done.reset();
        m_view.SetPollTimer(kPollTimer, kPollPeriodMs);
    }
    return true;
}

void CDiscoveryEngine::RegisterRequest(DNSServiceRef request, std::optional<RequestItem> item) {
    m_sweepRequests.insert_or_assign(request, true);
    m_requestSockets.insert_or_assign(request, DNSServiceRefSockFD(request));
    if (item && item->item) m_requestItems.insert_or_assign(request, *item);
}

DNSServiceFlags CDiscoveryEngine::Share(DNSServiceRef& request) const {
    request = m_connection;
    return m_connection ? DNSServiceFlags{kDNSServiceFlagsShareConnection} : DNSServiceFlags{0};
}

void CDiscoveryEngine::CloseRequest(DNSServiceRef request) {
    DNSServiceRefDeallocate(request);
    m_sweepRequests.erase(request);
    m_requestSockets.erase(request);
    if (const RequestItem* item = m_requestItems.find(request)) {
        m_lastIpv4Rows.erase(item->item);
        m_requestItems.erase(request);
    }
}

void CDiscoveryEngine::CloseEverything() {
    // Closed, no reply of the old sweep can reach the new one: their refs are gone, and a new
    // request may even reuse one. Closing the shared connection closes what shares it.
    if (m_connection) {
        DNSServiceRefDeallocate(m_connection);
        m_connection = nullptr;
    } else {
        for (const auto& [request, unused] : m_sweepRequests) DNSServiceRefDeallocate(request);
    }
    m_sweepRequests.clear();
    m_requestSockets.clear();
    m_requestItems.clear();
    m_lastIpv4Rows.clear();
    m_instanceItems.clear();
    m_pendingNew.clear();
    m_goneServices.clear();
    m_forgottenPlaces.clear();
    m_counts = {};
    m_watchStatus.clear();
}

void CDiscoveryEngine::Progress(const QString& text) {
    if (!(m_connection && m_record->done)) m_view.SetStatus(text);
}

void CDiscoveryEngine::RetireRequest(DNSServiceRef request, DNSServiceFlags flags) {
    if (flags & kDNSServiceFlagsMoreComing) return;
    if (!m_requestSockets.erase(request)) return;
    if (const RequestItem* item = m_requestItems.find(request)) {
        // What the request was reading for has all it will get.
        using Kind = discovery::RowRef::Kind;
        const discovery::RowRef row = item->row;
        auto& type = m_record->types[size_t(row.type)];
        if (row.kind == Kind::Type) {
            type.browseEnded = true;
        } else if (row.kind == Kind::Instance) {
            type.instances[size_t(row.instance)].resolve = discovery::ResolveState::Ended;
        } else if (row.kind == Kind::HostName) {
            type.instances[size_t(row.instance)].resolved[size_t(row.resolved)].lookup =
                discovery::LookupState::Ended;
        }
        const HTREEITEM ended = item->item;
        // A watched request reads on: its later replies go where its first batch went.
        if (!m_connection) m_requestItems.erase(request);
        m_view.RowEnded(ended);
        if (m_connection) CheckNewService(row);
    }
    m_view.RepaintTree();
}

void CDiscoveryEngine::OnTimer(UINT_PTR) {
    // A callback's alert runs a nested message loop in which ticks keep arriving. Such a tick
    // is skipped: it would re-enter the library for the request still being handled, could
    // retire entries the outer walk is about to visit, and would stack further alerts. Polling
    // resumes with the first tick after the alert is dismissed.
    if (m_dispatching) return;
    if (m_lostTicks) return LostTick();
    if (m_connection) return WatchTick();

    int dispatched = 0;
    while (!m_requestSockets.empty()) {
        winsock::fd_set readSet;
        for (const auto& [request, socket] : m_requestSockets) {
            if (readSet.fd_count == winsock::kFdSetSize) break;
            winsock::FdSetAdd(socket, &readSet);
        }
        const winsock::timeval wait{0, 1000};
        if (winsock::select(0, &readSet, nullptr, nullptr, &wait) <= 0) return;

        // The entries readable now, in registry order. Callbacks may register new entries
        // (polled from the next pass on) and retire their own, so each is looked up again
        // before it is dispatched.
        std::vector<DNSServiceRef> ready;
        for (const auto& [request, socket] : m_requestSockets) {
            if (winsock::WSAFDIsSet(socket, &readSet)) ready.push_back(request);
        }
        for (DNSServiceRef request : ready) {
            const int* socket = m_requestSockets.find(request);
            if (!socket || !winsock::WSAFDIsSet(*socket, &readSet)) continue;
            m_dispatching = true;
            DNSServiceProcessResult(request);
            m_dispatching = false;
            if (m_browseAgainPending) return BrowseAgain();
            if (++dispatched >= kMaxDispatchesPerTick) return;
        }
    }

    Done();
}

void CDiscoveryEngine::Done() {
    const QString done = QStringLiteral("Done browsing");
    m_view.SetStatus(done);
    if (!m_connection) m_view.KillPollTimer(kPollTimer);
    m_record->done = QDateTime::currentDateTimeUtc();
    m_view.SweepDone(m_record, done);
    if (m_connection) {
        // Marks from now on also say what changed since this moment.
        m_view.WatchStarted(m_record, std::make_shared<const discovery::SweepRecord>(*m_record));
    } else if (m_watchRefused) {
        m_view.SetStatus(
            discovery::Format("Done browsing. Not watching: %s cannot keep requests open",
                              {QString::fromStdString(m_record->service)}));
    }
}
