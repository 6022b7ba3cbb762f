// SPDX-License-Identifier: MIT
#include "dnssd/avahi/Request.h"

#include <arpa/inet.h>
#include <avahi-common/domain.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

#include "dnssd/FirstBatch.h"
#include "dnssd/avahi/Connection.h"
#include "dnssd/avahi/DomainNames.h"

namespace dnssd::avahi {

namespace {

// The number of the next reply queued, in any request.
std::atomic<uint64_t> g_nextReply{1};

bool ValidDomain(const std::string& domain) {
    return domain.empty() || avahi_is_valid_domain_name(domain.c_str());
}

}  // namespace

bool AvahiTakes(const QueryKey& query) {
    switch (query.kind) {
        case RequestKind::ServiceTypes:
            return ValidDomain(query.domain);
        case RequestKind::Services:
            return avahi_is_valid_service_type_generic(query.type.c_str()) &&
                   ValidDomain(query.domain);
        case RequestKind::Resolve:
            return avahi_is_valid_service_name(query.name.c_str()) &&
                   avahi_is_valid_service_type_generic(query.type.c_str()) &&
                   ValidDomain(query.domain);
        case RequestKind::Addresses:
            return !query.host.empty() && avahi_is_valid_domain_name(query.host.c_str());
    }
    return false;
}

std::shared_ptr<Request> Request::Create(Query query, ReplyCallback callback, void* context,
                                         std::string askedHost) {
    return Make(std::move(query), callback, context, std::move(askedHost), false, false, true,
                nullptr);
}

std::shared_ptr<Request> Request::CreateSubordinate(Query query, ReplyCallback callback,
                                                    void* context, std::string askedHost,
                                                    std::shared_ptr<Connection> connection) {
    return Make(std::move(query), callback, context, std::move(askedHost), false, true, false,
                std::move(connection));
}

std::shared_ptr<Request> Request::CreateEarly(Query query, bool watched) {
    ReplyCallback none = DNSServiceBrowseReply{};
    if (query.kind == RequestKind::Resolve) none = DNSServiceResolveReply{};
    if (query.kind == RequestKind::Addresses) none = DNSServiceGetAddrInfoReply{};
    return Make(std::move(query), none, nullptr, {}, true, watched, false, nullptr);
}

std::shared_ptr<Request> Request::Make(Query query, ReplyCallback callback, void* context,
                                       std::string askedHost, bool early, bool watched,
                                       bool ownDescriptor, std::shared_ptr<Connection> connection) {
    int fd = -1;
    if (ownDescriptor) {
        fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) return nullptr;
    }
    return std::shared_ptr<Request>(new Request(std::move(query), callback, context,
                                                std::move(askedHost), early, watched, fd,
                                                std::move(connection)));
}

Request::Request(Query query, ReplyCallback callback, void* context, std::string askedHost,
                 bool early, bool watched, int fd, std::shared_ptr<Connection> connection)
    : m_query(std::move(query)),
      m_watched(watched),
      m_callback(callback),
      m_context(context),
      m_askedHost(std::move(askedHost)),
      m_fd(fd),
      m_connection(std::move(connection)),
      m_subordinateOf(m_connection.get()),
      m_early(early),
      m_batch(RulesFor(m_query)),
      m_deadline(m_query.deadline) {}

Request::~Request() {
    if (m_fd >= 0) close(m_fd);
}

Request::Wake::~Wake() {
    if (connection) connection->Ready(std::move(request), oldest);
}

BatchRules Request::RulesFor(const Query& query) {
    switch (query.kind) {
        case RequestKind::Resolve:
            return {.singleAnswer = true};
        case RequestKind::Addresses:
            return {.parts = query.families};
        default:
            return {};
    }
}

int Request::Fd() const {
    std::lock_guard lock(m_mutex);
    return m_fd;
}

std::shared_ptr<Connection> Request::ReaderConnection() const {
    std::lock_guard lock(m_mutex);
    return m_connection;
}

DNSServiceProtocol Request::AnsweredFamilies() const {
    std::lock_guard lock(m_mutex);
    return m_batch.AnsweredParts();
}

bool Request::Failed() const {
    std::lock_guard lock(m_mutex);
    return m_failed;
}

