// SPDX-License-Identifier: MIT
// Forwards every call to the platform's dns_sd client library, loaded by file name when the
// backend is made and released with it.
#pragma once

#include <string>

#include "dnssd/Backend.h"

namespace dnssd {

class SystemLibraryBackend final : public Backend {
public:
    static constexpr const char* kDefaultLibrary = "libdns_sd.so.1";

    explicit SystemLibraryBackend(std::string libraryName = kDefaultLibrary);
    ~SystemLibraryBackend() override;
    SystemLibraryBackend(const SystemLibraryBackend&) = delete;
    SystemLibraryBackend& operator=(const SystemLibraryBackend&) = delete;

    bool IsLoaded() const { return m_library != nullptr; }
    // Whether the library's DNS-SD service takes a request: a browse is opened and closed.
    bool ServiceAnswers();

    const char* Name() const override { return "dns_sd library"; }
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
    dnssd_sock_t RefSockFD(DNSServiceRef sdRef) override;
    DNSServiceErrorType ProcessResult(DNSServiceRef sdRef) override;
    void RefDeallocate(DNSServiceRef sdRef) override;

private:
    // An entry point found once is kept; a miss is looked up again on the next call.
    template <typename Fn>
    Fn Entry(Fn& slot, const char* symbol);

    void* m_library = nullptr;
    decltype(&::DNSServiceBrowse) m_browse = nullptr;
    decltype(&::DNSServiceResolve) m_resolve = nullptr;
    decltype(&::DNSServiceGetAddrInfo) m_getAddrInfo = nullptr;
    decltype(&::DNSServiceRefSockFD) m_refSockFD = nullptr;
    decltype(&::DNSServiceProcessResult) m_processResult = nullptr;
    decltype(&::DNSServiceRefDeallocate) m_refDeallocate = nullptr;
};

}  // namespace dnssd
