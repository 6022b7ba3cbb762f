// SPDX-License-Identifier: MIT
#include "tests/support/ScriptedBackend.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dnssd/FirstBatch.h"
#include "dnssd/avahi/DomainNames.h"

namespace dnssd {

namespace {
// Turns an eventfd readable or not: writing 1 makes its counter nonzero, and one read resets it to
// zero however many writes came before. A negative fd (a subordinate's, or one already closed) is
// ignored, and the results of write and read are not checked.
void SetReadable(int fd, bool readable) {
    if (fd < 0) return;
    uint64_t value = 1;
    if (readable) {
        [[maybe_unused]] auto n = write(fd, &value, sizeof value);
    } else {
        [[maybe_unused]] auto n = read(fd, &value, sizeof value);
    }
}
}  // namespace

// Protocol 0 counts as both bits, so a lookup with protocol 0 asks for AF_INET and AF_INET6; any
// other family is never asked for.
bool ScriptedBackend::Request::AsksFor(int family) const {
    const DNSServiceProtocol asked =
        protocol ? protocol : kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6;
    return (family == AF_INET && (asked & kDNSServiceProtocol_IPv4)) ||
           (family == AF_INET6 && (asked & kDNSServiceProtocol_IPv6));
}

// Closes only the descriptors still open; RefDeallocate sets fd to -1 after closing, so none is
// closed twice.
ScriptedBackend::~ScriptedBackend() {
    for (auto& request : m_requests) {
        if (request->fd >= 0) close(request->fd);
    }
    for (auto& connection : m_connections) {
        if (connection->fd >= 0) close(connection->fd);
    }
}

// A ref is the Connection's own address. A deallocated connection stays in the list, because
// records are never erased, but it is reported as null here.
ScriptedBackend::Connection* ScriptedBackend::LookupConnection(DNSServiceRef sdRef) const {
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [&](const auto& c) { return RefOf(c.get()) == sdRef; });
    return it == m_connections.end() || (*it)->closes ? nullptr : it->get();
}

// A linear scan over every request in the order opened, so closed subordinates are included.
std::vector<ScriptedBackend::Request*> ScriptedBackend::Subordinates(
    const Connection* connection) const {
    std::vector<Request*> found;
    for (const auto& r : m_requests)
        if (r->connection == connection) found.push_back(r.get());
    return found;
}

// Closed subordinates do not count as waiting, so closing the last busy one turns the connection
// unreadable. A lost connection stays readable whatever is queued.
void ScriptedBackend::UpdateReadable(Connection* connection) {
    bool waiting = connection->lost;
    for (Request* r : Subordinates(connection))
        waiting = waiting || (!r->closes && !r->pending.empty());
    SetReadable(connection->fd, waiting);
}

// The checks run in order: a null out-parameter is BadParam before the service state is looked at,
// and a lost service wins over refused connections.
DNSServiceErrorType ScriptedBackend::CreateConnection(DNSServiceRef* sdRef) {
    if (!sdRef) return kDNSServiceErr_BadParam;
    if (m_serviceLost) return kDNSServiceErr_ServiceNotRunning;
    if (m_refuseConnections) return kDNSServiceErr_Unsupported;
    auto connection = std::make_unique<Connection>();
    connection->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_connections.push_back(std::move(connection));
    *sdRef = RefOf(m_connections.back().get());
    return kDNSServiceErr_NoError;
}

// Closed requests match too, so RefDeallocate can count a second close of the same ref.
ScriptedBackend::Request* ScriptedBackend::Record(DNSServiceRef sdRef) const {
    const auto it = std::find_if(m_requests.begin(), m_requests.end(),
                                 [&](const auto& r) { return RefOf(r.get()) == sdRef; });
    return it == m_requests.end() ? nullptr : it->get();
}

// Hides closed requests: after RefDeallocate, the public calls treat their ref as unknown.
ScriptedBackend::Request* ScriptedBackend::Lookup(DNSServiceRef sdRef) const {
    Request* request = Record(sdRef);
    return request && !request->closes ? request : nullptr;
}

