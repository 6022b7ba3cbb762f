// SPDX-License-Identifier: MIT
// The DNSService* calls over Avahi. Opening a request checks its arguments, makes its
// descriptor and hands it to the source; it never waits for the daemon.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dnssd/Backend.h"
#include "dnssd/avahi/Source.h"

namespace dnssd::avahi {

class AvahiBackend final : public Backend {
public:
    // How long an address lookup opened with kDNSServiceFlagsTimeout waits for its first
    // address before it ends with kDNSServiceErr_Timeout.
    static constexpr std::chrono::seconds kAddressTimeout{5};
    // At most this many instance browses are started ahead of the engine's asking; they live
    // as long as a browser, while resolves and lookups end with their answer.
    static constexpr size_t kMaxEarlyBrowses = 256;
    // At most this many requests wait, started ahead, for the engine to ask for them.
    static constexpr size_t kMaxEarlyWaiting = 2048;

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
    // With m_mutex held: takes out the early requests that `parent` started and, in turn, those
    // they started, for the caller to close and stop once the lock is released.
    std::vector<std::shared_ptr<Request>> TakeEarlyDescendantsLocked(const Request* parent);
    void CloseAndStop(std::vector<std::shared_ptr<Request>> requests);
    // With m_mutex held: whether the request is the engine's or waits, early, for its asker.
    bool TrackedLocked(const Request& request) const;
    // Avahi's thread, with the parent's lock held: an answer of `parent` shows that the engine
    // will ask for `query` next. Start it now, so that the engine's request, when it comes,
    // finds its answer waiting instead of asking the network then (and reads it in the same
    // tick). Only what the engine will ask for is started, and what it never takes up is
    // dropped with its parent's batch.
    void StartEarly(const Request& parent, Query query);
    // The early request the engine's query stands for, taken out of the waiting ones, or null.
    std::shared_ptr<Request> TakeEarly(const Query& query);
    // The engine's request: an early one adopted, or a new one.
    DNSServiceErrorType OpenOrAdopt(DNSServiceRef* sdRef, Query query, ReplyCallback callback,
                                    void* context, std::string askedHost = {});

    std::unique_ptr<Source> m_source;
    std::mutex m_mutex;
    std::unordered_map<DNSServiceRef, std::shared_ptr<Request>> m_requests;
    // Requests started ahead of their asker, by the query the asker will make, with the request
    // whose answer started them. One query may wait more than once: services on one host each
    // lead to a lookup of that host.
    struct Early {
        std::shared_ptr<Request> request;
        const Request* parent;
    };
    std::unordered_multimap<std::string, Early> m_early;
    std::unordered_map<const Request*, std::vector<std::string>> m_earlyChildren;
    // Instance browses started ahead and not closed yet, adopted or not.
    std::unordered_set<const Request*> m_earlyBrowses;
    // Caller's thread: the request whose replies ProcessResult is handing over. The engine asks
    // for a follow-up inside the callback of the answer that named it, so the early request
    // this one started is the one to take.
    const Request* m_delivering = nullptr;
};

// The backend over avahi-daemon, or null when no daemon answers on the system bus.
std::unique_ptr<Backend> ConnectToAvahiDaemon();

// A backend over a source holds a descriptor per request; a large sweep needs thousands.
void RaiseDescriptorLimit();

}  // namespace dnssd::avahi
