// SPDX-License-Identifier: MIT
// A backend for tests: it records every request, and replies only when the test queues them.
// Queued replies travel the real path: the request's descriptor becomes readable and
// ProcessResult runs the callbacks of the replies waiting, never past the one that ends a batch
// (no kDNSServiceFlagsMoreComing). As with the Avahi backends, that request is then retired:
// what waits behind that reply, and whatever is queued for it later, is never delivered. A
// deallocated request delivers nothing more and its ref is unknown from then on, but the record
// stays, counting its closes.
//
// Shared connections as the Avahi backends have them (dnssd/avahi/Connection.h): a request
// opened with kDNSServiceFlagsShareConnection on a connection is its subordinate, has no
// descriptor (-1) and is read through its connection, whose descriptor is readable while any
// subordinate has replies waiting. ProcessResult of the connection hands over the replies of the
// one subordinate whose oldest waiting reply was queued first: while its first batch is open, as
// far as the reply that ends it; after that, every reply waiting, kDNSServiceFlagsMoreComing set
// on each but the last (FirstBatch.h, TakeWatched). A subordinate is never retired: what is
// queued for it after its first batch (the Queue*Later calls) is delivered. LoseService makes
// the service go away.
#pragma once

#include <netinet/in.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dnssd/Backend.h"

namespace dnssd {

class ScriptedBackend final : public Backend {
public:
    enum class Kind { Browse, Resolve, GetAddrInfo };

    // A connection of DNSServiceCreateConnection. Deallocating it deallocates its subordinates.
    struct Connection {
        int fd = -1;
        int processed = 0;  // ProcessResult calls for it
        bool inCallback = false;
        bool lost = false;  // the service went away while it was open
        int closes = 0;
    };

    struct Request {
        Kind kind = Kind::Browse;
        DNSServiceFlags flags = 0;
        uint32_t interfaceIndex = 0;
        std::string name;     // Resolve: the instance name
        std::string type;     // Browse, Resolve: the service type as asked ("_http._tcp,_printer")
        std::string domain;   // Browse, Resolve
        std::string host;     // GetAddrInfo: the host name
        std::string subtype;  // Browse in dns_sd.h's subtype form: the subtype ("_printer")
        DNSServiceProtocol protocol = 0;
        void* context = nullptr;
        DNSServiceBrowseReply browseReply = nullptr;
        DNSServiceResolveReply resolveReply = nullptr;
        DNSServiceGetAddrInfoReply addrInfoReply = nullptr;
        int fd = -1;
        std::optional<int> sockFdOverride;
        struct Pending {
            DNSServiceFlags flags;
            // Runs the callback with the flags it is handed over with.
            std::function<void(DNSServiceFlags)> deliver;
            uint64_t number = 0;  // queued after every pending reply with a lower one
        };
        std::deque<Pending> pending;
        // A subordinate's connection; null for a request of its own.
        Connection* connection = nullptr;
        bool firstBatchOver = false;  // a subordinate's first batch has been handed over
        int processed = 0;            // ProcessResult calls for this request
        bool retired = false;
        int dropped = 0;  // replies queued that were never delivered (retired first)
        bool inCallback = false;
        int closes = 0;  // RefDeallocate calls; after the first the ref is unknown

        // Browse: the service type without a subtype ("_http._tcp"), as replies carry it.
        std::string ServiceType() const { return type.substr(0, type.find(',')); }
        // GetAddrInfo: whether it asks for the family (AF_INET, AF_INET6); protocol 0 asks for
        // both.
        bool AsksFor(int family) const;
    };

    // An address reply. `address` is IPv4 or IPv6 text; a link-local IPv6 address is scoped to
    // the reply's interface unless the text names a scope ("fe80::1%9"); empty delivers a reply
    // without an address. `family` forces the sockaddr's family: AF_INET6 with IPv4 text gives
    // the IPv4-mapped address; another family, a sockaddr_in that claims it.
    struct AddressReply {
        DNSServiceFlags flags = 0;
        DNSServiceErrorType error = kDNSServiceErr_NoError;
        std::string address;
        std::optional<uint32_t> interfaceIndex = {};  // the request's when not set
        int family = 0;                               // from the text when 0
        uint32_t ttl = 120;
    };

    ScriptedBackend() = default;
    ~ScriptedBackend() override;

    const char* Name() const override { return "scripted"; }

    // Opens matching the predicate fail with its code instead of opening a request.
    void SetOpenResult(std::function<DNSServiceErrorType(const Request&)> result) {
        m_openResult = std::move(result);
    }
    // Runs for every request once it is open, before its ref is handed out: replies it queues
    // make the request readable at once, as a request the Avahi backend started early and adopts
    // is when its answers are in.
    void SetOnOpen(std::function<void(Request*)> onOpen) { m_onOpen = std::move(onOpen); }

    const std::vector<std::unique_ptr<Request>>& Requests() const { return m_requests; }
    const std::vector<std::unique_ptr<Connection>>& Connections() const { return m_connections; }
    // The requests opened on `connection`, closed ones too, in the order opened.
    std::vector<Request*> Subordinates(const Connection* connection) const;
    // The newest request of that kind whose type (Browse), name (Resolve) or host (GetAddrInfo)
    // is `key`; null if none.
    Request* Find(Kind kind, const std::string& key) const;
    std::vector<Request*> FindAll(Kind kind, const std::string& key) const;
    static DNSServiceRef RefOf(Request* request) {
        return reinterpret_cast<DNSServiceRef>(request);
    }
    static DNSServiceRef RefOf(Connection* connection) {
        return reinterpret_cast<DNSServiceRef>(connection);
    }

