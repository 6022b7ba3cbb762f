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

bool ScriptedBackend::Request::AsksFor(int family) const {
    const DNSServiceProtocol asked =
        protocol ? protocol : kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6;
    return (family == AF_INET && (asked & kDNSServiceProtocol_IPv4)) ||
           (family == AF_INET6 && (asked & kDNSServiceProtocol_IPv6));
}

ScriptedBackend::~ScriptedBackend() {
    for (auto& request : m_requests) {
        if (request->fd >= 0) close(request->fd);
    }
}

ScriptedBackend::Request* ScriptedBackend::Record(DNSServiceRef sdRef) const {
    const auto it = std::find_if(m_requests.begin(), m_requests.end(),
                                 [&](const auto& r) { return RefOf(r.get()) == sdRef; });
    return it == m_requests.end() ? nullptr : it->get();
}

ScriptedBackend::Request* ScriptedBackend::Lookup(DNSServiceRef sdRef) const {
    Request* request = Record(sdRef);
    return request && !request->closes ? request : nullptr;
}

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

ScriptedBackend::Request* ScriptedBackend::Find(Kind kind, const std::string& key) const {
    const auto all = FindAll(kind, key);
    return all.empty() ? nullptr : all.back();
}

DNSServiceErrorType ScriptedBackend::Open(std::unique_ptr<Request> request, DNSServiceRef* sdRef) {
    // What every backend refuses: a subtype form that is not a type and one subtype, a protocol
    // bit dns_sd.h does not define.
    if (request->kind == Kind::Browse && request->type.find(',') != std::string::npos &&
        !avahi::AvahiBrowseType(request->type))
        return kDNSServiceErr_BadParam;
    if (request->protocol &
        ~DNSServiceProtocol{kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6})
        return kDNSServiceErr_BadParam;
    if (m_openResult) {
        if (const DNSServiceErrorType error = m_openResult(*request)) return error;
    }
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

void ScriptedBackend::Push(Request* request, DNSServiceFlags flags, std::function<void()> reply) {
    if (request->retired || request->fd < 0) {
        ++request->dropped;
        return;
    }
    if (request->pending.empty()) SetReadable(request->fd, true);
    request->pending.push_back({flags, std::move(reply)});
}

void ScriptedBackend::QueueBrowse(Request* request, DNSServiceFlags flags, uint32_t interfaceIndex,
                                  DNSServiceErrorType error, std::string name, std::string type,
                                  std::string domain) {
    Push(request, flags, [=] {
        request->browseReply(RefOf(request), flags, interfaceIndex, error, name.c_str(),
                             type.c_str(), domain.c_str(), request->context);
    });
}

void ScriptedBackend::QueueResolve(Request* request, DNSServiceFlags flags, uint32_t interfaceIndex,
                                   DNSServiceErrorType error, std::string host,
                                   uint16_t portNetworkOrder, std::string txt,
                                   std::string fullName) {
    Push(request, flags, [=] {
        // The record is handed over in a buffer of exactly its length, so a reader that goes
        // past it is caught by the sanitizers.
        std::unique_ptr<unsigned char[]> record(new unsigned char[std::max<size_t>(txt.size(), 1)]);
        std::memcpy(record.get(), txt.data(), txt.size());
        request->resolveReply(RefOf(request), flags, interfaceIndex, error, fullName.c_str(),
                              host.c_str(), portNetworkOrder, uint16_t(txt.size()),
                              txt.empty() ? nullptr : record.get(), request->context);
    });
}

void ScriptedBackend::QueueAddress(Request* request, DNSServiceFlags flags,
                                   DNSServiceErrorType error, const char* address, int family) {
    QueueAddress(
        request,
        AddressReply{
            .flags = flags, .error = error, .address = address ? address : "", .family = family});
}

void ScriptedBackend::QueueAddress(Request* request, AddressReply reply) {
    const uint32_t interfaceIndex = reply.interfaceIndex.value_or(request->interfaceIndex);
    sockaddr_in in{};
    sockaddr_in6 in6{};
    if (!reply.address.empty()) {
        std::string text = reply.address;
        std::optional<uint32_t> scope;
        if (const size_t percent = text.find('%'); percent != std::string::npos) {
            scope = uint32_t(std::strtoul(text.c_str() + percent + 1, nullptr, 10));
            text.resize(percent);
        }
        in_addr v4{};
        const bool isV4 = inet_pton(AF_INET, text.c_str(), &v4) == 1;
        const int family = reply.family ? reply.family : isV4 ? AF_INET : AF_INET6;
        if (family == AF_INET6) {
            in6.sin6_family = AF_INET6;
            if (isV4) {
                in6.sin6_addr.s6_addr[10] = in6.sin6_addr.s6_addr[11] = 0xff;
                std::memcpy(&in6.sin6_addr.s6_addr[12], &v4, sizeof v4);
            } else {
                inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr);
            }
            in6.sin6_scope_id =
                scope.value_or(IN6_IS_ADDR_LINKLOCAL(&in6.sin6_addr) ? interfaceIndex : 0);
        } else {
            in.sin_family = sa_family_t(family);
            in.sin_addr = v4;
        }
    }
    const bool none = reply.address.empty();
    Push(request, reply.flags, [=] {
        // The sockaddr is exactly as long as its family's, as a real library's is, so a reader
        // that goes past it is caught by the sanitizers.
        sockaddr_in v4 = in;
        const auto v6 = std::make_unique<sockaddr_in6>(in6);
        const sockaddr* address = nullptr;
        if (!none && in6.sin6_family == AF_INET6) {
            address = reinterpret_cast<const sockaddr*>(v6.get());
        } else if (!none) {
            address = reinterpret_cast<const sockaddr*>(&v4);
        }
        request->addrInfoReply(RefOf(request), reply.flags, interfaceIndex, reply.error,
                               request->host.c_str(), address, reply.ttl, request->context);
    });
}

dnssd_sock_t ScriptedBackend::RefSockFD(DNSServiceRef sdRef) {
    Request* request = Lookup(sdRef);
    if (!request) return -1;
    return request->sockFdOverride.value_or(request->fd);
}

DNSServiceErrorType ScriptedBackend::ProcessResult(DNSServiceRef sdRef) {
    Request* request = Lookup(sdRef);
    if (!request) return kDNSServiceErr_BadReference;
    ++m_processCount;
    ++request->processed;
    if (request->inCallback) {
        ++m_reentries;
        return kDNSServiceErr_BadState;
    }
    if (request->pending.empty()) return kDNSServiceErr_NoError;
    auto handover = TakeFirstBatch(request->pending);
    request->dropped += int(handover.dropped);
    if (handover.endsBatch) request->retired = true;
    SetReadable(request->fd, false);
    request->inCallback = true;
    for (auto& reply : handover.ready) {
        // A callback may deallocate its own request.
        if (request->fd < 0) break;
        reply.deliver();
    }
    request->inCallback = false;
    return kDNSServiceErr_NoError;
}

void ScriptedBackend::RefDeallocate(DNSServiceRef sdRef) {
    // A second close is counted, so a test sees it: in a real library it frees freed memory.
    if (Request* request = Record(sdRef)) {
        ++request->closes;
        request->pending.clear();
        if (request->fd >= 0) close(request->fd);
        request->fd = -1;
    }
}

}  // namespace dnssd
