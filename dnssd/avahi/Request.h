// SPDX-License-Identifier: MIT
// One open DNS-SD request: its queue of replies, how it wakes its reader, and the rules that turn
// Avahi's events into dns_sd.h replies. The event side is called on the thread that runs Avahi;
// the descriptor side (Deliver, Close) on the caller's thread. Events arrive in the terms shared
// by the Avahi client library and the built-in stack, so both can feed the same requests.
//
// A request opened on its own has a descriptor of its own and is read until its first batch is
// handed over. A subordinate of a shared connection (Connection.h) has none: its connection is
// told when its queue fills, and it is watched: after its first batch it goes on turning the
// network's changes into replies until it is closed. What it holds then is what the network
// holds now (the names and addresses it has reported and not seen go, a resolve's latest
// answer), plus the replies its reader has not taken yet.
#pragma once

#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/strlst.h>
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dnssd/DnsSd.h"
#include "dnssd/avahi/AvahiToDnsSd.h"
#include "dnssd/avahi/Batch.h"
#include "dnssd/avahi/Sightings.h"

namespace dnssd::avahi {

class Connection;

enum class RequestKind { ServiceTypes, Services, Resolve, Addresses };

// Both address families, as dns_sd.h's protocol bits.
constexpr DNSServiceProtocol kBothFamilies = kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6;

// What to ask Avahi, already in Avahi's terms (no root dots; empty domain = default domain).
// Two equal ones are the same request, as the engine asks for it.
struct QueryKey {
    RequestKind kind = RequestKind::Services;
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    std::string name;
    std::string type;
    std::string domain;
    std::string host;
    // Addresses: the families asked for.
    DNSServiceProtocol families = kDNSServiceProtocol_IPv4;

    bool operator==(const QueryKey&) const = default;
};

struct Query : QueryKey {
    // When the caller stops waiting for its first answer, if it set a time.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Whether Avahi can be asked `query`: names it reads, a service type for a browse or resolve, an
// instance name of one label, a host name. No other request is opened or started.
bool AvahiTakes(const QueryKey& query);

struct ResolveFields {
    std::string fullName;
    std::string hostTarget;
    uint16_t portNetworkOrder = 0;
    std::vector<unsigned char> txt;

    bool operator==(const ResolveFields&) const = default;
};

// An address as dns_sd.h delivers it: a sockaddr_in, or a sockaddr_in6 whose scope is the
// interface for a link-local address.
struct AddressFields {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    uint32_t ttl = 0;

    const sockaddr* Address() const {
        return v6.sin6_family == AF_INET6 ? reinterpret_cast<const sockaddr*>(&v6)
                                          : reinterpret_cast<const sockaddr*>(&v4);
    }
};

struct Reply {
    DNSServiceFlags flags = 0;
    uint32_t interfaceIndex = 0;
    DNSServiceErrorType error = kDNSServiceErr_NoError;
    std::variant<std::monostate, BrowseNames, ResolveFields, AddressFields> fields;
    // Set as it is queued: replies queued later, to any request, have higher numbers.
    uint64_t number = 0;
    // A watched request's answer: the early request it started, which nobody will ask for once
    // the answer is handed over.
    std::optional<QueryKey> startedEarly = std::nullopt;
};

using ReplyCallback =
    std::variant<DNSServiceBrowseReply, DNSServiceResolveReply, DNSServiceGetAddrInfoReply>;

class Request : public std::enable_shared_from_this<Request> {
public:
    // Avahi reports no TTL to its clients; this is the usual one of mDNS address records.
    static constexpr uint32_t kAddressTtl = 120;

