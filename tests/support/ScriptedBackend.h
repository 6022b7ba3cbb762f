// SPDX-License-Identifier: MIT
// A backend for tests: it records every request, and replies only when the test queues them.
// Queued replies travel the real path: the request's descriptor becomes readable and
// ProcessResult runs the callbacks of the replies waiting, never past the one that ends a batch
// (no kDNSServiceFlagsMoreComing). As with the Avahi backends, that request is then retired:
// what waits behind that reply, and whatever is queued for it later, is never delivered. A
// deallocated request delivers nothing more and its ref is unknown from then on, but the record
// stays, counting its closes.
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
            std::function<void()> deliver;
        };
        std::deque<Pending> pending;
        int processed = 0;  // ProcessResult calls for this request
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
    // The newest request of that kind whose type (Browse), name (Resolve) or host (GetAddrInfo)
    // is `key`; null if none.
    Request* Find(Kind kind, const std::string& key) const;
    std::vector<Request*> FindAll(Kind kind, const std::string& key) const;
    static DNSServiceRef RefOf(Request* request) {
        return reinterpret_cast<DNSServiceRef>(request);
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
    dnssd_sock_t RefSockFD(DNSServiceRef sdRef) override;
    DNSServiceErrorType ProcessResult(DNSServiceRef sdRef) override;
    void RefDeallocate(DNSServiceRef sdRef) override;

private:
    DNSServiceErrorType Open(std::unique_ptr<Request> request, DNSServiceRef* sdRef);
    void Push(Request* request, DNSServiceFlags flags, std::function<void()> reply);
    // The record behind the ref, closed or not; the open request behind it, or null.
    Request* Record(DNSServiceRef sdRef) const;
    Request* Lookup(DNSServiceRef sdRef) const;

    std::vector<std::unique_ptr<Request>> m_requests;
    std::function<DNSServiceErrorType(const Request&)> m_openResult;
    std::function<void(Request*)> m_onOpen;
    int m_processCount = 0;
    int m_reentries = 0;
};

}  // namespace dnssd
