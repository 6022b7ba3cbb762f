// SPDX-License-Identifier: MIT
// Forwards every call to the platform's dns_sd client library, loaded by file name when the
// backend is made and released with it. Avahi's layer (libavahi-compat-libdnssd) hands over a
// resolve's names in Avahi's presentation; they reach the caller in dns_sd.h's.
//
// Shared connections pass through to a library that has them. Avahi's layer has none: its
// DNSServiceCreateConnection is a stub, and its opens refuse every flag; both return
// kDNSServiceErr_Unsupported after writing a warning to stderr and syslog. Where the library is
// Avahi's layer (it exports avahi_warn_unsupported), they fail here with that code, without
// the warning. Its requests opened on their own do keep reporting what changes (adds and
// removals of a browse, a resolve's new answers) for as long as they are open, but each holds a
// descriptor and a connection of its own to the system bus and the daemon.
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
    DNSServiceErrorType CreateConnection(DNSServiceRef* sdRef) override;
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

    // Whether the library is Avahi's layer, which shares no connection.
    bool AvahiLayer();
    // Whether an open with `flags` is one this library cannot make.
    bool CannotShare(DNSServiceFlags flags);

    // A resolve's reply on its way to the caller, its names put in dns_sd.h's presentation.
    struct ResolveHop {
        DNSServiceResolveReply callBack;
        void* context;
        // A subordinate's connection, which takes it along when deallocated.
        DNSServiceRef connection = nullptr;
    };
    static void OnResolve(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                          DNSServiceErrorType errorCode, const char* fullname,
                          const char* hosttarget, uint16_t port, uint16_t txtLen,
                          const unsigned char* txtRecord, void* hop);
    std::map<DNSServiceRef, std::unique_ptr<ResolveHop>> m_resolveHops;

    void* m_library = nullptr;
    decltype(&::DNSServiceCreateConnection) m_createConnection = nullptr;
    decltype(&::DNSServiceBrowse) m_browse = nullptr;
    decltype(&::DNSServiceResolve) m_resolve = nullptr;
    decltype(&::DNSServiceGetAddrInfo) m_getAddrInfo = nullptr;
    decltype(&::DNSServiceRefSockFD) m_refSockFD = nullptr;
    decltype(&::DNSServiceProcessResult) m_processResult = nullptr;
    decltype(&::DNSServiceRefDeallocate) m_refDeallocate = nullptr;
};

}  // namespace dnssd
