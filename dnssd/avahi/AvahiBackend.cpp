// SPDX-License-Identifier: MIT
#include "dnssd/avahi/AvahiBackend.h"

#include <avahi-common/domain.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "dnssd/avahi/ClientObjects.h"
#include "dnssd/avahi/WorkerSource.h"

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

// What makes two queries the same request, as the engine asks for it.
std::string EarlyKey(const Query& query) {
    std::string key = std::to_string(static_cast<int>(query.kind)) + '\n' +
                      std::to_string(query.interface) + '\n';
    for (const std::string* part : {&query.name, &query.type, &query.domain, &query.host}) {
        key += *part;
        key += '\n';
    }
    return key;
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
    for (auto& [key, early] : m_early) early.request->Close();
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
    auto early = TakeEarly(query);
    if (!early) return Open(sdRef, std::move(query), callback, context, std::move(askedHost));
    early->Adopt(callback, context, std::move(askedHost), query.deadline);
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
    query.type = WithoutRootDot(regtype);
    query.domain = WithoutRootDot(domain ? domain : "");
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
    if (query.kind == RequestKind::Addresses) query.host = WithoutRootDot(query.host);
    ReplyCallback none;
    if (query.kind == RequestKind::Resolve) none = DNSServiceResolveReply{};
    if (query.kind == RequestKind::Addresses) none = DNSServiceGetAddrInfoReply{};
    std::shared_ptr<Request> request;
    {
        std::lock_guard lock(m_mutex);
        // The parent's batch may have been handed over meanwhile: its answers are not read.
        if (parent.HandedOver() || m_early.size() >= kMaxEarlyWaiting) return;
        // Nor are those of a parent that was closed or dropped (its Avahi object may answer
        // until the worker stops it): what it started would never be asked for or dropped.
        if (!TrackedLocked(parent)) return;
        if (query.kind == RequestKind::Services && m_earlyBrowses.size() >= kMaxEarlyBrowses)
            return;
        std::string key = EarlyKey(query);
        const auto [first, last] = m_early.equal_range(key);
        for (auto it = first; it != last; ++it)
            if (it->second.parent == &parent) return;
        request = Request::Create(std::move(query), none, nullptr);
        if (!request) return;
        request->SetFollowUp(
            [this](const Request& p, Query next) { StartEarly(p, std::move(next)); });
        if (request->query().kind == RequestKind::Services) m_earlyBrowses.insert(request.get());
        m_earlyChildren[&parent].push_back(key);
        m_early.emplace(std::move(key), Early{request, &parent});
    }
    m_source->Start(request);
}

std::shared_ptr<Request> AvahiBackend::TakeEarly(const Query& query) {
    std::shared_ptr<Request> request;
    {
        std::lock_guard lock(m_mutex);
        const auto [first, last] = m_early.equal_range(EarlyKey(query));
        if (first == last) return nullptr;
        // Any of them answers the query. The one started by the answer being handed over is
        // the asker's own (the others are their own askers'); otherwise one whose answer is
        // complete is read at once.
        auto taken = first;
        for (auto it = first; it != last; ++it) {
            if (it->second.parent == m_delivering) {
                taken = it;
                break;
            }
            if (it->second.request->Complete() && !taken->second.request->Complete()) taken = it;
        }
        request = std::move(taken->second.request);
        m_early.erase(taken);
        // The engine's from now on, without a moment untracked in which its answers would
        // start nothing.
        m_requests.emplace(request->Ref(), request);
    }
    // A resolve started long before it was asked for may have given up while the network was
    // busiest (a large network's first seconds); asked now, it may well succeed. A lookup's
    // timeout, by contrast, is its answer: the host has no IPv4 address.
    if (query.kind == RequestKind::Resolve && request->Failed()) {
        {
            std::lock_guard lock(m_mutex);
            m_requests.erase(request->Ref());
        }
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
    query.type = WithoutRootDot(regtype);
    query.domain = WithoutRootDot(domain);
    if (!avahi_is_valid_service_name(query.name.c_str()) ||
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
    query.host = WithoutRootDot(hostname);
    if (query.host.empty() || !avahi_is_valid_domain_name(query.host.c_str())) {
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
    // that Deliver ran. Early requests started from its answers and not taken up are dropped,
    // and so, in turn, is what they started.
    std::vector<std::shared_ptr<Request>> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped = TakeEarlyDescendantsLocked(request.get());
    }
    CloseAndStop(std::move(dropped));
}

std::vector<std::shared_ptr<Request>> AvahiBackend::TakeEarlyDescendantsLocked(
    const Request* parent) {
    std::vector<std::shared_ptr<Request>> taken;
    std::vector<const Request*> parents = {parent};
    while (!parents.empty()) {
        const Request* next = parents.back();
        parents.pop_back();
        const auto children = m_earlyChildren.find(next);
        if (children == m_earlyChildren.end()) continue;
        for (const std::string& key : children->second) {
            auto [it, last] = m_early.equal_range(key);
            while (it != last) {
                if (it->second.parent != next) {
                    ++it;
                    continue;
                }
                parents.push_back(it->second.request.get());
                m_earlyBrowses.erase(it->second.request.get());
                taken.push_back(std::move(it->second.request));
                it = m_early.erase(it);
            }
        }
        m_earlyChildren.erase(children);
    }
    return taken;
}

void AvahiBackend::CloseAndStop(std::vector<std::shared_ptr<Request>> requests) {
    for (auto& request : requests) {
        request->Close();
        m_source->Stop(std::move(request));
    }
}

void AvahiBackend::RefDeallocate(DNSServiceRef sdRef) {
    // A request closed before its batch was handed over leaves the early requests its answers
    // started: nobody will ask for them now, and a later sweep must not adopt them.
    std::vector<std::shared_ptr<Request>> closed;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_requests.find(sdRef);
        if (it == m_requests.end()) return;
        m_earlyBrowses.erase(it->second.get());
        std::vector<std::shared_ptr<Request>> early = TakeEarlyDescendantsLocked(it->second.get());
        closed.push_back(std::move(it->second));
        m_requests.erase(it);
        std::move(early.begin(), early.end(), std::back_inserter(closed));
    }
    CloseAndStop(std::move(closed));
}

bool AvahiBackend::TrackedLocked(const Request& request) const {
    if (m_requests.count(reinterpret_cast<DNSServiceRef>(const_cast<Request*>(&request))))
        return true;
    const auto [first, last] = m_early.equal_range(EarlyKey(request.query()));
    return std::any_of(first, last,
                       [&](const auto& e) { return e.second.request.get() == &request; });
}

std::unique_ptr<Backend> ConnectToAvahiDaemon() {
    auto source = WorkerSource::Create(MakeClientObjects);
    if (!source) return nullptr;
    RaiseDescriptorLimit();
    return std::make_unique<AvahiBackend>(std::move(source));
}

}  // namespace dnssd::avahi
