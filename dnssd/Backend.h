// SPDX-License-Identifier: MIT
// One implementation of the DNS-SD client calls. One is installed at a time and every
// DNSService* call is forwarded to it; the program chooses it at start-up, and Browse again
// chooses anew when the last start failed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "dnssd/DnsSd.h"

namespace dnssd {

class Backend {
public:
    virtual ~Backend() = default;

    // Short name shown to the user, e.g. "avahi-daemon".
    virtual const char* Name() const = 0;

    // A backend that cannot share one connection among requests says so.
    virtual DNSServiceErrorType CreateConnection(DNSServiceRef* /*sdRef*/) {
        return kDNSServiceErr_Unsupported;
    }

    virtual DNSServiceErrorType Browse(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                       uint32_t interfaceIndex, const char* regtype,
                                       const char* domain, DNSServiceBrowseReply callBack,
                                       void* context) = 0;
    virtual DNSServiceErrorType Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                        uint32_t interfaceIndex, const char* name,
                                        const char* regtype, const char* domain,
                                        DNSServiceResolveReply callBack, void* context) = 0;
    virtual DNSServiceErrorType GetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                            uint32_t interfaceIndex, DNSServiceProtocol protocol,
                                            const char* hostname,
                                            DNSServiceGetAddrInfoReply callBack, void* context) = 0;
    virtual dnssd_sock_t RefSockFD(DNSServiceRef sdRef) = 0;
    virtual DNSServiceErrorType ProcessResult(DNSServiceRef sdRef) = 0;
    virtual void RefDeallocate(DNSServiceRef sdRef) = 0;
};

// Installs the backend that every DNSService* call uses from now on and returns the previous
// one. Null uninstalls: every open then fails with kDNSServiceErr_ServiceNotRunning.
std::unique_ptr<Backend> InstallBackend(std::unique_ptr<Backend> backend);
Backend* CurrentBackend();

// How long a choice waits, in all, for the services behind the system bus to answer.
constexpr std::chrono::milliseconds kServicePatience{1000};

// The program's choice (at start-up, and again on Browse again after a failed start): the first
// backend whose service answers within `patience`, or null when none does.
std::unique_ptr<Backend> ChooseBackend(std::chrono::milliseconds patience = kServicePatience);

// How the program chooses its backend: it installs ChooseBackend, naming the choice; tests
// install their own. Returns the previous chooser.
using Chooser = std::function<std::unique_ptr<Backend>()>;
Chooser InstallChooser(Chooser chooser);
// Installs what the installed chooser gives, dropping the backend before (which must have no
// request open). Without a chooser the installed backend stays.
void Choose();

}  // namespace dnssd