    // A request of its own, with a descriptor; null when none could be made.
    static std::shared_ptr<Request> Create(Query query, ReplyCallback callback, void* context,
                                           std::string askedHost = {});
    // A subordinate of `connection`: no descriptor, and watched.
    static std::shared_ptr<Request> CreateSubordinate(Query query, ReplyCallback callback,
                                                      void* context, std::string askedHost,
                                                      std::shared_ptr<Connection> connection);
    // A request started early, before anyone asked for it: it has no callback and no way to wake
    // a reader until Adopt. `watched` when the request whose answer started it is.
    static std::shared_ptr<Request> CreateEarly(Query query, bool watched = false);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    const Query& query() const { return m_query; }
    DNSServiceRef Ref() { return reinterpret_cast<DNSServiceRef>(this); }
    // Its own descriptor; -1 for a subordinate, and for an early one until it is adopted.
    int Fd() const;
    // Whether it goes on reading after its first batch. Fixed when it is made.
    bool Watched() const { return m_watched; }
    // Whether it is a subordinate of `connection`. Takes no lock.
    bool SubordinateOf(const Connection* connection) const {
        return connection && m_subordinateOf == connection;
    }
    // A subordinate's connection, until it is closed.
    std::shared_ptr<Connection> ReaderConnection() const;

    // Caller's thread, for a request of its own. Runs the callback for the replies waiting now,
    // never past the one that ends the first batch. True when that one was handed over: the
    // request is then retired, takes no further event and its descriptor stays quiet, since its
    // reader has stopped reading (a sweep reads one batch per request).
    bool Deliver();
    // Caller's thread, for a subordinate its connection chose (Connection::TakeNext): runs the
    // callback for what it has waiting (TakeWatched), and tells the connection again if more
    // waits behind its first batch. Null when nothing was handed over; else the early requests
    // that the replies handed over had started.
    std::optional<std::vector<QueryKey>> DeliverWatched();
    bool Retired() const { return m_retired; }
    // Caller's thread. No reply is queued or delivered after this; the descriptor is closed.
    void Close();
    // Any thread, without taking its lock: it takes no further event, and so starts nothing;
    // Close() does the rest.
    void StopTakingEvents() { m_closed = true; }
    bool Closed() const { return m_closed; }
    // Caller's thread, before the request's ref is handed out: a request that was started
    // before anyone asked for it takes the asker's callback, context, host name as asked and
    // deadline (the asker's clock starts when it asks), and a descriptor of its own or its
    // asker's connection. False when no descriptor could be made: it is not adopted.
    bool Adopt(ReplyCallback callback, void* context, std::string askedHost = {},
               std::optional<std::chrono::steady_clock::time_point> deadline = {},
               std::shared_ptr<Connection> connection = nullptr);
    // When the caller stops waiting for its first answer, if it set a time.
    std::optional<std::chrono::steady_clock::time_point> Deadline() const;
    // Whether it was started early, before its asker asked, and is not adopted yet.
    bool Early() const { return m_early; }

    // Set before the request starts: told, on Avahi's thread, of the request its reader will
    // open for each new answer (a type's instance browse, an instance's resolve, a host's
    // address lookup), before that answer is queued; it gives the key of the request it started,
    // if it started one. Runs without this request's lock.
    using FollowUp = std::function<std::optional<QueryKey>(const Request& parent, Query next)>;
    void SetFollowUp(FollowUp followUp) { m_followUp = std::move(followUp); }
    // Set before an enumeration starts: the domain it browses, by name (the default domain
    // resolved). Types that Avahi reports in any other domain are not this domain's.
    void SetEnumeratedDomain(std::string domain) { m_enumeratedDomain = std::move(domain); }

