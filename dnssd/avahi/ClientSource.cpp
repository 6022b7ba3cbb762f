// SPDX-License-Identifier: MIT
#include "dnssd/avahi/ClientSource.h"

#include <avahi-common/error.h>

namespace dnssd::avahi {

// The poll is made first because the client needs its API. Any failure returns null, and the
// unique_ptr then destroys the half-built source. The default domain is read and the worker thread
// started only once a client exists.
std::unique_ptr<ClientSource> ClientSource::Connect() {
    std::unique_ptr<ClientSource> source(new ClientSource);
    if (!source->MakePoll()) return nullptr;
    int error = 0;
    source->m_client = avahi_client_new(source->PollApi(), AvahiClientFlags(0), OnClientState,
                                        source.get(), &error);
    // The error Avahi wrote into `error` is not passed on; the caller only sees null.
    if (!source->m_client) return nullptr;
    source->SetDefaultDomain(avahi_client_get_domain_name(source->m_client));
    source->StartThread();
    return source;
}

// The thread is stopped before the client is freed, so no Avahi callback can run on it while the
// client goes away.
ClientSource::~ClientSource() {
    StopThread();
    if (m_client) avahi_client_free(m_client);
}

DNSServiceErrorType ClientSource::LastError() {
    return ErrorFromAvahi(avahi_client_errno(m_client));
}

// Every object gets `&job` as its userdata, which is how each callback below finds the request it
// serves. An empty domain is passed as null so Avahi uses its default domain.
void* ClientSource::NewObject(Job& job) {
    const Query& query = job.request->query();
    const char* domain = query.domain.empty() ? nullptr : query.domain.c_str();
    switch (query.kind) {
        case RequestKind::ServiceTypes:
            return avahi_service_type_browser_new(m_client, query.interface, AVAHI_PROTO_UNSPEC,
                                                  domain, AvahiLookupFlags(0), OnServiceTypeEvent,
                                                  &job);
        case RequestKind::Services:
            return avahi_service_browser_new(m_client, query.interface, AVAHI_PROTO_UNSPEC,
                                             query.type.c_str(), domain, AvahiLookupFlags(0),
                                             OnServiceEvent, &job);
        case RequestKind::Resolve:
            // Addresses are GetAddrInfo's business, and a host without any must still resolve.
            return avahi_service_resolver_new(m_client, query.interface, AVAHI_PROTO_UNSPEC,
                                              query.name.c_str(), query.type.c_str(), domain,
                                              AVAHI_PROTO_UNSPEC, AVAHI_LOOKUP_NO_ADDRESS,
                                              OnResolverEvent, &job);
        case RequestKind::Addresses:
            // Not a host-name resolver: that one stops at the first address.
            return avahi_record_browser_new(
                m_client, query.interface, AVAHI_PROTO_UNSPEC, query.host.c_str(),
                AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_A, AvahiLookupFlags(0), OnAddressEvent, &job);
    }
    // Any kind outside the four gets no object, the same null a refusal gives.
    return nullptr;
}

// The casts follow the same switch on the query's kind as NewObject, so the two switches must
// change together or an object is freed as the wrong type.
void ClientSource::FreeObject(Job& job) {
    switch (job.request->query().kind) {
        case RequestKind::ServiceTypes:
            avahi_service_type_browser_free(static_cast<AvahiServiceTypeBrowser*>(job.object));
            break;
        case RequestKind::Services:
            avahi_service_browser_free(static_cast<AvahiServiceBrowser*>(job.object));
            break;
        case RequestKind::Resolve:
            avahi_service_resolver_free(static_cast<AvahiServiceResolver*>(job.object));
            break;
        case RequestKind::Addresses:
            avahi_record_browser_free(static_cast<AvahiRecordBrowser*>(job.object));
            break;
    }
}

// The null check makes a repeated call do nothing. Clearing m_client keeps the destructor from
// freeing the client a second time.
void ClientSource::AfterFailure() {
    if (!m_client) return;
    // Freeing it also drops the dead D-Bus connection, whose descriptor would otherwise keep the
    // poll awake.
    avahi_client_free(m_client);
    m_client = nullptr;
}

// `self` is the ClientSource that Connect handed to avahi_client_new.
void ClientSource::OnClientState(AvahiClient*, AvahiClientState state, void* self) {
    // The other states concern publishing, which Dromlet never does.
    if (state == AVAHI_CLIENT_FAILURE) {
        // A dead client ends every job at once with ServiceNotRunning.
        static_cast<ClientSource*>(self)->FailAll(kDNSServiceErr_ServiceNotRunning);
    }
}

void ClientSource::OnServiceTypeEvent(AvahiServiceTypeBrowser*, AvahiIfIndex interface,
                                      AvahiProtocol protocol, AvahiBrowserEvent event,
                                      const char* type, const char* domain, AvahiLookupResultFlags,
                                      void* job) {
    // These callbacks drop the Avahi object and the lookup flags and pass the rest to the handlers
    // shared with WorkerSource.
    ServiceTypeEvent(job, interface, protocol, event, type, domain);
}

void ClientSource::OnServiceEvent(AvahiServiceBrowser*, AvahiIfIndex interface,
                                  AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                                  const char* type, const char* domain, AvahiLookupResultFlags,
                                  void* job) {
    ServiceEvent(job, interface, protocol, event, name, type, domain);
}

void ClientSource::OnResolverEvent(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                                   AvahiResolverEvent event, const char* name, const char* type,
                                   const char* domain, const char* host, const AvahiAddress*,
                                   uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                                   void* job) {
    // Only AVAHI_RESOLVER_FOUND counts as success. The address and the protocol are dropped, since
    // the resolver was asked for no address.
    ResolverEvent(job, interface, event == AVAHI_RESOLVER_FOUND, name, type, domain, host, port,
                  txt, TxtListOrder::RecordOrder);
}

void ClientSource::OnAddressEvent(AvahiRecordBrowser*, AvahiIfIndex interface,
                                  AvahiProtocol protocol, AvahiBrowserEvent event, const char*,
                                  uint16_t clazz, uint16_t type, const void* rdata, size_t size,
                                  AvahiLookupResultFlags, void* job) {
    // The last flag tells AddressEvent whether the record really is an IN A record; any other
    // record is still passed on, marked false.
    AddressEvent(job, interface, protocol, event,
                 clazz == AVAHI_DNS_CLASS_IN && type == AVAHI_DNS_TYPE_A, rdata, size);
}

}  // namespace dnssd::avahi