bool Request::Deliver() {
    Handover<Reply> handover;
    {
        std::lock_guard lock(m_mutex);
        if (!TakingEvents()) return false;
        handover = TakeFirstBatch(m_waiting);
        if (handover.endsBatch) {
            // Its reader no longer reads: what it saw does not matter any more.
            m_browsed = {};
            m_addresses = {};
            m_retired = true;
        }
        uint64_t count;
        if (m_fd >= 0 && read(m_fd, &count, sizeof count) < 0) {
            // EAGAIN: nothing was signalled, which is fine.
        }
    }
    for (const Reply& reply : handover.ready) {
        // A callback may deallocate its own request.
        if (m_closed) break;
        Invoke(reply);
    }
    return handover.endsBatch;
}

std::optional<std::vector<QueryKey>> Request::DeliverWatched() {
    Handover<Reply> handover;
    bool behind = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return std::nullopt;
        handover = TakeWatched(m_waiting, m_firstBatchOver);
        // Nobody else tells the connection of what waits behind the first batch: the queue
        // never went empty.
        behind = !m_waiting.empty();
    }
    if (handover.ready.empty()) return std::nullopt;
    std::vector<QueryKey> started;
    for (const Reply& reply : handover.ready) {
        if (reply.startedEarly) started.push_back(*reply.startedEarly);
        // A callback may deallocate its own request.
        if (m_closed) continue;
        Invoke(reply);
    }
    if (behind) {
        Wake wake;
        std::lock_guard lock(m_mutex);
        if (!m_closed && !m_waiting.empty()) WakeLocked(wake);
    }
    return started;
}

void Request::Close() {
    std::shared_ptr<Connection> connection;
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_waiting.clear();
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    // Let go of after the lock.
    connection.swap(m_connection);
}

bool Request::Adopt(ReplyCallback callback, void* context, std::string askedHost,
                    std::optional<std::chrono::steady_clock::time_point> deadline,
                    std::shared_ptr<Connection> connection) {
    int fd = -1;
    if (!connection) {
        fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) return false;
    }
    m_callback = callback;
    m_context = context;
    m_early = false;
    if (!askedHost.empty()) m_askedHost = std::move(askedHost);
    Wake wake;
    std::lock_guard lock(m_mutex);
    if (deadline) m_deadline = deadline;
    m_fd = fd;
    m_connection = std::move(connection);
    m_subordinateOf = m_connection.get();
    // What came before it was adopted wakes its reader now.
    if (!m_waiting.empty()) WakeLocked(wake);
    return true;
}

std::optional<std::chrono::steady_clock::time_point> Request::Deadline() const {
    std::lock_guard lock(m_mutex);
    return m_deadline;
}

void Request::QueueLocked(std::vector<Reply>& released, Wake& wake) {
    m_ended = m_batch.Ended();
    if (!TakingEvents() || released.empty()) return;
    const bool wasEmpty = m_waiting.empty();
    for (Reply& reply : released) {
        reply.number = g_nextReply++;
        m_waiting.push_back(std::move(reply));
    }
    if (wasEmpty) WakeLocked(wake);
}

void Request::WakeLocked(Wake& wake) {
    if (m_fd >= 0) {
        const uint64_t one = 1;
        if (write(m_fd, &one, sizeof one) < 0) {
            // Only a counter overflow fails, and the counter never passes 1.
        }
    } else if (m_connection) {
        wake.connection = m_connection;
        wake.request = shared_from_this();
        wake.oldest = m_waiting.front().number;
    }
}

std::optional<QueryKey> Request::FollowUpWith(std::optional<Query> next) {
    // Before the answer is queued: its reader may ask for the follow-up at once.
    if (next && m_followUp) return m_followUp(*this, std::move(*next));
    return std::nullopt;
}

void Request::Browsed(uint32_t interface, AvahiProtocol protocol, bool added, BrowseNames names,
                      std::optional<Query> next) {
    {
        std::lock_guard lock(m_mutex);
        if (!TakingEvents()) return;
        const bool changed = added ? m_browsed.Add(interface, names, protocol)
                                   : m_browsed.Remove(interface, names, protocol);
        if (!changed) return;
    }
    std::optional<QueryKey> started;
    if (added) started = FollowUpWith(std::move(next));
    Wake wake;
    std::lock_guard lock(m_mutex);
    if (!TakingEvents()) return;
    std::vector<Reply> released;
    m_batch.Answer({.flags = added ? DNSServiceFlags{kDNSServiceFlagsAdd} : 0,
                    .interfaceIndex = interface,
                    .fields = std::move(names),
                    .startedEarly = m_watched ? std::move(started) : std::nullopt},
                   released);
    QueueLocked(released, wake);
}