    // Avahi's thread.
    void OnServiceType(AvahiIfIndex interface, AvahiProtocol protocol, bool added, const char* type,
                       const char* domain);
    void OnService(AvahiIfIndex interface, AvahiProtocol protocol, bool added, const char* name,
                   const char* type, const char* domain);
    // A watched resolve reports an answer again only when it differs from the last (its host
    // target, port, TXT record or interface changed).
    void OnResolved(AvahiIfIndex interface, const char* name, const char* type, const char* domain,
                    const char* host, uint16_t port, const AvahiStringList* txt,
                    TxtListOrder txtOrder);
    // An A record's data (4 bytes) or an AAAA record's (16); a lookup takes those of the
    // families it asked for.
    void OnAddressRecord(AvahiIfIndex interface, AvahiProtocol protocol, bool added,
                         const void* rdata, size_t size);
    // A lookup's families: those it asked for, and those it has an address of.
    DNSServiceProtocol Families() const { return m_query.families; }
    DNSServiceProtocol AnsweredFamilies() const;
    // Avahi has said "all for now": a browse's batch can end; a lookup's families have all had
    // their chance to be answered.
    void OnAllForNow();
    // A lookup: these families have had their chance to be answered.
    void OnAllForNow(DNSServiceProtocol families);
    // A lookup: the cache had what it holds of `family`.
    void OnCacheExhausted(DNSServiceProtocol family = kDNSServiceProtocol_IPv4);
    // A lookup: its host says it has no address of these families (an NSEC record, RFC 6762,
    // section 6.1). A family it has an address of is not denied.
    void OnFamiliesDenied(DNSServiceProtocol families);
    // Ends the request with one error reply unless its batch is already over. A watched request
    // whose batch is over gets the error reply as its last, unless the service is gone
    // (kDNSServiceErr_ServiceNotRunning), which its connection reports. Also runs on the
    // caller's thread, for a request started once Avahi's thread has stopped (WorkerSource).
    void OnFailure(DNSServiceErrorType error);
    // The caller's kDNSServiceFlagsTimeout deadline has passed.
    void OnDeadline();
    // Whether the reply that ends its first batch has been released: it is waiting, or was
    // handed over. Takes no lock.
    bool Ended() const { return m_ended; }
    // Whether its batch ended with an error reply (the service did not answer, it went away).
    bool Failed() const;

private:
    // Tells the reader's connection, once the lock is let go of, that the request has become
    // ready. Declared before the lock it follows.
    struct Wake {
        Wake() = default;
        Wake(const Wake&) = delete;
        Wake& operator=(const Wake&) = delete;
        ~Wake();

        std::shared_ptr<Connection> connection;
        std::shared_ptr<Request> request;
        uint64_t oldest = 0;
    };

    Request(Query query, ReplyCallback callback, void* context, std::string askedHost, bool early,
            bool watched, int fd, std::shared_ptr<Connection> connection);
    static std::shared_ptr<Request> Make(Query query, ReplyCallback callback, void* context,
                                         std::string askedHost, bool early, bool watched,
                                         bool ownDescriptor,
                                         std::shared_ptr<Connection> connection);

    static BatchRules RulesFor(const Query& query);
    void Browsed(uint32_t interface, AvahiProtocol protocol, bool added, BrowseNames names,
                 std::optional<Query> next);
    // Tells the follow-up of an answer, before the answer is queued.
    std::optional<QueryKey> FollowUpWith(std::optional<Query> next);
    Reply ErrorReply(DNSServiceErrorType error) const;
    // Whether events still matter (not closed, batch not handed over, no last reply queued).
    bool TakingEvents() const { return !m_closed && !m_retired; }
    // With m_mutex held, after the batch took an event: queue what it released, waking the
    // reader if the queue was empty: through the descriptor, or the connection (`wake`).
    void QueueLocked(std::vector<Reply>& released, Wake& wake);
    // With m_mutex held and replies waiting: wakes its reader, which has not been told of them.
    void WakeLocked(Wake& wake);
    void Invoke(const Reply& reply);

    const Query m_query;
    const bool m_watched;
    // The caller's thread's alone: set when the request is made or adopted, read when replies
    // are delivered (Invoke), both on that thread.
    ReplyCallback m_callback;
    void* m_context;
    std::string m_askedHost;
    FollowUp m_followUp;
    std::string m_enumeratedDomain;

    mutable std::mutex m_mutex;
    int m_fd;
    std::shared_ptr<Connection> m_connection;
    // m_connection, for readers without the lock; set before the ref is handed out.
    std::atomic<const Connection*> m_subordinateOf;
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_retired{false};
    // m_batch.Ended(), for readers without the lock.
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_early;
    std::deque<Reply> m_waiting;
    Batch<Reply> m_batch;
    // A subordinate: whether its first batch has been handed over.
    bool m_firstBatchOver = false;
    bool m_failed = false;
    Sightings<BrowseNames> m_browsed;
    // An address's bytes, 4 or 16 of them, and how many.
    using AddressBytes = std::pair<size_t, std::array<unsigned char, 16>>;
    Sightings<AddressBytes> m_addresses;
    // A watched resolve's latest answer.
    std::optional<std::pair<uint32_t, ResolveFields>> m_resolved;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

}  // namespace dnssd::avahi
