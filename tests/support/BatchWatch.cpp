// SPDX-License-Identifier: MIT
#include "tests/support/BatchWatch.h"

#include <cstdio>

namespace testing_support {

struct BatchWatch::Watch {
    std::string kind;
    std::string what;
    void* context = nullptr;
    DNSServiceRef ref = nullptr;
    DNSServiceBrowseReply browse = nullptr;
    DNSServiceResolveReply resolve = nullptr;
    DNSServiceGetAddrInfoReply lookup = nullptr;
    std::vector<DNSServiceFlags> flags;  // of every reply, in order
    bool ended = false;
    int late = 0;
    int otherRef = 0;  // replies naming a ref other than the one the open returned

    void Replied(DNSServiceRef sdRef, DNSServiceFlags replyFlags) {
        flags.push_back(replyFlags);
        if (sdRef != ref) ++otherRef;
        if (ended) ++late;
        if (!(replyFlags & kDNSServiceFlagsMoreComing)) ended = true;
    }

    static void OnBrowse(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                         DNSServiceErrorType errorCode, const char* serviceName,
                         const char* regtype, const char* replyDomain, void* context) {
        auto* watch = static_cast<Watch*>(context);
        watch->Replied(sdRef, flags);
        watch->browse(sdRef, flags, interfaceIndex, errorCode, serviceName, regtype, replyDomain,
                      watch->context);
    }
    static void OnResolve(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                          DNSServiceErrorType errorCode, const char* fullname,
                          const char* hosttarget, uint16_t port, uint16_t txtLen,
                          const unsigned char* txtRecord, void* context) {
        auto* watch = static_cast<Watch*>(context);
        watch->Replied(sdRef, flags);
        watch->resolve(sdRef, flags, interfaceIndex, errorCode, fullname, hosttarget, port, txtLen,
                       txtRecord, watch->context);
    }
    static void OnLookup(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                         DNSServiceErrorType errorCode, const char* hostname,
                         const sockaddr* address, uint32_t ttl, void* context) {
        auto* watch = static_cast<Watch*>(context);
        watch->Replied(sdRef, flags);
        watch->lookup(sdRef, flags, interfaceIndex, errorCode, hostname, address, ttl,
                      watch->context);
    }
};

BatchWatch::BatchWatch(std::unique_ptr<dnssd::Backend> inner) : m_inner(std::move(inner)) {}

// Open requests end with the inner backend, before the watches they point at.
BatchWatch::~BatchWatch() {
    m_inner.reset();
}

BatchWatch::Watch& BatchWatch::Open(const char* kind, const char* what, void* context) {
    auto watch = std::make_unique<Watch>();
    watch->kind = kind;
    watch->what = what ? what : "";
    watch->context = context;
    m_watches.push_back(std::move(watch));
    return *m_watches.back();
}

DNSServiceErrorType BatchWatch::Browse(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                       uint32_t interfaceIndex, const char* regtype,
                                       const char* domain, DNSServiceBrowseReply callBack,
                                       void* context) {
    Watch& watch = Open("browse", regtype, context);
    watch.browse = callBack;
    const DNSServiceErrorType error =
        m_inner->Browse(sdRef, flags, interfaceIndex, regtype, domain, Watch::OnBrowse, &watch);
    if (error == kDNSServiceErr_NoError) watch.ref = *sdRef;
    return error;
}

DNSServiceErrorType BatchWatch::Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                        uint32_t interfaceIndex, const char* name,
                                        const char* regtype, const char* domain,
                                        DNSServiceResolveReply callBack, void* context) {
    Watch& watch = Open("resolve", name, context);
    watch.resolve = callBack;
    const DNSServiceErrorType error = m_inner->Resolve(sdRef, flags, interfaceIndex, name, regtype,
                                                       domain, Watch::OnResolve, &watch);
    if (error == kDNSServiceErr_NoError) watch.ref = *sdRef;
    return error;
}

DNSServiceErrorType BatchWatch::GetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                            uint32_t interfaceIndex, DNSServiceProtocol protocol,
                                            const char* hostname,
                                            DNSServiceGetAddrInfoReply callBack, void* context) {
    Watch& watch = Open("lookup", hostname, context);
    watch.lookup = callBack;
    const DNSServiceErrorType error = m_inner->GetAddrInfo(sdRef, flags, interfaceIndex, protocol,
                                                           hostname, Watch::OnLookup, &watch);
    if (error == kDNSServiceErr_NoError) watch.ref = *sdRef;
    return error;
}

int BatchWatch::Replies() const {
    int replies = 0;
    for (const auto& watch : m_watches) replies += int(watch->flags.size());
    return replies;
}

int BatchWatch::LateReplies() const {
    int late = 0;
    for (const auto& watch : m_watches) late += watch->late;
    return late;
}

int BatchWatch::MisaddressedReplies() const {
    int replies = 0;
    for (const auto& watch : m_watches) replies += watch->otherRef;
    return replies;
}

std::string BatchWatch::LateReport(int limit) const {
    std::string out;
    int shown = 0, requests = 0;
    for (const auto& watch : m_watches) {
        if (watch->late == 0 && watch->otherRef == 0) continue;
        ++requests;
        if (shown++ >= limit) continue;
        out += watch->kind + " " + watch->what + ": " + std::to_string(watch->flags.size()) +
               " replies, " + std::to_string(watch->late) + " after its batch ended";
        if (watch->otherRef) out += ", " + std::to_string(watch->otherRef) + " naming another ref";
        out += "; flags";
        for (size_t i = 0; i < watch->flags.size() && i < 40; ++i) {
            char hex[16];
            std::snprintf(hex, sizeof hex, " %x", unsigned(watch->flags[i]));
            out += hex;
        }
        if (watch->flags.size() > 40) out += " ...";
        out += '\n';
    }
    if (requests) out = std::to_string(requests) + " requests had such replies:\n" + out;
    return out;
}

}  // namespace testing_support