void Request::OnServiceType(AvahiIfIndex interface, AvahiProtocol protocol, bool added,
                            const char* type, const char* domain) {
    if (!type || !domain || !TakingEvents()) return;
    // Avahi's type browser reports a PTR whose target lies in another domain (say
    // "_ipp._tcp.a.b.") as a type of that domain. Any host can send such records, and none of
    // them is a type of the domain browsed here.
    if (!m_enumeratedDomain.empty() && (!avahi_is_valid_domain_name(domain) ||
                                        !avahi_domain_equal(domain, m_enumeratedDomain.c_str())))
        return;
    // The reader browses the type in its default domain, on every interface.
    auto names = ServiceTypeAsBrowseReply(type, domain);
    if (!names) return;
    Query next;
    next.kind = RequestKind::Services;
    next.type = type;
    Browsed(static_cast<uint32_t>(interface), protocol, added, std::move(*names), std::move(next));
}

void Request::OnService(AvahiIfIndex interface, AvahiProtocol protocol, bool added,
                        const char* name, const char* type, const char* domain) {
    if (!name || !type || !domain) return;
    auto names = InstanceAsBrowseReply(name, type, domain);
    if (!names) return;
    // The reader resolves the instance on the interface it was seen on.
    Query next;
    next.kind = RequestKind::Resolve;
    next.interface = interface;
    next.name = name;
    next.type = type;
    next.domain = domain;
    Browsed(static_cast<uint32_t>(interface), protocol, added, std::move(*names), std::move(next));
}

void Request::OnResolved(AvahiIfIndex interface, const char* name, const char* type,
                         const char* domain, const char* host, uint16_t port,
                         const AvahiStringList* txt, TxtListOrder txtOrder) {
    if (!name || !type || !domain || !host) return;
    auto fullName = FullName(name, type, domain);
    auto hostTarget = DnsSdName(host);
    // Text Avahi does not write (a malformed escape, an empty label) names nothing.
    if (!fullName || !hostTarget) {
        OnFailure(kDNSServiceErr_BadParam);
        return;
    }
    // The name the engine's lookup of that host target will ask Avahi for: none when Avahi
    // cannot take it back, and the engine's lookup then fails at its open.
    auto lookupHost = AvahiName(*hostTarget);
    ResolveFields fields{std::move(*fullName), std::move(*hostTarget), htons(port),
                         TxtWireFromAvahi(txt, txtOrder)};
    if (!TakingEvents()) return;
    const auto index = static_cast<uint32_t>(interface);
    if (m_watched) {
        // Avahi's resolver answers again when a record it holds is replaced, or comes back.
        std::lock_guard lock(m_mutex);
        if (m_resolved && m_resolved->first == index && m_resolved->second == fields) return;
        m_resolved.emplace(index, fields);
    }
    // The reader looks the host's addresses up on the interface of the answer.
    std::optional<QueryKey> started;
    if (lookupHost && !Ended()) {
        Query next;
        next.kind = RequestKind::Addresses;
        next.interface = interface;
        next.host = std::move(*lookupHost);
        started = FollowUpWith(std::move(next));
    }
    Wake wake;
    std::lock_guard lock(m_mutex);
    if (!TakingEvents()) return;
    std::vector<Reply> released;
    m_batch.Answer({.interfaceIndex = index,
                    .fields = std::move(fields),
                    .startedEarly = m_watched ? std::move(started) : std::nullopt},
                   released);
    QueueLocked(released, wake);
}

void Request::OnAddressRecord(AvahiIfIndex interface, AvahiProtocol protocol, bool added,
                              const void* rdata, size_t size) {
    DNSServiceProtocol family = 0;
    if (size == sizeof(in_addr)) family = kDNSServiceProtocol_IPv4;
    if (size == sizeof(in6_addr)) family = kDNSServiceProtocol_IPv6;
    if (!rdata || !(family & m_query.families)) return;
    AddressBytes bytes{size, {}};
    std::memcpy(bytes.second.data(), rdata, size);
    const uint32_t index = static_cast<uint32_t>(interface);

    Wake wake;
    std::lock_guard lock(m_mutex);
    if (!TakingEvents()) return;
    const bool changed = added ? m_addresses.Add(index, bytes, protocol)
                               : m_addresses.Remove(index, bytes, protocol);
    if (!changed) return;
    AddressFields fields;
    if (family == kDNSServiceProtocol_IPv4) {
        fields.v4.sin_family = AF_INET;
        std::memcpy(&fields.v4.sin_addr, rdata, size);
    } else {
        fields.v6.sin6_family = AF_INET6;
        std::memcpy(&fields.v6.sin6_addr, rdata, size);
        // A link-local address means something only with its interface.
        if (IN6_IS_ADDR_LINKLOCAL(&fields.v6.sin6_addr)) fields.v6.sin6_scope_id = index;
    }
    fields.ttl = added ? kAddressTtl : 0;
    std::vector<Reply> released;
    m_batch.Answer({.flags = added ? DNSServiceFlags{kDNSServiceFlagsAdd} : 0,
                    .interfaceIndex = index,
                    .fields = fields},
                   released, family);
    QueueLocked(released, wake);
}

