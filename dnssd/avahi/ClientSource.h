// SPDX-License-Identifier: MIT
// Requests served by avahi-daemon through the Avahi client library, over one client connection
// that lives on the worker thread, so no caller waits on D-Bus.
#pragma once

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>

#include <cstdint>
#include <memory>

#include "dnssd/avahi/WorkerSource.h"

namespace dnssd::avahi {

class ClientSource final : public WorkerSource {
public:
    // Null when avahi-daemon does not answer on the system bus.
    static std::unique_ptr<ClientSource> Connect();
    ~ClientSource() override;

    const char* Name() const override { return "avahi-daemon"; }

private:
    // The constructor is private, so only Connect makes one, setting up the poll, the client and
    // the thread in that order.
    ClientSource() = default;

    // These four hooks are what WorkerSource calls to make, free and diagnose the Avahi objects
    // behind each job.
    void* NewObject(Job& job) override;
    void FreeObject(Job& job) override;
    DNSServiceErrorType LastError() override;
    // Called after the client has failed, to drop it.
    void AfterFailure() override;

    // The callbacks are static because Avahi takes plain C function pointers; `self` or `job`
    // carries the object back.
    static void OnClientState(AvahiClient* client, AvahiClientState state, void* self);
    static void OnServiceTypeEvent(AvahiServiceTypeBrowser* browser, AvahiIfIndex interface,
                                   AvahiProtocol protocol, AvahiBrowserEvent event,
                                   const char* type, const char* domain,
                                   AvahiLookupResultFlags flags, void* job);
    static void OnServiceEvent(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                               AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                               const char* type, const char* domain, AvahiLookupResultFlags flags,
                               void* job);
    static void OnResolverEvent(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                                const char* type, const char* domain, const char* host,
                                const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                                AvahiLookupResultFlags flags, void* job);
    static void OnAddressEvent(AvahiRecordBrowser* browser, AvahiIfIndex interface,
                               AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                               uint16_t clazz, uint16_t type, const void* rdata, size_t size,
                               AvahiLookupResultFlags flags, void* job);

    // The client is owned here: it is null before Connect succeeds and after AfterFailure, and
    // otherwise freed by the destructor.
    AvahiClient* m_client = nullptr;
};

}  // namespace dnssd::avahi
