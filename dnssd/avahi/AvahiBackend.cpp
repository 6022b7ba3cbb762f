// SPDX-License-Identifier: MIT
#include "dnssd/avahi/AvahiBackend.h"

#include <climits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "dnssd/avahi/DomainNames.h"

namespace dnssd::avahi {
namespace {

constexpr std::string_view kServiceTypesType = "_services._dns-sd._udp";

std::optional<AvahiIfIndex> AvahiInterface(uint32_t interfaceIndex) {
    if (interfaceIndex == kDNSServiceInterfaceIndexAny) return AVAHI_IF_UNSPEC;
    if (interfaceIndex > INT_MAX) return std::nullopt;
    return static_cast<AvahiIfIndex>(interfaceIndex);
}

// A name the engine hands over, in Avahi's presentation; false when it has none.
bool ToAvahi(const char* dnsSdName, std::string& avahiName) {
    auto converted = AvahiName(dnsSdName);
    if (!converted) return false;
    avahiName = std::move(*converted);
    return true;
}

}  // namespace

AvahiBackend::AvahiBackend(std::unique_ptr<Source> source)
    : m_source(std::move(source)), m_earlyRequests(*m_source) {
    m_source->OnServiceLost([this] { LoseConnections(); });
}

AvahiBackend::~AvahiBackend() {
    // The source's thread goes first so that nothing feeds a request while it is torn down.
    m_source.reset();
    for (auto& [ref, request] : m_requests) request->Close();
    for (auto& [ref, connection] : m_connections) connection->Close();
    m_earlyRequests.CloseAll();
}

DNSServiceErrorType AvahiBackend::CreateConnection(DNSServiceRef* sdRef) {
    if (!sdRef) return kDNSServiceErr_BadParam;
    if (!m_source->Running()) return kDNSServiceErr_ServiceNotRunning;
    auto connection = Connection::Create();
    if (!connection) return kDNSServiceErr_NoMemory;
    {
        std::lock_guard lock(m_mutex);
        m_connections.emplace(connection->Ref(), connection);
    }
    // The loss may have been told to the connections before this one was among them.
    if (!m_source->Running()) connection->Lose();
    *sdRef = connection->Ref();
    return kDNSServiceErr_NoError;
}

void AvahiBackend::LoseConnections() {
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [ref, connection] : m_connections) connections.push_back(connection);
    }
    for (const auto& connection : connections) connection->Lose();
}

