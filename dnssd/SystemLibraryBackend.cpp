// SPDX-License-Identifier: MIT
#include "dnssd/SystemLibraryBackend.h"

#include <dlfcn.h>

#include <cstdlib>

namespace dnssd {

SystemLibraryBackend::SystemLibraryBackend(std::string libraryName) {
    // Avahi's compatibility copy of the library (libavahi-compat-libdnssd) prints "*** WARNING ***
    // The program ... uses the Apple Bonjour compatibility layer of Avahi" on stderr at every
    // start unless AVAHI_COMPAT_NOWARN is set.
    setenv("AVAHI_COMPAT_NOWARN", "1", 0);
    m_library = dlopen(libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

SystemLibraryBackend::~SystemLibraryBackend() {
    if (m_library) dlclose(m_library);
}

bool SystemLibraryBackend::ServiceAnswers() {
    DNSServiceRef probe = nullptr;
    const auto ignore = [](DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType,
                           const char*, const char*, const char*, void*) {};
    if (Browse(&probe, 0, kDNSServiceInterfaceIndexAny, "_services._dns-sd._udp", "", ignore,
               nullptr) != kDNSServiceErr_NoError)
        return false;
    RefDeallocate(probe);
    return true;
}

template <typename Fn>
Fn SystemLibraryBackend::Entry(Fn& slot, const char* symbol) {
    if (!slot && m_library) slot = reinterpret_cast<Fn>(dlsym(m_library, symbol));
    return slot;
}

DNSServiceErrorType SystemLibraryBackend::Browse(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                 uint32_t interfaceIndex, const char* regtype,
                                                 const char* domain, DNSServiceBrowseReply callBack,
                                                 void* context) {
    auto fn = Entry(m_browse, "DNSServiceBrowse");
    if (!fn) return kDNSServiceErr_ServiceNotRunning;
    return fn(sdRef, flags, interfaceIndex, regtype, domain, callBack, context);
}

DNSServiceErrorType SystemLibraryBackend::Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                  uint32_t interfaceIndex, const char* name,
                                                  const char* regtype, const char* domain,
                                                  DNSServiceResolveReply callBack, void* context) {
    auto fn = Entry(m_resolve, "DNSServiceResolve");
    if (!fn) return kDNSServiceErr_ServiceNotRunning;
    return fn(sdRef, flags, interfaceIndex, name, regtype, domain, callBack, context);
}

DNSServiceErrorType SystemLibraryBackend::GetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                      uint32_t interfaceIndex,
                                                      DNSServiceProtocol protocol,
                                                      const char* hostname,
                                                      DNSServiceGetAddrInfoReply callBack,
                                                      void* context) {
    auto fn = Entry(m_getAddrInfo, "DNSServiceGetAddrInfo");
    if (!fn) return kDNSServiceErr_ServiceNotRunning;
    return fn(sdRef, flags, interfaceIndex, protocol, hostname, callBack, context);
}

dnssd_sock_t SystemLibraryBackend::RefSockFD(DNSServiceRef sdRef) {
    auto fn = Entry(m_refSockFD, "DNSServiceRefSockFD");
    return fn ? fn(sdRef) : -1;
}

DNSServiceErrorType SystemLibraryBackend::ProcessResult(DNSServiceRef sdRef) {
    auto fn = Entry(m_processResult, "DNSServiceProcessResult");
    if (!fn) return kDNSServiceErr_ServiceNotRunning;
    return fn(sdRef);
}

void SystemLibraryBackend::RefDeallocate(DNSServiceRef sdRef) {
    if (auto fn = Entry(m_refDeallocate, "DNSServiceRefDeallocate")) fn(sdRef);
}

}  // namespace dnssd
