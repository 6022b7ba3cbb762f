// SPDX-License-Identifier: MIT
// The discovery engine: the cascade of DNS-SD requests (service types, their instances, each
// instance's resolve, each host's IPv4 addresses), the registry of open requests, the poll tick
// that reads their replies, and the record of what the sweep found. It shows the sweep only
// through its view, so it runs in the main dialog, headless, or in a test alike.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "discovery/DiscoveryView.h"
#include "discovery/RequestMap.h"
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

    // Adds a request to the registry, or registers it again: its descriptor is read anew. Without
    // an item (the enumeration) its replies have nowhere to go.
    void RegisterRequest(DNSServiceRef request, std::optional<RequestItem> item = std::nullopt);

    // The open requests: their descriptors and tree nodes in registration order, and the service
    // types seen so far.
    const RequestMap<DNSServiceRef, int>& RequestSockets() const { return m_requestSockets; }
    const RequestMap<DNSServiceRef, RequestItem>& RequestItems() const { return m_requestItems; }
    const std::unordered_set<std::string>& SeenTypes() const { return m_seenTypes; }

    // What the sweep found so far.
    const discovery::SweepRecord& Record() const { return *m_record; }
    // The same record, to keep: once done it never changes, and browsing again starts a new one.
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

    bool m_askIpv6 = false;
    std::vector<std::string> m_askedTypes;
    // Under each host name shown, the last IPv4 address row: the next one goes after it, before
    // the IPv6 ones.
    std::unordered_map<HTREEITEM, HTREEITEM> m_lastIpv4Rows;

    // True while a reply callback runs inside a tick; see OnTimer.
    bool m_dispatching = false;
    // Browsing again was asked for while a callback ran: it happens once the callback returns.
    bool m_browseAgainPending = false;

    void RetireRequest(DNSServiceRef request, DNSServiceFlags flags);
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