DNSServiceErrorType AvahiBackend::ConnectionFor(const DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                std::shared_ptr<Connection>& connection) {
    connection = nullptr;
    if (!(flags & kDNSServiceFlagsShareConnection)) return kDNSServiceErr_NoError;
    connection = FindConnection(*sdRef);
    if (!connection) return kDNSServiceErr_BadReference;
    if (connection->Lost()) return kDNSServiceErr_ServiceNotRunning;
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType AvahiBackend::Open(DNSServiceRef* sdRef, DNSServiceFlags flags, Query query,
                                       ReplyCallback callback, void* context,
                                       std::string askedHost) {
    if (!m_source->Running()) return kDNSServiceErr_ServiceNotRunning;
    std::shared_ptr<Connection> connection;
    if (const auto error = ConnectionFor(sdRef, flags, connection)) return error;
    // Only the engine's enumeration of the default domain leads to browses it will open.
    const bool enumerates = query.kind == RequestKind::ServiceTypes;
    const bool anticipated =
        !enumerates || (query.interface == AVAHI_IF_UNSPEC && query.domain.empty());
    const std::string domain = query.domain.empty() ? m_source->DefaultDomain() : query.domain;
    auto request = connection
                       ? Request::CreateSubordinate(std::move(query), callback, context,
                                                    std::move(askedHost), connection)
                       : Request::Create(std::move(query), callback, context, std::move(askedHost));
    if (!request) return kDNSServiceErr_NoMemory;
    if (enumerates) request->SetEnumeratedDomain(domain);
    if (anticipated) request->SetFollowUp(m_earlyRequests.Starter());
    Register(request);
    *sdRef = request->Ref();
    m_source->Start(std::move(request));
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType AvahiBackend::OpenOrAdopt(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                              Query query, ReplyCallback callback, void* context,
                                              std::string askedHost) {
    // An early request outlives the service that started it: adopted, it would only end with
    // an error reply, where a fresh open says at once that the service is gone.
    if (!m_source->Running()) return kDNSServiceErr_ServiceNotRunning;
    std::shared_ptr<Connection> connection;
    if (const auto error = ConnectionFor(sdRef, flags, connection)) return error;
    auto adopted = m_earlyRequests.Adopt(query, m_delivering, callback, context, askedHost,
                                         std::move(connection));
    if (!adopted)
        return Open(sdRef, flags, std::move(query), callback, context, std::move(askedHost));
    Register(adopted);
    *sdRef = adopted->Ref();
    return kDNSServiceErr_NoError;
}

void AvahiBackend::Register(const std::shared_ptr<Request>& request) {
    std::lock_guard lock(m_mutex);
    m_requests.emplace(request->Ref(), request);
}

DNSServiceErrorType AvahiBackend::Browse(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                         uint32_t interfaceIndex, const char* regtype,
                                         const char* domain, DNSServiceBrowseReply callBack,
                                         void* context) {
    const auto interface = AvahiInterface(interfaceIndex);
    if (!sdRef || !callBack || !regtype || !interface) return kDNSServiceErr_BadParam;
    Query query;
    query.interface = *interface;
    auto type = AvahiBrowseType(regtype);
    if (!type || !ToAvahi(domain ? domain : "", query.domain)) return kDNSServiceErr_BadParam;
    query.type = std::move(*type);
    if (query.type == kServiceTypesType) {
        query.kind = RequestKind::ServiceTypes;
        query.type.clear();
    }
    if (!AvahiTakes(query)) return kDNSServiceErr_BadParam;
    return OpenOrAdopt(sdRef, flags, std::move(query), callBack, context);
}

DNSServiceErrorType AvahiBackend::Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                          uint32_t interfaceIndex, const char* name,
                                          const char* regtype, const char* domain,
                                          DNSServiceResolveReply callBack, void* context) {
    const auto interface = AvahiInterface(interfaceIndex);
    if (!sdRef || !callBack || !name || !regtype || !domain || !interface) {
        return kDNSServiceErr_BadParam;
    }
    // The instance name is taken as it is: a trailing dot there belongs to the name.
    Query query;
    query.kind = RequestKind::Resolve;
    query.interface = *interface;
    query.name = name;
    if (!ToAvahi(regtype, query.type) || !ToAvahi(domain, query.domain) || !AvahiTakes(query))
        return kDNSServiceErr_BadParam;
    return OpenOrAdopt(sdRef, flags, std::move(query), callBack, context);
}

DNSServiceErrorType AvahiBackend::GetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                              uint32_t interfaceIndex, DNSServiceProtocol protocol,
                                              const char* hostname,
                                              DNSServiceGetAddrInfoReply callBack, void* context) {
    const auto interface = AvahiInterface(interfaceIndex);
    if (!sdRef || !callBack || !hostname || !interface || (protocol & ~kBothFamilies))
        return kDNSServiceErr_BadParam;
    Query query;
    query.kind = RequestKind::Addresses;
    query.interface = *interface;
    // Zero lets the library choose, and this one looks up both.
    query.families = protocol ? protocol : kBothFamilies;
    if (!ToAvahi(hostname, query.host) || !AvahiTakes(query)) return kDNSServiceErr_BadParam;
    if (!(flags & kDNSServiceFlagsTimeout))
        return Open(sdRef, flags, std::move(query), callBack, context, hostname);
    // Only a lookup with a deadline stands for an early one, which always has one; the next
    // early ones ask for what it asks for.
    m_earlyRequests.LookUpFamilies(query.families);
    query.deadline = std::chrono::steady_clock::now() + kAddressTimeout;
    return OpenOrAdopt(sdRef, flags, std::move(query), callBack, context, hostname);
}