void Request::OnAllForNow() {
    OnAllForNow(m_query.families);
}

void Request::OnAllForNow(DNSServiceProtocol families) {
    Wake wake;
    std::lock_guard lock(m_mutex);
    std::vector<Reply> released;
    if (m_query.kind == RequestKind::Addresses) {
        // The lookup's own questions have had their time to be answered: a family the host has
        // no address of (many IoT devices have only IPv6) is settled, and once all are the
        // lookup ends with the reply its deadline would give, instead of holding the sweep for
        // the rest of it.
        m_batch.Settle(families, ErrorReply(kDNSServiceErr_Timeout), released);
    } else {
        m_batch.AllForNow(released);
    }
    QueueLocked(released, wake);
}

void Request::OnCacheExhausted(DNSServiceProtocol family) {
    Wake wake;
    std::lock_guard lock(m_mutex);
    std::vector<Reply> released;
    m_batch.CacheExhausted(released, family);
    QueueLocked(released, wake);
}

void Request::OnFamiliesDenied(DNSServiceProtocol families) {
    Wake wake;
    std::lock_guard lock(m_mutex);
    std::vector<Reply> released;
    m_batch.Settle(families & ~m_batch.AnsweredParts(), ErrorReply(kDNSServiceErr_Timeout),
                   released);
    QueueLocked(released, wake);
}

Reply Request::ErrorReply(DNSServiceErrorType error) const {
    Reply reply;
    reply.interfaceIndex =
        m_query.interface == AVAHI_IF_UNSPEC ? 0u : static_cast<uint32_t>(m_query.interface);
    reply.error = error;
    return reply;
}

void Request::OnFailure(DNSServiceErrorType error) {
    Wake wake;
    std::lock_guard lock(m_mutex);
    m_failed = m_failed || !m_batch.Ended();
    std::vector<Reply> released;
    if (m_watched && m_batch.Ended()) {
        // Its object is gone: the error is its last reply. A service that went away is its
        // connection's to report, and nothing of it is delivered any more.
        if (error == kDNSServiceErr_ServiceNotRunning) return;
        released.push_back(ErrorReply(error));
        QueueLocked(released, wake);
        m_retired = true;
        return;
    }
    m_batch.Fail(ErrorReply(error), released);
    QueueLocked(released, wake);
}

void Request::OnDeadline() {
    Wake wake;
    std::lock_guard lock(m_mutex);
    std::vector<Reply> released;
    m_batch.Expire(ErrorReply(kDNSServiceErr_Timeout), released);
    QueueLocked(released, wake);
}

void Request::Invoke(const Reply& reply) {
    const DNSServiceRef ref = Ref();
    if (auto* browsed = std::get_if<DNSServiceBrowseReply>(&m_callback)) {
        // An early request has none until it is adopted.
        if (!*browsed) return;
        static const BrowseNames kNone;
        const auto* names = std::get_if<BrowseNames>(&reply.fields);
        if (!names) names = &kNone;
        (*browsed)(ref, reply.flags, reply.interfaceIndex, reply.error, names->name.c_str(),
                   names->regtype.c_str(), names->domain.c_str(), m_context);
    } else if (auto* resolved = std::get_if<DNSServiceResolveReply>(&m_callback)) {
        if (!*resolved) return;
        static const ResolveFields kNone;
        const auto* fields = std::get_if<ResolveFields>(&reply.fields);
        if (!fields) fields = &kNone;
        (*resolved)(ref, reply.flags, reply.interfaceIndex, reply.error, fields->fullName.c_str(),
                    fields->hostTarget.c_str(), fields->portNetworkOrder,
                    static_cast<uint16_t>(fields->txt.size()),
                    fields->txt.empty() ? nullptr : fields->txt.data(), m_context);
    } else if (auto* addressed = std::get_if<DNSServiceGetAddrInfoReply>(&m_callback)) {
        if (!*addressed) return;
        const auto* fields = std::get_if<AddressFields>(&reply.fields);
        (*addressed)(ref, reply.flags, reply.interfaceIndex, reply.error, m_askedHost.c_str(),
                     fields ? fields->Address() : nullptr, fields ? fields->ttl : 0, m_context);
    }
}

}  // namespace dnssd::avahi
