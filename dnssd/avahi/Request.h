// SPDX-License-Identifier: MIT
// One open DNS-SD request: its descriptor, its queue of replies and the rules that turn Avahi's
// events into dns_sd.h replies. The event side is called on the thread that runs Avahi; the
// descriptor side (Deliver, Close) on the caller's thread. Events arrive in the terms shared by
// the Avahi client library and the built-in stack, so both can feed the same requests.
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
};

using ReplyCallback =
    std::variant<DNSServiceBrowseReply, DNSServiceResolveReply, DNSServiceGetAddrInfoReply>;

class Request {
public:
    // Avahi reports no TTL to its clients; this is the usual one of mDNS address records.
    static constexpr uint32_t kAddressTtl = 120;

    // Null when no descriptor could be made.
    static std::shared_ptr<Request> Create(Query query, ReplyCallback callback, void* context,
                                           std::string askedHost = {});
    // A request started early, before anyone asked for it: it has no callback until Adopt.
    static std::shared_ptr<Request> CreateEarly(Query query);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    const Query& query() const { return m_query; }
    DNSServiceRef Ref() { return reinterpret_cast<DNSServiceRef>(this); }
    int Fd() const;

    // Caller's thread. Runs the callback for the replies waiting now, never past the one that
    // ends the first batch. True when that one was handed over: the request is then retired,
    // takes no further event and its descriptor stays quiet, since its reader has stopped
    // reading (a sweep reads one batch per request).
    bool Deliver();
    bool Retired() const { return m_retired; }
    // Caller's thread. No reply is queued or delivered after this; the descriptor is closed.
    void Close();
    // Any thread, without taking its lock: it takes no further event, and so starts nothing;
    // Close() does the rest.
    void StopTakingEvents() { m_closed = true; }
    bool Closed() const { return m_closed; }
    // Caller's thread, before the request's ref is handed out: a request that was started
    // before anyone asked for it takes the asker's callback, context, host name as asked and
    // deadline (the asker's clock starts when it asks).
    void Adopt(ReplyCallback callback, void* context, std::string askedHost = {},
               std::optional<std::chrono::steady_clock::time_point> deadline = {});
    // When the caller stops waiting for its first answer, if it set a time.
    std::optional<std::chrono::steady_clock::time_point> Deadline() const;
    // Whether it was started early, before its asker asked, and is not adopted yet.
    bool Early() const { return m_early; }

    // Set before the request starts: told, on Avahi's thread, of the request its reader will
    // open for each new answer (a type's instance browse, an instance's resolve, a host's
    // address lookup), before that answer is queued. Runs without this request's lock.
    using FollowUp = std::function<void(const Request& parent, Query next)>;
    void SetFollowUp(FollowUp followUp) { m_followUp = std::move(followUp); }
    // Set before an enumeration starts: the domain it browses, by name (the default domain
    // resolved). Types that Avahi reports in any other domain are not this domain's.
    void SetEnumeratedDomain(std::string domain) { m_enumeratedDomain = std::move(domain); }

    // Avahi's thread.
    void OnServiceType(AvahiIfIndex interface, AvahiProtocol protocol, bool added, const char* type,
                       const char* domain);
    void OnService(AvahiIfIndex interface, AvahiProtocol protocol, bool added, const char* name,
                   const char* type, const char* domain);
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
    // Ends the request with one error reply unless its batch is already over. Also runs on the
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
    Request(Query query, ReplyCallback callback, void* context, std::string askedHost, bool early,
            int fd);
    static std::shared_ptr<Request> Make(Query query, ReplyCallback callback, void* context,
                                         std::string askedHost, bool early);

    static BatchRules RulesFor(const Query& query);
    void Browsed(uint32_t interface, AvahiProtocol protocol, bool added, BrowseNames names,
                 std::optional<Query> next);
    // Tells the follow-up of an answer, before the answer is queued.
    void FollowUpWith(std::optional<Query> next);
    Reply ErrorReply(DNSServiceErrorType error) const;
    // Whether events still matter (not closed, batch not handed over).
    bool TakingEvents() const { return !m_closed && !m_retired; }
    // With m_mutex held, after the batch took an event: queue what it released, waking the
    // descriptor if it slept.
    void QueueLocked(std::vector<Reply>& released);
    void Invoke(const Reply& reply);

    const Query m_query;
    // The caller's thread's alone: set when the request is made or adopted, read when replies
    // are delivered (Invoke), both on that thread.
    ReplyCallback m_callback;
    void* m_context;
    std::string m_askedHost;
    FollowUp m_followUp;
    std::string m_enumeratedDomain;

    mutable std::mutex m_mutex;
    int m_fd;
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_retired{false};
    // m_batch.Ended(), for readers without the lock.
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_early;
    std::deque<Reply> m_waiting;
    Batch<Reply> m_batch;
    bool m_failed = false;
    Sightings<BrowseNames> m_browsed;
    // An address's bytes, 4 or 16 of them, and how many.
    using AddressBytes = std::pair<size_t, std::array<unsigned char, 16>>;
    Sightings<AddressBytes> m_addresses;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

}  // namespace dnssd::avahi