std::shared_ptr<Request> AvahiBackend::Find(DNSServiceRef sdRef) {
    std::lock_guard lock(m_mutex);
    auto it = m_requests.find(sdRef);
    return it == m_requests.end() ? nullptr : it->second;
}

std::shared_ptr<Connection> AvahiBackend::FindConnection(DNSServiceRef sdRef) {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(sdRef);
    return it == m_connections.end() ? nullptr : it->second;
}

dnssd_sock_t AvahiBackend::RefSockFD(DNSServiceRef sdRef) {
    if (auto connection = FindConnection(sdRef)) return connection->Fd();
    // A subordinate has none.
    auto request = Find(sdRef);
    return request ? request->Fd() : -1;
}

DNSServiceErrorType AvahiBackend::ProcessConnection(const std::shared_ptr<Connection>& connection) {
    if (connection->Lost()) return kDNSServiceErr_ServiceNotRunning;
    // A subordinate deallocated since it became ready has nothing left: the next one goes.
    while (auto request = connection->TakeNext()) {
        const Request* outer = std::exchange(m_delivering, request.get());
        const auto started = request->DeliverWatched();
        m_delivering = outer;
        if (!started) continue;
        // The engine has asked for what it will ever ask of these answers by now, inside the
        // callbacks that DeliverWatched ran.
        for (const QueryKey& key : *started) m_earlyRequests.DropUnadopted(*request, key);
        return kDNSServiceErr_NoError;
    }
    return connection->Lost() ? kDNSServiceErr_ServiceNotRunning : kDNSServiceErr_NoError;
}

DNSServiceErrorType AvahiBackend::ProcessResult(DNSServiceRef sdRef) {
    if (auto connection = FindConnection(sdRef)) return ProcessConnection(connection);
    // Held here as well, so that a callback deallocating its own request does not free it
    // under Deliver.
    auto request = Find(sdRef);
    // A subordinate is read through its connection, as in dns_sd.h.
    if (!request || request->Watched()) return kDNSServiceErr_BadReference;
    const Request* outer = std::exchange(m_delivering, request.get());
    const bool handedOver = request->Deliver();
    m_delivering = outer;
    if (handedOver) Retire(request);
    return kDNSServiceErr_NoError;
}

void AvahiBackend::Retire(const std::shared_ptr<Request>& request) {
    // Its Avahi object would only go on answering into a request nobody reads, and it holds a
    // place the daemon and the worker's budget count.
    m_source->Stop(request);
    // The engine has asked for what it will ever ask of this batch by now, inside the callbacks
    // that Deliver ran.
    m_earlyRequests.DropStartedBy(*request);
}

void AvahiBackend::Drop(const std::shared_ptr<Request>& request) {
    const auto connection = request->ReaderConnection();
    request->Close();
    if (connection) connection->Forget(request.get());
    // Nobody will ask for what its answers started.
    m_earlyRequests.DropStartedBy(*request);
    m_source->Stop(request);
}

void AvahiBackend::RefDeallocate(DNSServiceRef sdRef) {
    std::shared_ptr<Request> request;
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_requests.find(sdRef); it != m_requests.end()) {
            request = std::move(it->second);
            m_requests.erase(it);
        } else if (auto c = m_connections.find(sdRef); c != m_connections.end()) {
            connection = std::move(c->second);
            m_connections.erase(c);
        }
    }
    if (request) {
        Drop(request);
        return;
    }
    if (!connection) return;
    // Every subordinate goes with its connection.
    std::vector<std::shared_ptr<Request>> subordinates;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_requests.begin(); it != m_requests.end();) {
            if (it->second->SubordinateOf(connection.get())) {
                subordinates.push_back(std::move(it->second));
                it = m_requests.erase(it);
            } else {
                ++it;
            }
        }
    }
    connection->Close();
    for (const auto& subordinate : subordinates) Drop(subordinate);
}

}  // namespace dnssd::avahi
