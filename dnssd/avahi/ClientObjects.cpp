// SPDX-License-Identifier: MIT
#include "dnssd/avahi/ClientObjects.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

#include "dnssd/avahi/WorkerSource.h"

namespace dnssd::avahi {
namespace {

// Hands out Avahi objects served by avahi-daemon through the client library. Each callback passes
// the job pointer it was given as userdata on to WorkerSource. Once m_client is null, every maker
// returns null.
class ClientObjects final : public ObjectMaker {
public:
    // `failed` is called with kDNSServiceErr_ServiceNotRunning when the client reports
    // AVAHI_CLIENT_FAILURE.
    explicit ClientObjects(Failed failed) : m_failed(std::move(failed)) {}
    ~ClientObjects() override {
        if (m_client) avahi_client_free(m_client);
    }
    ClientObjects(const ClientObjects&) = delete;
    ClientObjects& operator=(const ClientObjects&) = delete;

    // Returns false when avahi_client_new gives no client; the error code it wrote is dropped. The
    // default domain is read only once here and falls back to "local" when the daemon reports
    // none.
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
    // After AfterFailure has freed the client, this reports AVAHI_ERR_DISCONNECTED, mapped the
    // same way as the client's own errno.
    DNSServiceErrorType LastError() override {
        return ErrorFromAvahi(m_client ? avahi_client_errno(m_client) : AVAHI_ERR_DISCONNECTED);
    }

    // An empty domain is passed as null so the daemon's default domain applies. The trailing null
    // return covers a kind value outside the listed cases.
    std::unique_ptr<AvahiObject> Make(const Query& query, void* job) override {
        if (!m_client) return nullptr;
        const char* domain = query.domain.empty() ? nullptr : query.domain.c_str();
        switch (query.kind) {
            case RequestKind::ServiceTypes:
                return Own<avahi_service_type_browser_free>(avahi_service_type_browser_new(
                    m_client, query.interface, AVAHI_PROTO_UNSPEC, domain, AvahiLookupFlags(0),
                    OnServiceTypeEvent, job));
            case RequestKind::Services:
                return Own<avahi_service_browser_free>(avahi_service_browser_new(
                    m_client, query.interface, AVAHI_PROTO_UNSPEC, query.type.c_str(), domain,
                    AvahiLookupFlags(0), OnServiceEvent, job));
            case RequestKind::Resolve:
                // Addresses are GetAddrInfo's business, and a host without any must still
                // resolve.
                return Own<avahi_service_resolver_free>(avahi_service_resolver_new(
                    m_client, query.interface, AVAHI_PROTO_UNSPEC, query.name.c_str(),
                    query.type.c_str(), domain, AVAHI_PROTO_UNSPEC, AVAHI_LOOKUP_NO_ADDRESS,
                    OnResolverEvent, job));
            // Only A records are browsed here; OnAddressEvent marks any record of another class or
            // type as not an address.
            case RequestKind::Addresses:
                // Not a host-name resolver: that one stops at the first address.
                return RecordBrowser(query, AVAHI_DNS_TYPE_A, OnAddressEvent, job);
        }
        return nullptr;
    }

    // Two browsers for the same host, AAAA and NSEC, report through one callback and are owned
    // together as a group.
    std::unique_ptr<AvahiObject> MakeHostProbe(const Query& query, void* job) override {
        if (!m_client) return nullptr;
        return AvahiObjectGroup::Of(
            RecordBrowser(query, AVAHI_DNS_TYPE_AAAA, OnHostRecordEvent, job),
            RecordBrowser(query, kDnsTypeNsec, OnHostRecordEvent, job));
    }

    // A second call does nothing. Afterwards Make and MakeHostProbe return null until a new
    // ClientObjects is made.
    void AfterFailure() override {
        if (!m_client) return;
        // Freeing it also drops the dead D-Bus connection, whose descriptor would otherwise keep
        // the poll awake.
        avahi_client_free(m_client);
        m_client = nullptr;
    }

private:
    // Browses the raw records of class IN and the given type for query.host. The callback receives
    // each record's RDATA as the daemon sent it.
    std::unique_ptr<AvahiObject> RecordBrowser(const Query& query, uint16_t type,
                                               AvahiRecordBrowserCallback callback, void* job) {
        return Own<avahi_record_browser_free>(avahi_record_browser_new(
            m_client, query.interface, AVAHI_PROTO_UNSPEC, query.host.c_str(), AVAHI_DNS_CLASS_IN,
            type, AvahiLookupFlags(0), callback, job));
    }

    // `self` is the ClientObjects passed to avahi_client_new in Connect.
    static void OnClientState(AvahiClient*, AvahiClientState state, void* self) {
        // The other states concern publishing, which Dromlet never does.
        if (state == AVAHI_CLIENT_FAILURE) {
            static_cast<ClientObjects*>(self)->m_failed(kDNSServiceErr_ServiceNotRunning);
        }
    }
    static void OnServiceTypeEvent(AvahiServiceTypeBrowser*, AvahiIfIndex interface,
                                   AvahiProtocol protocol, AvahiBrowserEvent event,
                                   const char* type, const char* domain, AvahiLookupResultFlags,
                                   void* job) {
        WorkerSource::ServiceTypeEvent(job, interface, protocol, event, type, domain);
    }
    static void OnServiceEvent(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, const char* type,
                               const char* domain, AvahiLookupResultFlags, void* job) {
        WorkerSource::ServiceEvent(job, interface, protocol, event, name, type, domain);
    }
    static void OnResolverEvent(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                                AvahiResolverEvent event, const char* name, const char* type,
                                const char* domain, const char* host, const AvahiAddress*,
                                uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                                void* job) {
        // The client library parses the daemon's D-Bus array, which lists the entries in
        // record order.
        WorkerSource::ResolverEvent(job, interface, event == AVAHI_RESOLVER_FOUND, name, type,
                                    domain, host, port, txt, TxtListOrder::RecordOrder);
    }
    // Every event is forwarded, including removals and end-of-list events. The flag tells
    // WorkerSource whether `rdata` holds an IN A record; otherwise it should ignore the data.
    static void OnAddressEvent(AvahiRecordBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char*, uint16_t clazz, uint16_t type,
                               const void* rdata, size_t size, AvahiLookupResultFlags, void* job) {
        WorkerSource::AddressEvent(job, interface, protocol, event,
                                   clazz == AVAHI_DNS_CLASS_IN && type == AVAHI_DNS_TYPE_A, rdata,
                                   size);
    }

    static void OnHostRecordEvent(AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol,
                                  AvahiBrowserEvent event, const char*, uint16_t clazz,
                                  uint16_t type, const void* rdata, size_t size,
                                  AvahiLookupResultFlags, void* job) {
        // Only the arrival of a record from another class is dropped. Removals and events with no
        // record are passed on whatever `clazz` holds, so the job still learns when a lookup ends
        // or fails.
        if (event == AVAHI_BROWSER_NEW && clazz != AVAHI_DNS_CLASS_IN) return;
        WorkerSource::HostRecordEvent(job, event, type, rdata, size);
    }

    Failed m_failed;
    AvahiClient* m_client = nullptr;
    std::string m_defaultDomain = "local";
};

}  // namespace

// Null when Connect fails; the `failed` callback is then destroyed along with the object, never
// having been called.
std::unique_ptr<ObjectMaker> MakeClientObjects(const AvahiPoll* poll, ObjectMaker::Failed failed) {
    auto objects = std::make_unique<ClientObjects>(std::move(failed));
    if (!objects->Connect(poll)) return nullptr;
    return objects;
}

}  // namespace dnssd::avahi