// The field compared depends on the kind: type for Browse, name for Resolve, host for GetAddrInfo.
// Closed requests are included. For Browse the whole type as asked is compared, so
// "_http._tcp,_printer" does not match the key "_http._tcp".
std::vector<ScriptedBackend::Request*> ScriptedBackend::FindAll(Kind kind,
                                                                const std::string& key) const {
    std::vector<Request*> found;
    for (const auto& r : m_requests) {
        const std::string& field = kind == Kind::Browse    ? r->type
                                   : kind == Kind::Resolve ? r->name
                                                           : r->host;
        if (r->kind == kind && field == key) found.push_back(r.get());
    }
    return found;
}

// Requests are appended as they open, so the last match is the newest.
ScriptedBackend::Request* ScriptedBackend::Find(Kind kind, const std::string& key) const {
    const auto all = FindAll(kind, key);
    return all.empty() ? nullptr : all.back();
}

// A refused open stores no record and leaves *sdRef as it was. The checks run in this order: the
// request's own form, then the test's predicate, then a lost service, then the shared connection.
DNSServiceErrorType ScriptedBackend::Open(std::unique_ptr<Request> request, DNSServiceRef* sdRef) {
    // What every backend refuses: a subtype form that is not a type and one subtype, a protocol
    // bit dns_sd.h does not define.
    if (request->kind == Kind::Browse && request->type.find(',') != std::string::npos &&
        !avahi::AvahiBrowseType(request->type))
        return kDNSServiceErr_BadParam;
    // A bit other than IPv4 or IPv6 is refused; 0, either bit, or both pass.
    if (request->protocol &
        ~DNSServiceProtocol{kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6})
        return kDNSServiceErr_BadParam;
    // A nonzero code from the test's predicate fails the open before any descriptor or record is
    // made.
    if (m_openResult) {
        if (const DNSServiceErrorType error = m_openResult(*request)) return error;
    }
    if (m_serviceLost) return kDNSServiceErr_ServiceNotRunning;
    // A shared request needs *sdRef to hold an open connection's ref when it is called. It gets no
    // descriptor of its own, and *sdRef is overwritten with the request's own ref.
    if (request->flags & kDNSServiceFlagsShareConnection) {
        Connection* connection = sdRef ? LookupConnection(*sdRef) : nullptr;
        if (!connection) return kDNSServiceErr_BadReference;
        if (connection->lost) return kDNSServiceErr_ServiceNotRunning;
        request->connection = connection;
        Request* opened = request.get();
        m_requests.push_back(std::move(request));
        // m_onOpen runs after the record is stored, so replies it queues reach the request (and
        // make a subordinate's connection readable) before the caller has its ref.
        if (m_onOpen) m_onOpen(opened);
        *sdRef = RefOf(opened);
        return kDNSServiceErr_NoError;
    }
    // If eventfd fails, fd stays -1 and Push drops every reply queued for this request.
    request->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    Request* opened = request.get();
    m_requests.push_back(std::move(request));
    if (m_onOpen) m_onOpen(opened);
    *sdRef = RefOf(opened);
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType ScriptedBackend::Browse(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                            uint32_t interfaceIndex, const char* regtype,
                                            const char* domain, DNSServiceBrowseReply callBack,
                                            void* context) {
    auto request = std::make_unique<Request>();
    request->kind = Kind::Browse;
    request->flags = flags;
    request->interfaceIndex = interfaceIndex;
    request->type = regtype;
    // In the subtype form "_http._tcp,_printer", the subtype becomes "_printer", while `type`
    // keeps the whole text as asked.
    if (const size_t comma = request->type.find(','); comma != std::string::npos)
        request->subtype = request->type.substr(comma + 1);
    request->domain = domain;
    request->browseReply = callBack;
    request->context = context;
    return Open(std::move(request), sdRef);
}

DNSServiceErrorType ScriptedBackend::Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                             uint32_t interfaceIndex, const char* name,
                                             const char* regtype, const char* domain,
                                             DNSServiceResolveReply callBack, void* context) {
    auto request = std::make_unique<Request>();
    request->kind = Kind::Resolve;
    request->flags = flags;
    request->interfaceIndex = interfaceIndex;
    request->name = name;
    request->type = regtype;
    request->domain = domain;
    request->resolveReply = callBack;
    request->context = context;
    return Open(std::move(request), sdRef);
}

