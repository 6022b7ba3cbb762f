// SPDX-License-Identifier: MIT
// The discovery engine: the cascade of DNS-SD requests (service types, their instances, each
// instance's resolve, each host's IPv4 addresses), the registry of open requests, the poll tick
// that reads their replies, and the record of what the sweep found. It shows the sweep only
// through its view, so it runs in the main dialog, headless, or in a test alike.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "discovery/DiscoveryView.h"
#include "discovery/RequestMap.h"
#include "discovery/SweepComparison.h"
#include "discovery/SweepEvent.h"
#include "discovery/SweepRecord.h"
#include "dnssd/DnsSd.h"

// What a request's answers go under: the row the engine added for it, and what that row shows.
struct RequestItem {
    HTREEITEM item = nullptr;
    discovery::RowRef row;

    friend bool operator==(const RequestItem&, const RequestItem&) = default;
};

class CDiscoveryEngine {
public:
    static constexpr UINT_PTR kPollTimer = 1001;
    static constexpr UINT kPollPeriodMs = 250;
    // A tick ends once it has dispatched this many requests; the rest wait for the next.
    static constexpr int kMaxDispatchesPerTick = 11;
    // While watching, the services that went stay under their types, the latest this many: past
    // it the one that went first is forgotten, so that a network that keeps changing does not
    // grow the tree and the record without end.
    static constexpr size_t kGoneServicesKept = 1000;

    explicit CDiscoveryEngine(IDiscoveryView& view);
    // The registries drop their entries; open requests are left to the end of the process.
    ~CDiscoveryEngine();
    CDiscoveryEngine(const CDiscoveryEngine&) = delete;
    CDiscoveryEngine& operator=(const CDiscoveryEngine&) = delete;

    // Opens the service-type enumeration and starts the poll timer, or shows why it could not.
    void StartBrowsing();
    // The poll tick: reads the replies waiting, at most kMaxDispatchesPerTick of them; says
    // "Done browsing" and stops the timer once no request is left.
    void OnTimer(UINT_PTR nIDEvent);
    // Closes every request of the sweep so far, empties the tree, the registry and the record,
    // and starts discovery anew; the new sweep is compared with the last one done. After a start
    // that failed, the DNS-SD service is chosen again first. Asked for inside a reply callback
    // (under its alert), it happens once that returns.
    void BrowseAgain();

    // What every sweep from the next one on asks beyond the network's own list: the IPv6
    // addresses of each host too, and these service types (names as AskedType gives them),
    // browsed from the start as if the network listed them.
    void AskIpv6(bool ipv6) { m_askIpv6 = ipv6; }
    void AskTypes(std::vector<std::string> types) { m_askedTypes = std::move(types); }
    // Browses one more service type in this sweep, as if the network had just listed it; one it
    // shows already is not browsed again. A sweep that was done goes on until it is done again.
    // Returns whether the type was new to this sweep.
    bool BrowseType(const std::string& name);

    // Whether sweeps from the next one on keep following the network once done: types and
    // services that come are added, services that go are kept and marked gone, changes are
    // shown, and the view hears of each (ServiceEvent). Every request then shares one
    // connection to the DNS-SD service, read on the same tick, so a network of any size is
    // followed with one descriptor; a service that cannot share one is swept without watching.
    void AskToWatch(bool watch) { m_askWatch = watch; }
    // Whether this sweep follows the network: it asked to and the service could.
    bool Watching() const { return m_connection != nullptr; }
    // Stops following the network: every request is closed and the rows stay as they are. A
    // sweep not yet done is begun anew without watching.
    void StopWatching();
    // What watching has seen since the sweep was done.
    struct WatchCounts {
        int added = 0;
        int gone = 0;
        int changed = 0;
    };
    WatchCounts Counts() const { return m_counts; }

    // Adds a request to the registry, or registers it again: its descriptor is read anew. Without
    // an item (the enumeration) its replies have nowhere to go.
    void RegisterRequest(DNSServiceRef request, std::optional<RequestItem> item = std::nullopt);

    // The open requests: their descriptors and tree nodes in registration order, and the service
    // types seen so far. While watching, the descriptors are those of requests whose first batch
    // has not ended, and the nodes those of every request open.
    const RequestMap<DNSServiceRef, int>& RequestSockets() const { return m_requestSockets; }
    const RequestMap<DNSServiceRef, RequestItem>& RequestItems() const { return m_requestItems; }
    const std::unordered_set<std::string>& SeenTypes() const { return m_seenTypes; }

    // What the sweep found so far.
    const discovery::SweepRecord& Record() const { return *m_record; }
    // The same record, to keep: once done it never changes unless watched, and browsing again
    // starts a new one.
    std::shared_ptr<const discovery::SweepRecord> SharedRecord() const { return m_record; }
    // The last sweep before this one that reached "Done browsing", to compare this one with;
    // none before the first such sweep.
    std::shared_ptr<const discovery::SweepRecord> PreviousSweep() const { return m_previous; }

    // The reply callbacks, as the DNS-SD library calls them; the context is the engine.
    static void BrowseTypesCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                    uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                    const char* serviceName, const char* regtype,
                                    const char* replyDomain, void* context);
    static void BrowseInstancesCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                        uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                        const char* serviceName, const char* regtype,
                                        const char* replyDomain, void* context);
    static void ResolveCallback(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                DNSServiceErrorType errorCode, const char* fullname,
                                const char* hosttarget, uint16_t port, uint16_t txtLen,
                                const unsigned char* txtRecord, void* context);
    static void GetAddrInfoCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                    uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                    const char* hostname, const sockaddr* address, uint32_t ttl,
                                    void* context);

