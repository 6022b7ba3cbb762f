// SPDX-License-Identifier: MIT
// Wraps the real backend for lab tests: passes every call through and watches, per request, the
// flags of every reply handed to the engine. The engine retires a request at the first reply
// without kDNSServiceFlagsMoreComing, so any reply after that one for the same DNSServiceRef
// reaches an engine that no longer knows the request ("???" alerts, nodes under retired types).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dnssd/Backend.h"

namespace testing_support {

class BatchWatch final : public dnssd::Backend {
public:
    explicit BatchWatch(std::unique_ptr<dnssd::Backend> inner);
    ~BatchWatch() override;

    const char* Name() const override { return m_inner->Name(); }
    DNSServiceErrorType Browse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                               const char* regtype, const char* domain,
                               DNSServiceBrowseReply callBack, void* context) override;
    DNSServiceErrorType Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                uint32_t interfaceIndex, const char* name, const char* regtype,
                                const char* domain, DNSServiceResolveReply callBack,
                                void* context) override;
    DNSServiceErrorType GetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                    uint32_t interfaceIndex, DNSServiceProtocol protocol,
                                    const char* hostname, DNSServiceGetAddrInfoReply callBack,
                                    void* context) override;
    dnssd_sock_t RefSockFD(DNSServiceRef sdRef) override { return m_inner->RefSockFD(sdRef); }
    DNSServiceErrorType ProcessResult(DNSServiceRef sdRef) override {
        return m_inner->ProcessResult(sdRef);
    }
    void RefDeallocate(DNSServiceRef sdRef) override { m_inner->RefDeallocate(sdRef); }

    int Requests() const { return int(m_watches.size()); }
    int Replies() const;
    // Replies that came after the reply ending their request's batch.
    int LateReplies() const;
    // Replies whose DNSServiceRef is not the one their request's open returned.
    int MisaddressedReplies() const;
    // Requests that had late or misaddressed replies, described for a failure message (at most
    // `limit`).
    std::string LateReport(int limit = 10) const;

    struct Watch;

private:
    Watch& Open(const char* kind, const char* what, void* context);

    // Declared first so they outlive the backend whose requests point at them.
    std::vector<std::unique_ptr<Watch>> m_watches;
    std::unique_ptr<dnssd::Backend> m_inner;
};

}  // namespace testing_support
