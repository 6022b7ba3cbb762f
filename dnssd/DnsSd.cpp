// SPDX-License-Identifier: MIT
#include "dnssd/DnsSd.h"

#include "dnssd/Backend.h"

namespace dnssd {
namespace {
// A function-local static is built on first use, so its use does not depend on the order in which
// static objects are initialized across files. There is one backend per process.
std::unique_ptr<Backend>& Installed() {
    static std::unique_ptr<Backend> backend;
    return backend;
}
}  // namespace

// The previous backend goes back to the caller, who decides when it is destroyed. Passing null
// uninstalls it.
std::unique_ptr<Backend> InstallBackend(std::unique_ptr<Backend> backend) {
    std::swap(Installed(), backend);
    return backend;
}

// The pointer is owned by Installed and does not outlive the next InstallBackend.
Backend* CurrentBackend() {
    return Installed().get();
}

namespace {
Chooser& InstalledChooser() {
    static Chooser chooser;
    return chooser;
}
}  // namespace

Chooser InstallChooser(Chooser chooser) {
    std::swap(InstalledChooser(), chooser);
    return chooser;
}

// Without a chooser, the installed backend stays as it is.
void Choose() {
    if (!InstalledChooser()) return;
    // The old one goes first: two stacks on the mDNS port would share its replies.
    InstallBackend(nullptr);
    // A chooser that returns null leaves no backend, so every entry point below then reports
    // kDNSServiceErr_ServiceNotRunning.
    InstallBackend(InstalledChooser()());
}

}  // namespace dnssd

using dnssd::CurrentBackend;

// Each entry point checks for a backend first, then forwards its arguments unchanged.
DNSServiceErrorType DNSServiceCreateConnection(DNSServiceRef* sdRef) {
    if (!CurrentBackend()) return kDNSServiceErr_ServiceNotRunning;
    return CurrentBackend()->CreateConnection(sdRef);
}

DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                     uint32_t interfaceIndex, const char* regtype,
                                     const char* domain, DNSServiceBrowseReply callBack,
                                     void* context) {
    if (!CurrentBackend()) return kDNSServiceErr_ServiceNotRunning;
    return CurrentBackend()->Browse(sdRef, flags, interfaceIndex, regtype, domain, callBack,
                                    context);
}

DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                      uint32_t interfaceIndex, const char* name,
                                      const char* regtype, const char* domain,
                                      DNSServiceResolveReply callBack, void* context) {
    if (!CurrentBackend()) return kDNSServiceErr_ServiceNotRunning;
    return CurrentBackend()->Resolve(sdRef, flags, interfaceIndex, name, regtype, domain, callBack,
                                     context);
}

DNSServiceErrorType DNSServiceGetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                          uint32_t interfaceIndex, DNSServiceProtocol protocol,
                                          const char* hostname, DNSServiceGetAddrInfoReply callBack,
                                          void* context) {
    if (!CurrentBackend()) return kDNSServiceErr_ServiceNotRunning;
    return CurrentBackend()->GetAddrInfo(sdRef, flags, interfaceIndex, protocol, hostname, callBack,
                                         context);
}

// With no backend there is no descriptor, so -1 is returned.
dnssd_sock_t DNSServiceRefSockFD(DNSServiceRef sdRef) {
    if (!CurrentBackend()) return -1;
    return CurrentBackend()->RefSockFD(sdRef);
}

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef) {
    if (!CurrentBackend()) return kDNSServiceErr_ServiceNotRunning;
    return CurrentBackend()->ProcessResult(sdRef);
}

// With no backend there is nothing to free, and nothing is reported.
void DNSServiceRefDeallocate(DNSServiceRef sdRef) {
    if (CurrentBackend()) CurrentBackend()->RefDeallocate(sdRef);
}