private:
    IDiscoveryView& m_view;

    RequestMap<DNSServiceRef, int> m_requestSockets;
    RequestMap<DNSServiceRef, RequestItem> m_requestItems;
    std::unordered_set<std::string> m_seenTypes;
    // Every request the sweep opened, retired ones too, in opening order: what browsing again
    // closes. The value is unused.
    RequestMap<DNSServiceRef, bool> m_sweepRequests;

    std::shared_ptr<discovery::SweepRecord> m_record = std::make_shared<discovery::SweepRecord>();
    std::shared_ptr<const discovery::SweepRecord> m_previous;
    // Watched, the previous sweep by service: what was there keeps when it was first seen.
    std::unique_ptr<const discovery::SweepComparer> m_watchedBefore;

    bool m_askIpv6 = false;
    std::vector<std::string> m_askedTypes;
    // Under each host name shown, the last IPv4 address row: the next one goes after it, before
    // the IPv6 ones.
    std::unordered_map<HTREEITEM, HTREEITEM> m_lastIpv4Rows;

    // Watching: the connection every request shares, what has happened since the sweep was
    // done, the row of each instance, and the services that came since and are not yet resolved
    // and looked up (by type and instance index).
    bool m_askWatch = false;
    DNSServiceRef m_connection = nullptr;
    WatchCounts m_counts;
    std::map<std::pair<int, int>, HTREEITEM> m_instanceItems;
    std::set<std::pair<int, int>> m_pendingNew;
    // The services that went and are still shown, in the order they went; and by type, the
    // places in the record of those forgotten since, which services that come take again.
    std::deque<std::pair<int, int>> m_goneServices;
    std::map<int, std::vector<int>> m_forgottenPlaces;
    QString m_watchStatus;
    // The DNS-SD service stopped answering while watched: ticks since, until it is asked again.
    std::optional<int> m_lostTicks;
    // Watching was asked for and the service cannot share a connection.
    bool m_watchRefused = false;

    // True while a reply callback runs inside a tick; see OnTimer.
    bool m_dispatching = false;
    // Browsing again was asked for while a callback ran: it happens once the callback returns.
    bool m_browseAgainPending = false;

    void RetireRequest(DNSServiceRef request, DNSServiceFlags flags);
    void Done();
    // Where a new request goes: with a connection to share, that connection and the flag.
    DNSServiceFlags Share(DNSServiceRef& request) const;
    void CloseRequest(DNSServiceRef request);
    void CloseEverything();

    // Watching: a tick reads the shared connection; the replies after a request's first batch
    // are what changed.
    void WatchTick();
    void LostTick();
    void ShowWatchStatus();
    void ServiceLost();
    // A reply that came after its request's first batch ended: news while watching.
    bool Later(DNSServiceRef request) const {
        return m_connection && !m_requestSockets.contains(request);
    }
    // A step of the sweep, on the status line until it is done; watching says what it sees.
    void Progress(const QString& text);
    void LaterInstance(DNSServiceRef request, DNSServiceFlags flags, uint32_t interfaceIndex,
                       const char* serviceName, const char* type, const char* domain);
    void LaterResolve(DNSServiceRef request, uint32_t interfaceIndex, const char* hostTarget,
                      uint16_t port, uint16_t txtLength, const unsigned char* txtRecord);
    void LaterAddress(DNSServiceRef request, DNSServiceFlags flags, const sockaddr* address);
    // The instance at `service` went: its requests close and its rows stay, marked gone.
    void Went(std::pair<int, int> service);
    // The instance at `service`, gone longest of those shown, is forgotten: its rows go and its
    // place in the record is left for one that comes.
    void Forget(std::pair<int, int> service);
    // The instance at `service`, gone, is back: it is resolved and looked up anew.
    void CameBack(std::pair<int, int> service);
    // Opens the resolve of the instance at `service`, shown by `item`.
    void OpenResolve(std::pair<int, int> service, HTREEITEM item);
    // The families every address lookup of this sweep asks for.
    DNSServiceProtocol LookupFamilies() const;
    // Opens the address lookup of an answer, shown by `hostItem`.
    void OpenLookup(const discovery::RowRef& answer, HTREEITEM hostItem);
    // A request whose first batch ended belonged to a service that came: once none of its
    // requests has a first batch open, it is announced.
    void CheckNewService(const discovery::RowRef& row);
    void Changed(std::pair<int, int> service, const discovery::Instance& before);
    void Announce(discovery::SweepEvent::Kind kind, std::pair<int, int> service,
                  std::optional<discovery::Instance> before = std::nullopt);
    // The row under which a reply's answers go, and what it stands for; none after the "???"
    // alert when the reply's request has none.
    std::optional<RequestItem> ParentRow(DNSServiceRef request);
    discovery::Instance& InstanceAt(const discovery::RowRef& row);
    discovery::Resolved& ResolvedAt(const discovery::RowRef& row);
    // The last step of opening a follow-up request: registered under `item` when `error` says it
    // opened, else the alert `failure`. Returns whether it opened.
    bool Adopt(DNSServiceErrorType error, DNSServiceRef request, const RequestItem& item,
               const QString& failure);
    // Adds the row that shows `row` of the record, which holds it already.
    RequestItem AddRow(HTREEITEM parent, HTREEITEM position, const discovery::RowRef& row);
    void Alert(const QString& text);

    // Shows a type, unless shown already, and browses it; `asked` when the user asked for it.
    void AddServiceType(const std::string& typeName, bool asked);
    void AddInstance(DNSServiceRef request, uint32_t interfaceIndex, const char* serviceName,
                     const char* type, const char* domain);
    void AddResolvedDetails(DNSServiceRef request, uint32_t interfaceIndex, const char* hostTarget,
                            uint16_t port, uint16_t txtLength, const unsigned char* txtRecord);
    void AddAddress(DNSServiceRef request, const sockaddr* address);
};
