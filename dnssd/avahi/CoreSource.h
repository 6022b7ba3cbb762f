// SPDX-License-Identifier: MIT
// Requests served by Avahi's mDNS stack running inside the program (libavahi-core): the same
// browsers and resolvers avahi-daemon offers its clients, with no daemon, no D-Bus and no root.
// It only asks: nothing is published, no host name is claimed, and so nothing but queries
// leaves the machine.
#pragma once

#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/lookup.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dnssd/Backend.h"
#include "dnssd/avahi/WorkerSource.h"

namespace dnssd::avahi {

class CoreSource final : public WorkerSource {
public:
    // Null when the stack cannot run here: another mDNS stack already holds the port in this
    // network namespace, or no socket could be opened.
    static std::unique_ptr<CoreSource> Create();
    ~CoreSource() override;

    const char* Name() const override { return "built-in mDNS"; }

private:
    CoreSource() = default;

    void* NewObject(Job& job) override;
    void FreeObject(Job& job) override;
    DNSServiceErrorType LastError() override;

    static void OnServerState(AvahiServer* server, AvahiServerState state, void* self);
    static void OnServiceTypeEvent(AvahiSServiceTypeBrowser* browser, AvahiIfIndex interface,
                                   AvahiProtocol protocol, AvahiBrowserEvent event,
                                   const char* type, const char* domain,
                                   AvahiLookupResultFlags flags, void* job);
    static void OnServiceEvent(AvahiSServiceBrowser* browser, AvahiIfIndex interface,
                               AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                               const char* type, const char* domain, AvahiLookupResultFlags flags,
                               void* job);
    static void OnResolverEvent(AvahiSServiceResolver* resolver, AvahiIfIndex interface,
                                AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                                const char* type, const char* domain, const char* host,
                                const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                                AvahiLookupResultFlags flags, void* job);
    static void OnAddressEvent(AvahiSRecordBrowser* browser, AvahiIfIndex interface,
                               AvahiProtocol protocol, AvahiBrowserEvent event, AvahiRecord* record,
                               AvahiLookupResultFlags flags, void* job);

    AvahiServer* m_server = nullptr;
};

// The backend over the in-process stack, or null when it cannot run here.
std::unique_ptr<Backend> StartBuiltInMdns();

// mDNS's port.
constexpr uint16_t kMdnsPort = 5353;

// Whether a table in the format of /proc/net/udp or /proc/net/udp6 lists a socket bound to
// `port`. Such tables cover the reader's network namespace only.
bool UdpTableHasLocalPort(std::string_view table, uint16_t port);

// Whether a UDP socket in this network namespace is bound to `port`; nullopt when the kernel's
// tables cannot be read.
std::optional<bool> UdpPortTaken(uint16_t port);

// What of Avahi's log reaches standard error: warnings and errors, as one line with control
// characters escaped (the text can carry names from the network); nullopt for the rest.
std::optional<std::string> LogLine(AvahiLogLevel level, std::string_view text);

}  // namespace dnssd::avahi
