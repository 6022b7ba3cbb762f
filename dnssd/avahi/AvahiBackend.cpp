// SPDX-License-Identifier: MIT
#include "dnssd/avahi/AvahiBackend.h"

#include <avahi-common/domain.h>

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

bool ValidDomain(const std::string& domain) {
    return domain.empty() || avahi_is_valid_domain_name(domain.c_str());
}

// A name the engine hands over, in Avahi's presentation; false when it has none.
bool ToAvahi(const char* dnsSdName, std::string& avahiName) {
    auto converted = AvahiName(dnsSdName);
    if (!converted) return false;
    avahiName = std::move(*converted);
    return true;
}

}  // namespace

AvahiBackend::AvahiBackend(std::unique_ptr<Source> source) : m_source(std::move(source)) {}

AvahiBackend::~AvahiBackend() {
    // The source's thread goes first so that nothing feeds a request while it is torn down.
    m_source.reset();
    for (auto& [ref, request] : m_requests) request->Close();
    for (auto& early : m_early.TakeAll()) early->Close();
}

DNSServiceErrorType AvahiBackend::Open(DNSServiceRef* sdRef, Query query, ReplyCallback callback,
                                       void* context, std::string askedHost) {
    if (!m_source->Running()) return kDNSServiceErr_ServiceNotRunning;
    // Only the engine's enumeration of the default domain leads to browses it will open.
    const bool enumerates = query.kind == RequestKind::ServiceTypes;
    const bool anticipated =
        !enumerates || (query.interface == AVAHI_IF_UNSPEC && query.domain.empty());
    const std::string domain = query.domain.empty() ? m_source->DefaultDomain() : query.domain;
    auto request = Request::Create(std::move(query), callback, context, std::move(askedHost));
    if (!request) return kDNSServiceErr_NoMemory;
    if (enumerates) request->SetEnumeratedDomain(domain);
    if (anticipated) {
        request->SetFollowUp(
            [this](const Request& parent, Query next) { StartEarly(parent, std::move(next)); });
    }
    {
        std::lock_guard lock(m_mutex);
        m_requests.emplace(request->Ref(), request);
    }
    *sdRef = request->Ref();
    m_source->Start(std::move(request));
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType AvahiBackend::OpenOrAdopt(DNSServiceRef* sdRef, Query query,
                                              ReplyCallback callback, void* context,
                                              std::string askedHost) {
    // An early request outlives the service that started it: adopted, it would only end with
    // an error reply, where a fresh open says at once that the service is gone.
    if (!m_source->Running()) return kDNSServiceErr_ServiceNotRunning;
    auto early = TakeEarly(query);
    if (!early) return Open(sdRef, std::move(query), callback, context, std::move(askedHost));
    early->Adopt(callback, context, std::move(askedHost), query.deadline);
    {
        std::lock_guard lock(m_mutex);
        m_requests.emplace(early->Ref(), early);
    }
    *sdRef = early->Ref();
    m_source->Asked(std::move(early));
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType AvahiBackend::Browse(DNSServiceRef* sdRef, DNSServiceFlags /*flags*/,
                                         uint32_t interfaceIndex, const char* regtype,
                                         const char* domain, DNSServiceBrowseReply callBack,
                                         void* context) {
    const auto interface = AvahiInterface(interfaceIndex);
    if (!sdRef || !callBack || !regtype || !interface) return kDNSServiceErr_BadParam;
    Query query;
    query.interface = *interface;
    if (!ToAvahi(regtype, query.type) || !ToAvahi(domain ? domain : "", query.domain))
        return kDNSServiceErr_BadParam;
    if (query.type == kServiceTypesType) {
        query.kind = RequestKind::ServiceTypes;
        query.type.clear();
    } else if (!avahi_is_valid_service_type_generic(query.type.c_str())) {
        return kDNSServiceErr_BadParam;
    }
    if (!ValidDomain(query.domain)) return kDNSServiceErr_BadParam;
    return OpenOrAdopt(sdRef, std::move(query), callBack, context);
}

void AvahiBackend::StartEarly(const Request& parent, Query query) {
    if (query.kind == RequestKind::Services &&
        !avahi_is_valid_service_type_generic(query.type.c_str()))
        return;
    // No deadline: the asker's clock starts when it asks, and one never asked for ends at
    // Avahi's "all for now" or with its parent's batch.
    ReplyCallback none;
    if (query.kind == RequestKind::Resolve) none = DNSServiceResolveReply{};
    if (query.kind == RequestKind::Addresses) none = DNSServiceGetAddrInfoReply{};
    std::shared_ptr<Request> request;
    {
        std::lock_guard lock(m_mutex);
        QueryKey key = query;
        if (!m_early.Admits(parent, key)) return;
        request = Request::Create(std::move(query), none, nullptr);
        if (!request) return;
        request->SetFollowUp(
            [this](const Request& p, Query next) { StartEarly(p, std::move(next)); });
        m_early.Add(parent, std::move(key), request);
    }
    m_source->Start(request);
}

std::shared_ptr<Request> AvahiBackend::TakeEarly(const Query& query) {
    std::shared_ptr<Request> request;
    {
        std::lock_guard lock(m_mutex);
        request = m_early.Take(query, m_delivering);
    }
    if (!request) return nullptr;
    // A resolve started long before it was asked for may have given up while the network was
    // busiest (a large network's first seconds); asked now, it may well succeed. A lookup's
    // timeout, by contrast, is taken as its answer: the host has no IPv4 address, or answered
    // only after the lookup's window. A lookup asked anew might catch such a late answer, but
    // would hold the sweep a whole window more for every host that has none.
    if (query.kind == RequestKind::Resolve && request->Failed()) {
        request->Close();
        m_source->Stop(std::move(request));
        return nullptr;
    }
    return request;
}

DNSServiceErrorType AvahiBackend::Resolve(DNSServiceRef* sdRef, DNSServiceFlags /*flags*/,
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
    if (!ToAvahi(regtype, query.type) || !ToAvahi(domain, query.domain) ||
        !avahi_is_valid_service_name(query.name.c_str()) ||
        !avahi_is_valid_service_type_generic(query.type.c_str()) || !ValidDomain(query.domain)) {
        return kDNSServiceErr_BadParam;
    }
    return OpenOrAdopt(sdRef, std::move(query), callBack, context);
}

DNSServiceErrorType AvahiBackend::GetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                              uint32_t interfaceIndex, DNSServiceProtocol protocol,
                                              const char* hostname,
                                              DNSServiceGetAddrInfoReply callBack, void* context) {
    const auto interface = AvahiInterface(interfaceIndex);
    if (!sdRef || !callBack || !hostname || !interface) return kDNSServiceErr_BadParam;
    // Zero lets the library choose, and this one only looks up IPv4 addresses.
    if (protocol != 0 && protocol != kDNSServiceProtocol_IPv4) {
        return kDNSServiceErr_Unsupported;
    }
    Query query;
    query.kind = RequestKind::Addresses;
    query.interface = *interface;
    if (!ToAvahi(hostname, query.host) || query.host.empty() ||
        !avahi_is_valid_domain_name(query.host.c_str())) {
        return kDNSServiceErr_BadParam;
    }
    if (!(flags & kDNSServiceFlagsTimeout))
        return Open(sdRef, std::move(query), callBack, context, hostname);
    // Only a lookup with a deadline stands for an early one, which always has one.
    query.deadline = std::chrono::steady_clock::now() + kAddressTimeout;
    return OpenOrAdopt(sdRef, std::move(query), callBack, context, hostname);
}

std::shared_ptr<Request> AvahiBackend::Find(DNSServiceRef sdRef) {
    std::lock_guard lock(m_mutex);
    auto it = m_requests.find(sdRef);
    return it == m_requests.end() ? nullptr : it->second;
}

dnssd_sock_t AvahiBackend::RefSockFD(DNSServiceRef sdRef) {
    auto request = Find(sdRef);
    return request ? request->Fd() : -1;
}

DNSServiceErrorType AvahiBackend::ProcessResult(DNSServiceRef sdRef) {
    // Held here as well, so that a callback deallocating its own request does not free it
    // under Deliver.
    auto request = Find(sdRef);
    if (!request) return kDNSServiceErr_BadReference;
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
    DropEarlyStartedBy(*request);
}

void AvahiBackend::DropEarlyStartedBy(const Request& parent) {
    std::vector<std::shared_ptr<Request>> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped = m_early.DropStartedBy(parent);
    }
    for (auto& early : dropped) {
        early->Close();
        m_source->Stop(std::move(early));
    }
}

void AvahiBackend::RefDeallocate(DNSServiceRef sdRef) {
    std::shared_ptr<Request> request;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_requests.find(sdRef);
        if (it == m_requests.end()) return;
        request = std::move(it->second);
        m_requests.erase(it);
    }
    request->Close();
    // Nobody will ask for what its answers started.
    DropEarlyStartedBy(*request);
    m_source->Stop(std::move(request));
}

}  // namespace dnssd::avahi