DNSServiceErrorType ScriptedBackend::GetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                 uint32_t interfaceIndex,
                                                 DNSServiceProtocol protocol, const char* hostname,
                                                 DNSServiceGetAddrInfoReply callBack,
                                                 void* context) {
    auto request = std::make_unique<Request>();
    request->kind = Kind::GetAddrInfo;
    request->flags = flags;
    request->interfaceIndex = interfaceIndex;
    request->protocol = protocol;
    request->host = hostname;
    request->addrInfoReply = callBack;
    request->context = context;
    return Open(std::move(request), sdRef);
}

// A subordinate accepts replies while it and its connection are open, whatever its batch. A
// request of its own accepts them until it is retired, closed or left without a descriptor.
// Refused replies are counted in `dropped`. Each reply accepted takes the next sequence number,
// which ProcessConnection uses to find the oldest one across subordinates.
void ScriptedBackend::Push(Request* request, DNSServiceFlags flags,
                           std::function<void(DNSServiceFlags)> reply) {
    if (Connection* connection = request->connection) {
        if (request->closes || connection->lost) {
            ++request->dropped;
            return;
        }
        request->pending.push_back({flags, std::move(reply), ++m_queued});
        UpdateReadable(connection);
        return;
    }
    if (request->retired || request->fd < 0) {
        ++request->dropped;
        return;
    }
    // The write happens only when the queue stops being empty, so one stretch of waiting replies
    // raises the counter once.
    if (request->pending.empty()) SetReadable(request->fd, true);
    request->pending.push_back({flags, std::move(reply), ++m_queued});
}

void ScriptedBackend::QueueBrowse(Request* request, DNSServiceFlags flags, uint32_t interfaceIndex,
                                  DNSServiceErrorType error, std::string name, std::string type,
                                  std::string domain) {
    // name, type and domain are copied into the lambda, so their c_str() stays valid until the
    // callback runs. `request` is captured as a pointer, which stays valid because records are
    // never erased.
    Push(request, flags, [=](DNSServiceFlags handed) {
        request->browseReply(RefOf(request), handed, interfaceIndex, error, name.c_str(),
                             type.c_str(), domain.c_str(), request->context);
    });
}

void ScriptedBackend::QueueBrowseLater(Request* browse, bool added, std::string name,
                                       std::string type, std::optional<uint32_t> interfaceIndex,
                                       std::string domain) {
    // Added and removed differ only in kDNSServiceFlagsAdd; the error is always NoError.
    QueueBrowse(browse, added ? DNSServiceFlags{kDNSServiceFlagsAdd} : 0,
                interfaceIndex.value_or(browse->interfaceIndex), kDNSServiceErr_NoError,
                std::move(name), std::move(type), std::move(domain));
}

void ScriptedBackend::QueueAddedLater(Request* browse, std::string name, std::string type,
                                      std::optional<uint32_t> interfaceIndex, std::string domain) {
    QueueBrowseLater(browse, true, std::move(name), std::move(type), interfaceIndex,
                     std::move(domain));
}

void ScriptedBackend::QueueRemovedLater(Request* browse, std::string name, std::string type,
                                        std::optional<uint32_t> interfaceIndex,
                                        std::string domain) {
    QueueBrowseLater(browse, false, std::move(name), std::move(type), interfaceIndex,
                     std::move(domain));
}

void ScriptedBackend::QueueResolveLater(Request* resolve, std::string host,
                                        uint16_t portNetworkOrder, std::string txt,
                                        std::string fullName,
                                        std::optional<uint32_t> interfaceIndex) {
    // The queued flags are 0; what the callback is actually handed is decided at handover.
    QueueResolve(resolve, 0, interfaceIndex.value_or(resolve->interfaceIndex),
                 kDNSServiceErr_NoError, std::move(host), portNetworkOrder, std::move(txt),
                 std::move(fullName));
}

