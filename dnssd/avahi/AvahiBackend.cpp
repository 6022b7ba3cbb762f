#include "dnssd/avahi/AvahiBackend.h"

#include <avahi-common/domain.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>

#include "dnssd/avahi/ClientSource.h"

namespace dnssd::avahi {
namespace {

constexpr std::string_view kServiceTypesType = "_services._dns-sd._udp";

// Beyond this many descriptors a process is usually leaking, not sweeping.
constexpr rlim_t kDescriptorLimit = 65536;

std::optional<AvahiIfIndex> AvahiInterface(uint32_t interfaceIndex) {
    if (interfaceIndex == kDNSServiceInterfaceIndexAny) return AVAHI_IF_UNSPEC;
    if (interfaceIndex > INT_MAX) return std::nullopt;
    return static_cast<AvahiIfIndex>(interfaceIndex);
}

bool ValidDomain(const std::string& domain) {
    return domain.empty() || avahi_is_valid_domain_name(domain.c_str());
}

std::string EarlyKey(const std::string& type, const std::string& domain) {
    return type + '\n' + domain;
}

}  // namespace

// Every request holds a descriptor and a large sweep opens thousands at once, past the usual
// soft limit of 1024. The engine polls with poll(), so high descriptor numbers are fine.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY
                              ? kDescriptorLimit
                              : std::min(limit.rlim_max, kDescriptorLimit);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

AvahiBackend::AvahiBackend(std::unique_ptr<Source> source) : m_source(std::move(source)) {}

AvahiBackend::~AvahiBackend() {
    // The source's thread goes first so that nothing feeds a request while it is torn down.
    m_source.reset();
    for (auto& [ref, request] : m_requests) request->Close();
    for (auto& [key, request] : m_early) request->Close();
}

DNSServiceErrorType AvahiBackend::Open(DNSServiceRef* sdRef, Query query, ReplyCallback callback,
                                       void* context, std::string askedHost) {
    if (!m_source->Running()) return kDNSServiceErr_ServiceNotRunning;
    // Enumerating the default domain's types: each type's instances are browsed at once.
    const bool enumeratesDefaultDomain = query.kind == RequestKind::ServiceTypes &&
                                         query.interface == AVAHI_IF_UNSPEC && query.domain.empty();
    const bool enumerates = query.kind == RequestKind::ServiceTypes;
    const std::string domain = query.domain.empty() ? m_source->DefaultDomain() : query.domain;
    auto request = Request::Create(std::move(query), callback, context, std::move(askedHost));
    if (!request) return kDNSServiceErr_NoMemory;
    if (enumerates) request->SetEnumeratedDomain(domain);
    if (enumeratesDefaultDomain) {
        request->SetTypeSeen(
            [this](const std::string& type, const std::string&) { StartEarlyBrowse(type, {}); });
    }
    {
        std::lock_guard lock(m_mutex);
        m_requests.emplace(request->Ref(), request);
    }
    *sdRef = request->Ref();
    m_source->Start(std::move(request));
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
    query.type = WithoutRootDot(regtype);
    query.domain = WithoutRootDot(domain ? domain : "");
    if (query.type == kServiceTypesType) {
        query.kind = RequestKind::ServiceTypes;
        query.type.clear();
    } else if (!avahi_is_valid_service_type_generic(query.type.c_str())) {
        return kDNSServiceErr_BadParam;
    }
    if (!ValidDomain(query.domain)) return kDNSServiceErr_BadParam;
    if (auto early = TakeEarlyBrowse(query)) {
        early->Adopt(callBack, context);
        std::lock_guard lock(m_mutex);
        m_requests.emplace(early->Ref(), early);
        *sdRef = early->Ref();
        return kDNSServiceErr_NoError;
    }
    return Open(sdRef, std::move(query), callBack, context);
}

void AvahiBackend::StartEarlyBrowse(const std::string& type, const std::string& domain) {
    if (!avahi_is_valid_service_type_generic(type.c_str())) return;
    std::shared_ptr<Request> request;
    {
        std::lock_guard lock(m_mutex);
        const std::string key = EarlyKey(type, domain);
        if (m_earlyClosed || m_earlyStarted >= kMaxEarlyBrowses || m_early.count(key)) return;
        Query query;
        query.kind = RequestKind::Services;
        query.interface = AVAHI_IF_UNSPEC;
        query.type = type;
        query.domain = domain;
        request = Request::Create(std::move(query), DNSServiceBrowseReply{}, nullptr);
        if (!request) return;
        m_early.emplace(key, request);
        ++m_earlyStarted;
    }
    m_source->Start(request);
}

std::shared_ptr<Request> AvahiBackend::TakeEarlyBrowse(const Query& query) {
    if (query.kind != RequestKind::Services || query.interface != AVAHI_IF_UNSPEC) return nullptr;
    std::lock_guard lock(m_mutex);
    const auto it = m_early.find(EarlyKey(query.type, query.domain));
    if (it == m_early.end()) return nullptr;
    auto request = std::move(it->second);
    m_early.erase(it);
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
    query.type = WithoutRootDot(regtype);
    query.domain = WithoutRootDot(domain);
    if (!avahi_is_valid_service_name(query.name.c_str()) ||
        !avahi_is_valid_service_type_generic(query.type.c_str()) || !ValidDomain(query.domain)) {
        return kDNSServiceErr_BadParam;
    }
    return Open(sdRef, std::move(query), callBack, context);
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
    query.host = WithoutRootDot(hostname);
    if (query.host.empty() || !avahi_is_valid_domain_name(query.host.c_str())) {
        return kDNSServiceErr_BadParam;
    }
    if (flags & kDNSServiceFlagsTimeout) {
        query.deadline = std::chrono::steady_clock::now() + kAddressTimeout;
    }
    return Open(sdRef, std::move(query), callBack, context, hostname);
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
    if (request->Deliver()) Retire(request);
    return kDNSServiceErr_NoError;
}

void AvahiBackend::Retire(const std::shared_ptr<Request>& request) {
    // Its Avahi object would only go on answering into a request nobody reads, and it holds a
    // place the daemon and the worker's budget count.
    m_source->Stop(request);
    if (request->query().kind != RequestKind::ServiceTypes) return;
    // The engine has asked for every type of the enumeration's batch by now, inside the
    // callbacks that Deliver ran; browses started for later types would never be adopted.
    std::unordered_map<std::string, std::shared_ptr<Request>> unadopted;
    {
        std::lock_guard lock(m_mutex);
        m_earlyClosed = true;
        unadopted.swap(m_early);
    }
    for (auto& [key, early] : unadopted) {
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
    m_source->Stop(std::move(request));
}

std::unique_ptr<Backend> ConnectToAvahiDaemon() {
    auto source = ClientSource::Connect();
    if (!source) return nullptr;
    RaiseDescriptorLimit();
    return std::make_unique<AvahiBackend>(std::move(source));
}

}  // namespace dnssd::avahi
