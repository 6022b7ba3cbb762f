// SPDX-License-Identifier: MIT
#include "dnssd/SystemLibraryBackend.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "dnssd/avahi/DomainNames.h"

namespace dnssd {

SystemLibraryBackend::SystemLibraryBackend(std::string libraryName) {
    // Avahi's compatibility copy of the library (libavahi-compat-libdnssd) warns on stderr at
    // every start that the program uses a compatibility layer, unless AVAHI_COMPAT_NOWARN is set.
    setenv("AVAHI_COMPAT_NOWARN", "1", 0);
    // With overwrite 0, setenv leaves any AVAHI_COMPAT_NOWARN the user already set. RTLD_NOW binds
    // every symbol the library needs at load, so a missing dependency fails dlopen here;
    // RTLD_LOCAL keeps its exports from resolving other objects' references. On failure m_library
    // stays null, and, past argument checks, the opens and ProcessResult report
    // kDNSServiceErr_ServiceNotRunning and RefSockFD returns -1.
    m_library = dlopen(libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

SystemLibraryBackend::~SystemLibraryBackend() {
    // Every cached entry point lives in the library, so it is closed only here, as those slots go
    // with the object.
    if (m_library) dlclose(m_library);
}

// Goes through Browse, so the Avahi-layer checks apply. Success means only that the open was
// accepted: no reply is waited for.
bool SystemLibraryBackend::ServiceAnswers() {
    DNSServiceRef probe = nullptr;
    // Being captureless, the lambda converts to a DNSServiceBrowseReply pointer.
    const auto ignore = [](DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType,
                           const char*, const char*, const char*, void*) {};
    if (Browse(&probe, 0, kDNSServiceInterfaceIndexAny, "_services._dns-sd._udp", "", ignore,
               nullptr) != kDNSServiceErr_NoError)
        return false;
    // Released without any ProcessResult, so `ignore` never runs.
    RefDeallocate(probe);
    return true;
}

template <typename Fn>
Fn SystemLibraryBackend::Entry(Fn& slot, const char* symbol) {
    // Looked up only while the slot is empty and a library is loaded; a hit is stored through the
    // reference into the member slot.
    if (!slot && m_library) slot = reinterpret_cast<Fn>(dlsym(m_library, symbol));
    return slot;
}

bool SystemLibraryBackend::AvahiLayer() {
    // A presence test of a symbol only Avahi's layer exports. Unlike the entry points, it is
    // looked up again on each call.
    return m_library && dlsym(m_library, "avahi_warn_unsupported");
}

bool SystemLibraryBackend::CannotShare(DNSServiceFlags flags) {
    // For example, flags 0x4000 on Avahi's layer give true; flags 0 never do.
    return (flags & kDNSServiceFlagsShareConnection) && AvahiLayer();
}

DNSServiceErrorType SystemLibraryBackend::CreateConnection(DNSServiceRef* sdRef) {
    if (!m_library) return kDNSServiceErr_ServiceNotRunning;
    // Checked before any lookup, so Avahi's stub never runs and never writes its warning.
    if (AvahiLayer()) return kDNSServiceErr_Unsupported;
    auto fn = Entry(m_createConnection, "DNSServiceCreateConnection");
    if (!fn) return kDNSServiceErr_Unsupported;
    return fn(sdRef);
}

DNSServiceErrorType SystemLibraryBackend::Browse(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                 uint32_t interfaceIndex, const char* regtype,
                                                 const char* domain, DNSServiceBrowseReply callBack,
                                                 void* context) {
    // Avahi's layer browses a subtype form with more than one subtype, or none, as a type that
    // never answers; the other backends refuse it.
    if (regtype && std::strchr(regtype, ',') && !avahi::AvahiBrowseType(regtype))
        return kDNSServiceErr_BadParam;
    // Refused before the library sees the flag, which spares its warning.
    if (CannotShare(flags)) return kDNSServiceErr_Unsupported;
    auto fn = Entry(m_browse, "DNSServiceBrowse");
    if (!fn) return kDNSServiceErr_ServiceNotRunning;
    return fn(sdRef, flags, interfaceIndex, regtype, domain, callBack, context);
}

DNSServiceErrorType SystemLibraryBackend::Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                  uint32_t interfaceIndex, const char* name,
                                                  const char* regtype, const char* domain,
                                                  DNSServiceResolveReply callBack, void* context) {
    if (CannotShare(flags)) return kDNSServiceErr_Unsupported;
    auto fn = Entry(m_resolve, "DNSServiceResolve");
    if (!fn) return kDNSServiceErr_ServiceNotRunning;
    // With a null ref or callback there is nothing to key a hop on, so the library's own parameter
    // checks answer.
    if (!sdRef || !callBack)
        return fn(sdRef, flags, interfaceIndex, name, regtype, domain, callBack, context);
    // For a shared open, *sdRef on entry is the connection. It is read here, before fn overwrites
    // it with the subordinate's ref.
    auto hop = std::make_unique<ResolveHop>(
        ResolveHop{callBack, context, flags & kDNSServiceFlagsShareConnection ? *sdRef : nullptr});
    const DNSServiceErrorType error =
        fn(sdRef, flags, interfaceIndex, name, regtype, domain, OnResolve, hop.get());
    // The library keeps hop.get() as its context, so the map keeps the hop alive until
    // RefDeallocate. On failure it is freed as this returns.
    if (error == kDNSServiceErr_NoError) m_resolveHops[*sdRef] = std::move(hop);
    return error;
}

void SystemLibraryBackend::OnResolve(DNSServiceRef sdRef, DNSServiceFlags flags,
                                     uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                     const char* fullname, const char* hosttarget, uint16_t port,
                                     uint16_t txtLen, const unsigned char* txtRecord, void* hop) {
    // Names already in dns_sd.h's presentation read the same through Avahi's reader; one it
    // refuses is passed on as the library gave it.
    const auto full = fullname ? avahi::DnsSdName(fullname) : std::nullopt;
    // The converted strings live only until this callback returns, so the caller's pointers hold
    // only for the call.
    const auto host = hosttarget ? avahi::DnsSdName(hosttarget) : std::nullopt;
    // This is the context Resolve registered. Its map entry outlives the request.
    const auto* to = static_cast<const ResolveHop*>(hop);
    to->callBack(sdRef, flags, interfaceIndex, errorCode, full ? full->c_str() : fullname,
                 host ? host->c_str() : hosttarget, port, txtLen, txtRecord, to->context);
}

DNSServiceErrorType SystemLibraryBackend::GetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                      uint32_t interfaceIndex,
                                                      DNSServiceProtocol protocol,
                                                      const char* hostname,
                                                      DNSServiceGetAddrInfoReply callBack,
                                                      void* context) {
    if (CannotShare(flags)) return kDNSServiceErr_Unsupported;
    // Missing here either because no library loaded or because it exports no such entry.
    auto fn = Entry(m_getAddrInfo, "DNSServiceGetAddrInfo");
    // Avahi's layer has no address lookups at all. An IPv4 lookup finds the service wanting, as
    // it always has; one that asks for IPv6 learns that this library cannot.
    if (!fn)
        return !m_library || protocol == kDNSServiceProtocol_IPv4 ? kDNSServiceErr_ServiceNotRunning
                                                                  : kDNSServiceErr_Unsupported;
    return fn(sdRef, flags, interfaceIndex, protocol, hostname, callBack, context);
}

dnssd_sock_t SystemLibraryBackend::RefSockFD(DNSServiceRef sdRef) {
    auto fn = Entry(m_refSockFD, "DNSServiceRefSockFD");
    // -1 when unloaded or the symbol is missing, as for a subordinate.
    return fn ? fn(sdRef) : -1;
}

DNSServiceErrorType SystemLibraryBackend::ProcessResult(DNSServiceRef sdRef) {
    auto fn = Entry(m_processResult, "DNSServiceProcessResult");
    if (!fn) return kDNSServiceErr_ServiceNotRunning;
    return fn(sdRef);
}

void SystemLibraryBackend::RefDeallocate(DNSServiceRef sdRef) {
    // The library lets go of the request before its hop is freed, so no reply can reach a freed
    // hop.
    if (auto fn = Entry(m_refDeallocate, "DNSServiceRefDeallocate")) fn(sdRef);
    // A ref without a hop, such as a browse's, erases nothing here.
    m_resolveHops.erase(sdRef);
    // A connection's subordinates went with it.
    std::erase_if(m_resolveHops,
                  [sdRef](const auto& hop) { return hop.second->connection == sdRef; });
}

}  // namespace dnssd