void ScriptedBackend::QueueAddressLater(Request* lookup, bool added, std::string address,
                                        std::optional<uint32_t> interfaceIndex) {
    // An added address carries ttl 120 and a removed one 0.
    QueueAddress(lookup, AddressReply{.flags = added ? DNSServiceFlags{kDNSServiceFlagsAdd} : 0,
                                      .address = std::move(address),
                                      .interfaceIndex = interfaceIndex,
                                      .ttl = added ? 120u : 0u});
}

void ScriptedBackend::QueueAddressAddedLater(Request* lookup, std::string address,
                                             std::optional<uint32_t> interfaceIndex) {
    QueueAddressLater(lookup, true, std::move(address), interfaceIndex);
}

void ScriptedBackend::QueueAddressRemovedLater(Request* lookup, std::string address,
                                               std::optional<uint32_t> interfaceIndex) {
    QueueAddressLater(lookup, false, std::move(address), interfaceIndex);
}

// m_serviceLost is set first, so any open from a later callback fails with ServiceNotRunning.
void ScriptedBackend::LoseService() {
    m_serviceLost = true;
    for (auto& connection : m_connections) {
        // A deallocated connection is left alone and never marked lost.
        if (connection->closes) continue;
        connection->lost = true;
        // Waiting replies are thrown away without being counted as dropped. `lost` then keeps the
        // descriptor readable.
        for (Request* r : Subordinates(connection.get())) r->pending.clear();
        UpdateReadable(connection.get());
    }
    for (auto& owned : m_requests) {
        Request* r = owned.get();
        // Subordinates were handled through their connection, and closed or retired requests get
        // nothing.
        if (r->connection || r->closes || r->retired) continue;
        // If a waiting reply already ends the batch, that reply retires the request, and an error
        // queued behind it would never arrive, so none is added. For example, flags MoreComing,
        // MoreComing, 0 are skipped, while MoreComing alone, or an empty queue, gets the error
        // reply.
        const bool batchEnds = std::any_of(r->pending.begin(), r->pending.end(), [](const auto& p) {
            return !(p.flags & kDNSServiceFlagsMoreComing);
        });
        if (batchEnds) continue;
        const DNSServiceErrorType gone = kDNSServiceErr_ServiceNotRunning;
        switch (r->kind) {
            case Kind::Browse:
                // The error reply carries flags 0, so it ends the batch and retires the request
                // once processed.
                QueueBrowse(r, 0, r->interfaceIndex, gone, "", "", "");
                break;
            case Kind::Resolve:
                QueueResolve(r, 0, r->interfaceIndex, gone, "", 0, "", "");
                break;
            case Kind::GetAddrInfo:
                QueueAddress(r, 0, gone, nullptr);
                break;
        }
    }
}

void ScriptedBackend::QueueResolve(Request* request, DNSServiceFlags flags, uint32_t interfaceIndex,
                                   DNSServiceErrorType error, std::string host,
                                   uint16_t portNetworkOrder, std::string txt,
                                   std::string fullName) {
    Push(request, flags, [=](DNSServiceFlags handed) {
        // The record is handed over in a buffer of exactly its length, so a reader that goes
        // past it is caught by the sanitizers.
        std::unique_ptr<unsigned char[]> record(new unsigned char[std::max<size_t>(txt.size(), 1)]);
        // With an empty TXT, zero bytes are copied into the one-byte buffer that std::max
        // guarantees.
        std::memcpy(record.get(), txt.data(), txt.size());
        // The port is passed on still in network order. An empty TXT is handed over as null with
        // length 0, and the uint16_t cast keeps only the low 16 bits of a longer length.
        request->resolveReply(RefOf(request), handed, interfaceIndex, error, fullName.c_str(),
                              host.c_str(), portNetworkOrder, uint16_t(txt.size()),
                              txt.empty() ? nullptr : record.get(), request->context);
    });
}

// A null address becomes empty text, which is delivered with a null sockaddr; the ttl stays 120
// and the interface is the request's.
void ScriptedBackend::QueueAddress(Request* request, DNSServiceFlags flags,
                                   DNSServiceErrorType error, const char* address, int family) {
    QueueAddress(
        request,
        AddressReply{
            .flags = flags, .error = error, .address = address ? address : "", .family = family});
}

