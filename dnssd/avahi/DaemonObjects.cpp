// SPDX-License-Identifier: MIT
#include "dnssd/avahi/DaemonObjects.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

#include "dnssd/avahi/Job.h"

namespace dnssd::avahi {
namespace {

class DaemonObjects final : public ObjectFactory {
public:
    explicit DaemonObjects(ServiceLost lost) : m_lost(std::move(lost)) {}
    ~DaemonObjects() override {
        if (m_client) avahi_client_free(m_client);
    }
    DaemonObjects(const DaemonObjects&) = delete;
    DaemonObjects& operator=(const DaemonObjects&) = delete;

    bool Connect(const AvahiPoll* poll) {
        int error = 0;
        m_client = avahi_client_new(poll, AvahiClientFlags(0), OnClientState, this, &error);
        if (!m_client) return false;
        const char* domain = avahi_client_get_domain_name(m_client);
        m_defaultDomain = domain ? domain : "local";
        return true;
    }

    const char* Name() const override { return "avahi-daemon"; }
    std::string DefaultDomain() const override { return m_defaultDomain; }
    DNSServiceErrorType LastError() override {
        return ErrorFromAvahi(m_client ? avahi_client_errno(m_client) : AVAHI_ERR_DISCONNECTED);
    }

    void AfterFailure() override {
        if (!m_client) return;
        // Freeing it also drops the dead D-Bus connection, whose descriptor would otherwise keep
        // the poll awake.
        avahi_client_free(m_client);
        m_client = nullptr;
    }

private:
    bool CanMake() const override { return m_client; }
    std::unique_ptr<AvahiObject> ServiceTypeBrowser(Job& job, AvahiLookupFlags flags) override {
        const Query& query = job.query();
        return Own<avahi_service_type_browser_free>(avahi_service_type_browser_new(
            m_client, query.interface, AVAHI_PROTO_UNSPEC, DomainOf(query), flags,
            OnServiceTypeEvent, job.Userdata()));
    }
    std::unique_ptr<AvahiObject> ServiceBrowser(Job& job, AvahiLookupFlags flags) override {
        const Query& query = job.query();
        return Own<avahi_service_browser_free>(avahi_service_browser_new(
            m_client, query.interface, AVAHI_PROTO_UNSPEC, query.type.c_str(), DomainOf(query),
            flags, OnServiceEvent, job.Userdata()));
    }
    std::unique_ptr<AvahiObject> ServiceResolver(Job& job, AvahiLookupFlags flags) override {
        const Query& query = job.query();
        return Own<avahi_service_resolver_free>(avahi_service_resolver_new(
            m_client, query.interface, AVAHI_PROTO_UNSPEC, query.name.c_str(), query.type.c_str(),
            DomainOf(query), AVAHI_PROTO_UNSPEC, flags, OnResolverEvent, job.Userdata()));
    }
    std::unique_ptr<AvahiObject> RecordBrowser(Job& job, uint16_t type, AvahiLookupFlags flags,
                                               RecordsFor use) override {
        return Own<avahi_record_browser_free>(avahi_record_browser_new(
            m_client, job.query().interface, AVAHI_PROTO_UNSPEC, job.query().host.c_str(),
            AVAHI_DNS_CLASS_IN, type, flags,
            use == RecordsFor::Probe      ? OnHostRecordEvent
            : type == AVAHI_DNS_TYPE_AAAA ? OnAddressEvent<AVAHI_DNS_TYPE_AAAA>
                                          : OnAddressEvent<AVAHI_DNS_TYPE_A>,
            job.Userdata()));
    }

    static void OnClientState(AvahiClient*, AvahiClientState state, void* self) {
        // The other states concern publishing, which Dromlet never does.
        if (state == AVAHI_CLIENT_FAILURE) {
            static_cast<DaemonObjects*>(self)->m_lost(kDNSServiceErr_ServiceNotRunning);
        }
    }
    static void OnServiceTypeEvent(AvahiServiceTypeBrowser*, AvahiIfIndex interface,
                                   AvahiProtocol protocol, AvahiBrowserEvent event,
                                   const char* type, const char* domain, AvahiLookupResultFlags,
                                   void* userdata) {
        Job::Of(userdata).ServiceTypeEvent(interface, protocol, event, type, domain);
    }
    static void OnServiceEvent(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, const char* type,
                               const char* domain, AvahiLookupResultFlags, void* userdata) {
        Job::Of(userdata).ServiceEvent(interface, protocol, event, name, type, domain);
    }
    static void OnResolverEvent(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                                AvahiResolverEvent event, const char* name, const char* type,
                                const char* domain, const char* host, const AvahiAddress*,
                                uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                                void* userdata) {
        // The client library parses the daemon's D-Bus array, which lists the entries in
        // record order.
        Job::Of(userdata).ResolverEvent(interface, event == AVAHI_RESOLVER_FOUND, name, type,
                                        domain, host, port, txt, TxtListOrder::RecordOrder);
    }
    // The events of a lookup's browser of records of type Browsed.
    template <uint16_t Browsed>
    static void OnAddressEvent(AvahiRecordBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char*, uint16_t clazz, uint16_t type,
                               const void* rdata, size_t size, AvahiLookupResultFlags,
                               void* userdata) {
        Job::Of(userdata).AddressEvent(FamilyOf(Browsed), interface, protocol, event,
                                       clazz == AVAHI_DNS_CLASS_IN && type == Browsed, rdata, size);
    }

    static void OnHostRecordEvent(AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol,
                                  AvahiBrowserEvent event, const char*, uint16_t clazz,
                                  uint16_t type, const void* rdata, size_t size,
                                  AvahiLookupResultFlags, void* userdata) {
        if (event == AVAHI_BROWSER_NEW && clazz != AVAHI_DNS_CLASS_IN) return;
        Job::Of(userdata).HostRecordEvent(event, type, rdata, size);
    }

    ServiceLost m_lost;
    AvahiClient* m_client = nullptr;
    std::string m_defaultDomain = "local";
};

}  // namespace

std::unique_ptr<ObjectFactory> ConnectDaemonObjects(const AvahiPoll* poll,
                                                    ObjectFactory::ServiceLost lost) {
    auto objects = std::make_unique<DaemonObjects>(std::move(lost));
    if (!objects->Connect(poll)) return nullptr;
    return objects;
}

}  // namespace dnssd::avahi
