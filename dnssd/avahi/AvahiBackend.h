// SPDX-License-Identifier: MIT
// The DNSService* calls over Avahi. Opening a request checks its arguments, makes its
// descriptor and hands it to the source; it never waits for the daemon.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "dnssd/Backend.h"
#include "dnssd/avahi/EarlyRequests.h"
#include "dnssd/avahi/Source.h"

namespace dnssd::avahi {

class AvahiBackend final : public Backend {
public:
    // The outer bound of an address lookup opened with kDNSServiceFlagsTimeout: without an
    // address by then it ends with kDNSServiceErr_Timeout. Most end long before, with their
    // addresses, when the host denies IPv4, or at Avahi's "all for now" past the lookup's
    // window (Job::kLookupWindow); this bound holds when Avahi says nothing at all.
    static constexpr std::chrono::seconds kAddressTimeout{5};

    explicit AvahiBackend(std::unique_ptr<Source> source);
    ~AvahiBackend() override;
    AvahiBackend(const AvahiBackend&) = delete;
    AvahiBackend& operator=(const AvahiBackend&) = delete;

    const char* Name() const override { return m_source->Name(); }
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
    DNSServiceErrorType Open(DNSServiceRef* sdRef, Query query, ReplyCallback callback,
                             void* context, std::string askedHost = {});
    std::shared_ptr<Request> Find(DNSServiceRef sdRef);
    // The request's first batch has been handed over: nothing more of it is read.
    void Retire(const std::shared_ptr<Request>& request);
    // Closes and stops what `parent`'s answers started early and nobody adopted.
    void DropEarlyStartedBy(const Request& parent);
    // Avahi's thread, with the parent's lock held: an answer of `parent` shows that the engine
    // will ask for `query` next. Start it now (EarlyRequests says why); only what the engine will
    // ask for is started.
    void StartEarly(const Request& parent, Query query);
    // The engine's request: an early one adopted, or a new one.
    DNSServiceErrorType OpenOrAdopt(DNSServiceRef* sdRef, Query query, ReplyCallback callback,
                                    void* context, std::string askedHost = {});
    // The early request the engine's query stands for, ready to adopt, or null.
    std::shared_ptr<Request> TakeEarly(const Query& query);

    std::unique_ptr<Source> m_source;
    std::mutex m_mutex;
    std::unordered_map<DNSServiceRef, std::shared_ptr<Request>> m_requests;
    EarlyRequests m_early;
    // Caller's thread: the request whose replies ProcessResult is handing over.
    const Request* m_delivering = nullptr;
};

}  // namespace dnssd::avahi