// The sockaddr is built now, when the reply is queued, and copied into the callback; only the
// delivery waits for ProcessResult.
void ScriptedBackend::QueueAddress(Request* request, AddressReply reply) {
    const uint32_t interfaceIndex = reply.interfaceIndex.value_or(request->interfaceIndex);
    sockaddr_in in{};
    sockaddr_in6 in6{};
    if (!reply.address.empty()) {
        std::string text = reply.address;
        std::optional<uint32_t> scope;
        // A "%n" suffix names a numeric scope: "fe80::1%9" gives scope 9 and the text "fe80::1".
        // strtoul reads digits only, so a non-numeric zone gives 0.
        if (const size_t percent = text.find('%'); percent != std::string::npos) {
            scope = uint32_t(std::strtoul(text.c_str() + percent + 1, nullptr, 10));
            text.resize(percent);
        }
        in_addr v4{};
        const bool isV4 = inet_pton(AF_INET, text.c_str(), &v4) == 1;
        // A forced family wins; otherwise text that parses as IPv4 gives AF_INET and anything else
        // AF_INET6.
        const int family = reply.family ? reply.family : isV4 ? AF_INET : AF_INET6;
        if (family == AF_INET6) {
            in6.sin6_family = AF_INET6;
            if (isV4) {
                in6.sin6_addr.s6_addr[10] = in6.sin6_addr.s6_addr[11] = 0xff;
                std::memcpy(&in6.sin6_addr.s6_addr[12], &v4, sizeof v4);
            } else {
                inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr);
            }
            // An explicit scope wins. Otherwise a link-local address takes the reply's interface
            // and any other gets 0: "fe80::1" on interface 3 gets scope 3, "2001:db8::1" gets 0.
            in6.sin6_scope_id =
                scope.value_or(IN6_IS_ADDR_LINKLOCAL(&in6.sin6_addr) ? interfaceIndex : 0);
        } else {
            // AF_INET, or any forced family other than AF_INET6, gives a sockaddr_in claiming that
            // family.
            in.sin_family = sa_family_t(family);
            in.sin_addr = v4;
        }
    }
    // Only `none` decides whether a sockaddr is handed over at all, since in and in6 exist either
    // way.
    const bool none = reply.address.empty();
    Push(request, reply.flags, [=](DNSServiceFlags handed) {
        // The sockaddr is exactly as long as its family's, as a real library's is, so a reader
        // that goes past it is caught by the sanitizers.
        sockaddr_in v4 = in;
        const auto v6 = std::make_unique<sockaddr_in6>(in6);
        const sockaddr* address = nullptr;
        // sin6_family is set only on the AF_INET6 path, so it chooses which of the two copies is
        // handed over.
        if (!none && in6.sin6_family == AF_INET6) {
            address = reinterpret_cast<const sockaddr*>(v6.get());
        } else if (!none) {
            address = reinterpret_cast<const sockaddr*>(&v4);
        }
        // The host name is the request's, not anything from the reply. The sockaddr lives only for
        // the duration of the callback.
        request->addrInfoReply(RefOf(request), handed, interfaceIndex, reply.error,
                               request->host.c_str(), address, reply.ttl, request->context);
    });
}

// A connection's ref gives its eventfd. A request's ref gives the override if set, else its fd,
// which is -1 for a subordinate. A closed or unknown ref gives -1.
dnssd_sock_t ScriptedBackend::RefSockFD(DNSServiceRef sdRef) {
    if (Connection* connection = LookupConnection(sdRef)) return connection->fd;
    Request* request = Lookup(sdRef);
    if (!request) return -1;
    return request->sockFdOverride.value_or(request->fd);
}

void ScriptedBackend::Hand(Request* request, std::deque<Request::Pending>& ready,
                           Connection* connection) {
    // While these flags are set, a nested ProcessResult for the same request or connection returns
    // BadState and is counted as a reentry.
    request->inCallback = true;
    if (connection) connection->inCallback = true;
    for (auto& reply : ready) {
        // A callback may deallocate its own request, or its connection.
        if (request->closes) break;
        // The closes check runs before every reply: deallocating the connection also raises each
        // open subordinate's closes, so that stops delivery here too.
        reply.deliver(reply.flags);
    }
    // Reset even after a break; records outlive deallocation, so these writes still land.
    request->inCallback = false;
    if (connection) connection->inCallback = false;
}

