// SPDX-License-Identifier: MIT
// The DNSService* calls over Avahi. Opening a request checks its arguments, makes its
// descriptor and hands it to the source; it never waits for the daemon.
//
// Requests opened on their own (no kDNSServiceFlagsShareConnection) are read until their first
// batch is handed over and then retired: their Avahi objects are freed. Subordinates of a
// connection (DNSServiceCreateConnection) share its one descriptor (Connection.h) and are
// watched: after their first batch their objects live on and what changes on the network
// becomes later replies (Request.h), until the subordinate or its connection is deallocated.
// When the service goes away every connection's descriptor becomes readable and its
// ProcessResult says kDNSServiceErr_ServiceNotRunning, from the moment Avahi's thread hears of
// it (avahi-daemon leaving the bus is heard at once).
//
// The locks of this backend. The caller's thread and Avahi's thread share five kinds of state,
// each under a mutex of its own:
//   AvahiBackend::m_mutex          the open requests and connections by ref
//   EarlyRequests::m_mutex         the requests started early, waiting to be adopted
//   Request::m_mutex               one request's queue of replies, batch and sightings
//   Connection::m_mutex            one connection's subordinates with replies waiting
//   WorkerSource::m_commandsMutex  the commands posted to Avahi's thread, and who is told when
//                                  the service is lost
// They never nest: none is taken while another is held. Each unit lets go of its own before it
// calls another (or a reply callback), and where it needs another's state under its lock it reads
// an atomic flag of the request (Closed, Retired, Ended, Watched) instead of taking the request's
// lock. A request tells its connection that it has replies waiting only once it has let go of its
// own lock (Request::Wake).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "dnssd/Backend.h"
#include "dnssd/avahi/Connection.h"
#include "dnssd/avahi/EarlyRequests.h"
#include "dnssd/avahi/Source.h"

namespace dnssd::avahi {

class AvahiBackend final : public Backend {
public:
    // The outer bound of an address lookup opened with kDNSServiceFlagsTimeout: without an
    // address by then it ends with kDNSServiceErr_Timeout. Most end long before, once each
    // family asked for has settled: its addresses are in, the host denies having it, or Avahi
    // said "all for now" past the lookup's window (Job::kLookupWindow); this bound holds when
    // Avahi says nothing at all. Protocol 0 asks for both families, as in dns_sd.h.
    static constexpr std::chrono::seconds kAddressTimeout{5};

    explicit AvahiBackend(std::unique_ptr<Source> source);
    ~AvahiBackend() override;
    AvahiBackend(const AvahiBackend&) = delete;
    AvahiBackend& operator=(const AvahiBackend&) = delete;

    const char* Name() const override { return m_source->Name(); }
    DNSServiceErrorType CreateConnection(DNSServiceRef* sdRef) override;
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
    // `flags` say whether the request is a subordinate of the connection *sdRef holds.
    DNSServiceErrorType Open(DNSServiceRef* sdRef, DNSServiceFlags flags, Query query,
                             ReplyCallback callback, void* context, std::string askedHost = {});
    // The engine's request: an early one adopted, or a new one.
    DNSServiceErrorType OpenOrAdopt(DNSServiceRef* sdRef, DNSServiceFlags flags, Query query,
                                    ReplyCallback callback, void* context,
                                    std::string askedHost = {});
    // The connection a shared open names in *sdRef, or the error the open fails with; null and
    // no error for an open of its own.
    DNSServiceErrorType ConnectionFor(const DNSServiceRef* sdRef, DNSServiceFlags flags,
                                      std::shared_ptr<Connection>& connection);
    void Register(const std::shared_ptr<Request>& request);
    std::shared_ptr<Request> Find(DNSServiceRef sdRef);
    std::shared_ptr<Connection> FindConnection(DNSServiceRef sdRef);
    // One subordinate's replies (Connection.h).
    DNSServiceErrorType ProcessConnection(const std::shared_ptr<Connection>& connection);
    // The request's first batch has been handed over: nothing more of it is read.
    void Retire(const std::shared_ptr<Request>& request);
    // The request is deallocated: it, and what it started, go.
    void Drop(const std::shared_ptr<Request>& request);
    // Avahi's thread: the service is gone.
    void LoseConnections();

    std::unique_ptr<Source> m_source;
    std::mutex m_mutex;
    std::unordered_map<DNSServiceRef, std::shared_ptr<Request>> m_requests;
    std::unordered_map<DNSServiceRef, std::shared_ptr<Connection>> m_connections;
    EarlyRequests m_earlyRequests;
    // Caller's thread: the request whose replies ProcessResult is handing over.
    const Request* m_delivering = nullptr;
};

}  // namespace dnssd::avahi
