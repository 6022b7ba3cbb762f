// SPDX-License-Identifier: MIT
// Forwards every call to the platform's dns_sd client library, loaded by file name when the
// backend is made and released with it. Avahi's layer (libavahi-compat-libdnssd) hands over a
// resolve's names in Avahi's presentation; they reach the caller in dns_sd.h's.
#pragma once

#include <map>
#include <memory>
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

    // A resolve's reply on its way to the caller, its names put in dns_sd.h's presentation.
    struct ResolveHop {
        DNSServiceResolveReply callBack;
        void* context;
    };
    static void OnResolve(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                          DNSServiceErrorType errorCode, const char* fullname,
                          const char* hosttarget, uint16_t port, uint16_t txtLen,
                          const unsigned char* txtRecord, void* hop);
    std::map<DNSServiceRef, std::unique_ptr<ResolveHop>> m_resolveHops;

    void* m_library = nullptr;
    decltype(&::DNSServiceBrowse) m_browse = nullptr;
    decltype(&::DNSServiceResolve) m_resolve = nullptr;
    decltype(&::DNSServiceGetAddrInfo) m_getAddrInfo = nullptr;
    decltype(&::DNSServiceRefSockFD) m_refSockFD = nullptr;
    decltype(&::DNSServiceProcessResult) m_processResult = nullptr;
    decltype(&::DNSServiceRefDeallocate) m_refDeallocate = nullptr;
};

}  // namespace dnssd