DNSServiceErrorType ScriptedBackend::ProcessConnection(Connection* connection) {
    // Counted before any check, so lost and reentrant calls show in ProcessCount as well.
    ++m_processCount;
    ++connection->processed;
    // A lost connection is answered before the reentry check and runs no callback.
    if (connection->lost) return kDNSServiceErr_ServiceNotRunning;
    if (connection->inCallback) {
        ++m_reentries;
        return kDNSServiceErr_BadState;
    }
    // Picks the open subordinate whose front reply has the lowest number. If A's front reply is #4
    // and B's is #2, B is handed over and A waits for a later call.
    Request* next = nullptr;
    for (Request* r : Subordinates(connection)) {
        if (r->closes || r->pending.empty()) continue;
        if (!next || r->pending.front().number < next->pending.front().number) next = r;
    }
    if (!next) return kDNSServiceErr_NoError;
    ++next->processed;
    // Per FirstBatch.h, TakeWatched takes replies through the end of the first batch while
    // firstBatchOver is false, and all waiting replies after that.
    auto handover = TakeWatched(next->pending, next->firstBatchOver);
    // Readability is recomputed after the replies are taken and before the callbacks run; Push and
    // RefDeallocate then keep it current for whatever the callbacks do.
    UpdateReadable(connection);
    Hand(next, handover.ready, connection);
    return kDNSServiceErr_NoError;
}

// A connection's ref takes the connection path first.
DNSServiceErrorType ScriptedBackend::ProcessResult(DNSServiceRef sdRef) {
    if (Connection* connection = LookupConnection(sdRef)) return ProcessConnection(connection);
    Request* request = Lookup(sdRef);
    // A subordinate is read through its connection.
    if (!request || request->connection) return kDNSServiceErr_BadReference;
    // Counting starts only after the ref is accepted, so unknown, closed and subordinate refs are
    // not counted.
    ++m_processCount;
    ++request->processed;
    if (request->inCallback) {
        ++m_reentries;
        return kDNSServiceErr_BadState;
    }
    // An empty queue still counts as a call and runs nothing.
    if (request->pending.empty()) return kDNSServiceErr_NoError;
    auto handover = TakeFirstBatch(request->pending);
    request->dropped += int(handover.dropped);
    // A handover that contains the batch's last reply retires the request, and Push drops anything
    // queued for it afterwards.
    if (handover.endsBatch) request->retired = true;
    // Cleared before the callbacks run, so a reply they queue makes the descriptor readable again.
    SetReadable(request->fd, false);
    Hand(request, handover.ready, nullptr);
    return kDNSServiceErr_NoError;
}

void ScriptedBackend::RefDeallocate(DNSServiceRef sdRef) {
    // A second close is counted, so a test sees it: in a real library it frees freed memory.
    if (Request* request = Record(sdRef)) {
        // Every call counts; only the first one hides the ref from Lookup.
        ++request->closes;
        // Waiting replies are thrown away without being counted as dropped.
        request->pending.clear();
        if (request->fd >= 0) close(request->fd);
        request->fd = -1;
        // Closing a subordinate can make its connection unreadable; this is skipped once the
        // connection itself is closed.
        if (request->connection && !request->connection->closes)
            UpdateReadable(request->connection);
        return;
    }
    // Not a request, so the ref is looked up among the connections, closed ones included.
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [&](const auto& c) { return RefOf(c.get()) == sdRef; });
    if (it == m_connections.end()) return;
    Connection* connection = it->get();
    // Its subordinates are deallocated with it, each counting one close.
    if (!connection->closes++) {
        // Runs only on the connection's first close. Subordinates closed already keep their count,
        // and since they have no descriptor, nothing is closed for them.
        for (Request* r : Subordinates(connection)) {
            if (r->closes) continue;
            ++r->closes;
            r->pending.clear();
        }
    }
    // A second close finds fd at -1 and closes nothing.
    if (connection->fd >= 0) close(connection->fd);
    connection->fd = -1;
}

}  // namespace dnssd
