// SPDX-License-Identifier: MIT
#include "tests/support/ObservedBackend.h"

namespace dnssd {

// One request's way back: the caller's callback and context, behind the observer.
struct ObservedBackend::Hop {
    // Only the callback field matching the request's kind is set. `connection` holds the shared
    // connection's ref, and only for a subordinate request.
    ObservedBackend* self = nullptr;
    size_t request = 0;
    void* context = nullptr;
    DNSServiceBrowseReply browse = nullptr;
    DNSServiceResolveReply resolve = nullptr;
    DNSServiceGetAddrInfoReply lookup = nullptr;
    DNSServiceRef connection = nullptr;

    static void OnBrowse(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                         DNSServiceErrorType errorCode, const char* serviceName,
                         const char* regtype, const char* replyDomain, void* context) {
        // The inner backend was handed this hop as the context. The observer is told first, then
        // the caller's callback runs with the caller's own context.
        auto* hop = static_cast<Hop*>(context);
        hop->self->OnReply(hop->request, sdRef, flags);
        hop->browse(sdRef, flags, interfaceIndex, errorCode, serviceName, regtype, replyDomain,
                    hop->context);
    }
    static void OnResolve(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                          DNSServiceErrorType errorCode, const char* fullname,
                          const char* hosttarget, uint16_t port, uint16_t txtLen,
                          const unsigned char* txtRecord, void* context) {
        auto* hop = static_cast<Hop*>(context);
        hop->self->OnReply(hop->request, sdRef, flags);
        hop->resolve(sdRef, flags, interfaceIndex, errorCode, fullname, hosttarget, port, txtLen,
                     txtRecord, hop->context);
    }
    static void OnLookup(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                         DNSServiceErrorType errorCode, const char* hostname,
                         const sockaddr* address, uint32_t ttl, void* context) {
        auto* hop = static_cast<Hop*>(context);
        hop->self->OnReply(hop->request, sdRef, flags);
        hop->lookup(sdRef, flags, interfaceIndex, errorCode, hostname, address, ttl, hop->context);
    }
};

ObservedBackend::ObservedBackend(std::unique_ptr<Backend> inner) : m_inner(std::move(inner)) {}

// Open requests end with the inner backend, before the hops they point at.
ObservedBackend::~ObservedBackend() {
    m_inner.reset();
}

std::unique_ptr<ObservedBackend::Hop> ObservedBackend::NewHop(void* context,
                                                              const DNSServiceRef* sdRef,
                                                              DNSServiceFlags flags) {
    auto hop = std::make_unique<Hop>();
    hop->self = this;
    // The number is taken before the open is tried, so failed opens use a number too.
    hop->request = m_opens++;
    hop->context = context;
    // With kDNSServiceFlagsShareConnection, `*sdRef` already holds the connection's ref on entry.
    // Recording it lets closing the connection drop this hop.
    if ((flags & kDNSServiceFlagsShareConnection) && sdRef) hop->connection = *sdRef;
    return hop;
}

DNSServiceErrorType ObservedBackend::Opened(std::unique_ptr<Hop> hop, Kind kind, const char* what,
                                            DNSServiceRef* sdRef, DNSServiceErrorType error) {
    // An open counts as successful only with no error and a non-null `sdRef`. The observer hears
    // of failed opens too, with a null ref.
    const bool open = error == kDNSServiceErr_NoError && sdRef;
    OnOpened(hop->request, kind, what ? what : "", open ? *sdRef : nullptr);
    // insert_or_assign replaces any hop still stored under a ref value that has been handed out
    // again. On failure the hop is destroyed when this returns.
    if (open) m_hops.insert_or_assign(*sdRef, std::move(hop));
    return error;
}

DNSServiceErrorType ObservedBackend::Browse(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                            uint32_t interfaceIndex, const char* regtype,
                                            const char* domain, DNSServiceBrowseReply callBack,
                                            void* context) {
    auto hop = NewHop(context, sdRef, flags);
    hop->browse = callBack;
    // The inner backend gets the hop's static callback and the hop as context. The map keeps the
    // hop alive after this returns.
    const DNSServiceErrorType error =
        m_inner->Browse(sdRef, flags, interfaceIndex, regtype, domain, Hop::OnBrowse, hop.get());
    return Opened(std::move(hop), Kind::Browse, regtype, sdRef, error);
}

DNSServiceErrorType ObservedBackend::Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                             uint32_t interfaceIndex, const char* name,
                                             const char* regtype, const char* domain,
                                             DNSServiceResolveReply callBack, void* context) {
    auto hop = NewHop(context, sdRef, flags);
    hop->resolve = callBack;
    const DNSServiceErrorType error = m_inner->Resolve(sdRef, flags, interfaceIndex, name, regtype,
                                                       domain, Hop::OnResolve, hop.get());
    return Opened(std::move(hop), Kind::Resolve, name, sdRef, error);
}

DNSServiceErrorType ObservedBackend::GetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                 uint32_t interfaceIndex,
                                                 DNSServiceProtocol protocol, const char* hostname,
                                                 DNSServiceGetAddrInfoReply callBack,
                                                 void* context) {
    auto hop = NewHop(context, sdRef, flags);
    hop->lookup = callBack;
    const DNSServiceErrorType error = m_inner->GetAddrInfo(sdRef, flags, interfaceIndex, protocol,
                                                           hostname, Hop::OnLookup, hop.get());
    return Opened(std::move(hop), Kind::GetAddrInfo, hostname, sdRef, error);
}

void ObservedBackend::RefDeallocate(DNSServiceRef sdRef) {
    // The inner backend frees the request first, so no reply can reach the hop after it is erased.
    m_inner->RefDeallocate(sdRef);
    // A callback that closes its own request returns through its hop without touching it again.
    m_hops.erase(sdRef);
    // Closing a shared connection also drops the hops of every subordinate opened on it.
    std::erase_if(m_hops, [sdRef](const auto& hop) { return hop.second->connection == sdRef; });
}

}  // namespace dnssd
