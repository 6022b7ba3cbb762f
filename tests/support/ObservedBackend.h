// SPDX-License-Identifier: MIT
// Passes every call to another backend and tells a subclass of each request opened and of
// each reply handed on, just before the caller's callback runs: for tests and benchmarks that
// watch what the engine is told. The program itself does not use it.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "dnssd/Backend.h"

namespace dnssd {

class ObservedBackend : public Backend {
public:
    enum class Kind { Browse, Resolve, GetAddrInfo };

    ~ObservedBackend() override;

    const char* Name() const override { return m_inner->Name(); }
    DNSServiceErrorType CreateConnection(DNSServiceRef* sdRef) override {
        return m_inner->CreateConnection(sdRef);
    }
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
    // Also drops what it kept for the request (for a connection, for its subordinates too), so
    // that a long run keeps nothing per request closed.
    void RefDeallocate(DNSServiceRef sdRef) override;

protected:
    explicit ObservedBackend(std::unique_ptr<Backend> inner);

    // `request` numbers the opens from 0, failed ones included; `what` is the browse's type,
    // the resolve's instance name or the lookup's host; `ref` is null when the open failed.
    virtual void OnOpened(size_t request, Kind kind, const char* what, DNSServiceRef ref) = 0;
    virtual void OnReply(size_t request, DNSServiceRef sdRef, DNSServiceFlags flags) = 0;

private:
    struct Hop;
    // `sdRef` and `flags` as the open was given them: a subordinate's hop knows its connection.
    std::unique_ptr<Hop> NewHop(void* context, const DNSServiceRef* sdRef, DNSServiceFlags flags);
    DNSServiceErrorType Opened(std::unique_ptr<Hop> hop, Kind kind, const char* what,
                               DNSServiceRef* sdRef, DNSServiceErrorType error);

    size_t m_opens = 0;
    // The open requests' hops. Declared first so they outlive the backend whose requests point
    // at them.
    std::unordered_map<DNSServiceRef, std::unique_ptr<Hop>> m_hops;
    std::unique_ptr<Backend> m_inner;
};

}  // namespace dnssd