    void QueueBrowse(Request* request, DNSServiceFlags flags, uint32_t interfaceIndex,
                     DNSServiceErrorType error, std::string name, std::string type,
                     std::string domain = "local.");
    void QueueResolve(Request* request, DNSServiceFlags flags, uint32_t interfaceIndex,
                      DNSServiceErrorType error, std::string host, uint16_t portNetworkOrder,
                      std::string txt, std::string fullName = "instance._x._tcp.local.");
    // A null address delivers a reply without one; otherwise as AddressReply says.
    void QueueAddress(Request* request, DNSServiceFlags flags, DNSServiceErrorType error,
                      const char* address, int family = 0);
    void QueueAddress(Request* request, AddressReply reply);
    // Makes RefSockFD report another value for this request (a shared or failed descriptor).
    void OverrideSockFD(Request* request, int fd) { request->sockFdOverride = fd; }

    // What changes on the network later, for a subordinate after (or behind) its first batch:
    // each is one reply standing alone (flags are set as it is handed over). An instance or type
    // appears on a browse, or goes (an enumeration's reply names the type as "_ipp" "_tcp.local.");
    // a resolve answers anew (host target, port or TXT changed); a lookup's address is added or
    // removed. The interface is the request's unless given. For a request of its own, these
    // come after its batch and are never delivered, as with the real backends.
    void QueueAddedLater(Request* browse, std::string name, std::string type,
                         std::optional<uint32_t> interfaceIndex = {},
                         std::string domain = "local.");
    void QueueRemovedLater(Request* browse, std::string name, std::string type,
                           std::optional<uint32_t> interfaceIndex = {},
                           std::string domain = "local.");
    void QueueResolveLater(Request* resolve, std::string host, uint16_t portNetworkOrder,
                           std::string txt, std::string fullName = "instance._x._tcp.local.",
                           std::optional<uint32_t> interfaceIndex = {});
    void QueueAddressAddedLater(Request* lookup, std::string address,
                                std::optional<uint32_t> interfaceIndex = {});
    void QueueAddressRemovedLater(Request* lookup, std::string address,
                                  std::optional<uint32_t> interfaceIndex = {});

    // The service goes away (the daemon stopped, the built-in stack failed): every open
    // connection's descriptor becomes readable for good and its ProcessResult returns
    // kDNSServiceErr_ServiceNotRunning without a callback; a request of its own whose first
    // batch is still open gets one error reply of that code, which ends it; and every open,
    // connections too, fails with that code until RestoreService.
    void LoseService();
    // Connections are refused as a backend that cannot share one refuses them (Unsupported).
    void RefuseConnections() { m_refuseConnections = true; }
    void RestoreService() { m_serviceLost = false; }
    bool ServiceLost() const { return m_serviceLost; }

    int ProcessCount() const { return m_processCount; }
    // ProcessResult calls that arrived while that request's own callback was still running.
    int ReentryCount() const { return m_reentries; }

    DNSServiceErrorType Browse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                               const char* regtype, const char* domain,
                               DNSServiceBrowseReply callBack, void* context) override;
    DNSServiceErrorType Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                uint32_t interfaceIndex, const char* name, const char* regtype,
                                const char* domain, DNSServiceResolveReply callBack,
                                void* context) override;
    DNSServiceErrorType GetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                    uint32_t interfaceIndex, DNSServiceProtocol protocol,
                                    const char* hostname, DNSServiceGetAddrInfoReply callBack,
                                    void* context) override;
    DNSServiceErrorType CreateConnection(DNSServiceRef* sdRef) override;
    dnssd_sock_t RefSockFD(DNSServiceRef sdRef) override;
    DNSServiceErrorType ProcessResult(DNSServiceRef sdRef) override;
    void RefDeallocate(DNSServiceRef sdRef) override;

private:
    DNSServiceErrorType Open(std::unique_ptr<Request> request, DNSServiceRef* sdRef);
    void Push(Request* request, DNSServiceFlags flags, std::function<void(DNSServiceFlags)> reply);
    void QueueBrowseLater(Request* browse, bool added, std::string name, std::string type,
                          std::optional<uint32_t> interfaceIndex, std::string domain);
    void QueueAddressLater(Request* lookup, bool added, std::string address,
                           std::optional<uint32_t> interfaceIndex);
    // The record behind the ref, closed or not; the open request behind it, or null.
    Request* Record(DNSServiceRef sdRef) const;
    Request* Lookup(DNSServiceRef sdRef) const;
    // The open connection behind the ref, or null.
    Connection* LookupConnection(DNSServiceRef sdRef) const;
    // Its descriptor readable exactly while a subordinate has replies waiting, or it is lost.
    void UpdateReadable(Connection* connection);
    DNSServiceErrorType ProcessConnection(Connection* connection);
    // Runs the callbacks of what is handed over; the request may be deallocated by them.
    void Hand(Request* request, std::deque<Request::Pending>& ready, Connection* connection);

    bool m_refuseConnections = false;
    std::vector<std::unique_ptr<Request>> m_requests;
    std::vector<std::unique_ptr<Connection>> m_connections;
    uint64_t m_queued = 0;
    bool m_serviceLost = false;
    std::function<DNSServiceErrorType(const Request&)> m_openResult;
    std::function<void(Request*)> m_onOpen;
    int m_processCount = 0;
    int m_reentries = 0;
};

}  // namespace dnssd
