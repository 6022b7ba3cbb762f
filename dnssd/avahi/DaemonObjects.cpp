// SPDX-License-Identifier: MIT
#include "dnssd/avahi/DaemonObjects.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

#include <cstdint>
#include <vector>

#include "dnssd/avahi/Job.h"

namespace dnssd::avahi {
namespace {

// An object made through one of the factory's client connections, which counts it.
template <typename T, auto Free>
class ClientObject;

// Why Avahi last refused an object or failed one, as its client said it. Objects are made and
// their events heard on Avahi's thread, which asks for it within the same call.
thread_local int t_lastError = AVAHI_OK;

// A failure event leaves its reason in the errno of the object's own client.
void RememberFailure(AvahiClient* client) {
    t_lastError = client ? avahi_client_errno(client) : AVAHI_ERR_DISCONNECTED;
}

class DaemonObjects final : public ObjectFactory {
public:
    explicit DaemonObjects(ServiceLost lost) : m_lost(std::move(lost)) {}
    ~DaemonObjects() override { FreeClients(); }
    DaemonObjects(const DaemonObjects&) = delete;
    DaemonObjects& operator=(const DaemonObjects&) = delete;

    // One client connection to the daemon, and the objects made through it.
    struct Client {
        DaemonObjects* factory = nullptr;
        AvahiClient* client = nullptr;
        size_t objects = 0;
        // As many as the daemon took before it refused one more (objects-per-client-max).
        size_t limit = SIZE_MAX;
    };

    bool Connect(const AvahiPoll* poll) {
        m_poll = poll;
        Client* first = NewClient();
        if (!first) return false;
        const char* domain = avahi_client_get_domain_name(first->client);
        m_defaultDomain = domain ? domain : "local";
        return true;
    }

    const char* Name() const override { return "avahi-daemon"; }
    std::string DefaultDomain() const override { return m_defaultDomain; }
    DNSServiceErrorType LastError() override {
        // Asked for after a failure, it never says there was none.
        const DNSServiceErrorType error = ErrorFromAvahi(t_lastError);
        return error != kDNSServiceErr_NoError ? error : kDNSServiceErr_Unknown;
    }

    void AfterFailure() override {
        // Freeing them also drops the dead D-Bus connections, whose descriptors would otherwise
        // keep the poll awake.
        FreeClients();
    }

private:
    bool CanMake() const override { return !m_clients.empty(); }

    // Each object goes to the first client with room for it; past the last, a new client
    // connects. A client the daemon refused an object holds no more than it held then.
    template <typename T, auto Free, typename Make>
    std::unique_ptr<AvahiObject> Made(Make make) {
        for (;;) {
            Client* client = ClientWithRoom();
            if (!client) return nullptr;
            if (T* object = make(client->client))
                return std::make_unique<ClientObject<T, Free>>(object, *client);
            t_lastError = avahi_client_errno(client->client);
            // A fresh client refused too: no client can have more.
            if (t_lastError != AVAHI_ERR_TOO_MANY_OBJECTS || client->objects == 0) return nullptr;
            client->limit = client->objects;
        }
    }

    Client* ClientWithRoom() {
        for (auto& client : m_clients)
            if (client->objects < client->limit) return client.get();
        return NewClient();
    }

    Client* NewClient() {
        auto client = std::make_unique<Client>();
        client->factory = this;
        int error = 0;
        client->client =
            avahi_client_new(m_poll, AvahiClientFlags(0), OnClientState, client.get(), &error);
        if (!client->client) {
            t_lastError = error;
            return nullptr;
        }
        m_clients.push_back(std::move(client));
        return m_clients.back().get();
    }

    void FreeClients() {
        for (auto& client : m_clients) avahi_client_free(client->client);
        m_clients.clear();
    }

    std::unique_ptr<AvahiObject> ServiceTypeBrowser(Job& job, AvahiLookupFlags flags) override {
        const Query& query = job.query();
        return Made<AvahiServiceTypeBrowser, avahi_service_type_browser_free>(
            [&](AvahiClient* client) {
                return avahi_service_type_browser_new(client, query.interface, AVAHI_PROTO_UNSPEC,
                                                      DomainOf(query), flags, OnServiceTypeEvent,
                                                      job.Userdata());
            });
    }
    std::unique_ptr<AvahiObject> ServiceBrowser(Job& job, AvahiLookupFlags flags) override {
        const Query& query = job.query();
        return Made<AvahiServiceBrowser, avahi_service_browser_free>([&](AvahiClient* client) {
            return avahi_service_browser_new(client, query.interface, AVAHI_PROTO_UNSPEC,
                                             query.type.c_str(), DomainOf(query), flags,
                                             OnServiceEvent, job.Userdata());
        });
    }
    std::unique_ptr<AvahiObject> ServiceResolver(Job& job, AvahiLookupFlags flags) override {
        const Query& query = job.query();
        return Made<AvahiServiceResolver, avahi_service_resolver_free>([&](AvahiClient* client) {
            return avahi_service_resolver_new(
                client, query.interface, AVAHI_PROTO_UNSPEC, query.name.c_str(), query.type.c_str(),
                DomainOf(query), AVAHI_PROTO_UNSPEC, flags, OnResolverEvent, job.Userdata());
        });
    }
    std::unique_ptr<AvahiObject> RecordBrowser(Job& job, uint16_t type, AvahiLookupFlags flags,
                                               RecordsFor use) override {
        return Made<AvahiRecordBrowser, avahi_record_browser_free>([&](AvahiClient* client) {
            return avahi_record_browser_new(
                client, job.query().interface, AVAHI_PROTO_UNSPEC, job.query().host.c_str(),
                AVAHI_DNS_CLASS_IN, type, flags,
                use == RecordsFor::Probe      ? OnHostRecordEvent
                : type == AVAHI_DNS_TYPE_AAAA ? OnAddressEvent<AVAHI_DNS_TYPE_AAAA>
                                              : OnAddressEvent<AVAHI_DNS_TYPE_A>,
                job.Userdata());
        });
    }

    static void OnClientState(AvahiClient*, AvahiClientState state, void* client) {
        // The other states concern publishing, which Dromlet never does.
        if (state == AVAHI_CLIENT_FAILURE) {
            static_cast<Client*>(client)->factory->m_lost(kDNSServiceErr_ServiceNotRunning);
        }
    }
    static void OnServiceTypeEvent(AvahiServiceTypeBrowser* browser, AvahiIfIndex interface,
                                   AvahiProtocol protocol, AvahiBrowserEvent event,
                                   const char* type, const char* domain, AvahiLookupResultFlags,
                                   void* userdata) {
        if (event == AVAHI_BROWSER_FAILURE)
            RememberFailure(avahi_service_type_browser_get_client(browser));
        Job::Of(userdata).ServiceTypeEvent(interface, protocol, event, type, domain);
    }
    static void OnServiceEvent(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                               AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                               const char* type, const char* domain, AvahiLookupResultFlags,
                               void* userdata) {
        if (event == AVAHI_BROWSER_FAILURE)
            RememberFailure(avahi_service_browser_get_client(browser));
        Job::Of(userdata).ServiceEvent(interface, protocol, event, name, type, domain);
    }
    static void OnResolverEvent(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                AvahiProtocol, AvahiResolverEvent event, const char* name,
                                const char* type, const char* domain, const char* host,
                                const AvahiAddress*, uint16_t port, AvahiStringList* txt,
                                AvahiLookupResultFlags, void* userdata) {
        if (event == AVAHI_RESOLVER_FAILURE)
            RememberFailure(avahi_service_resolver_get_client(resolver));
        // The client library parses the daemon's D-Bus array, which lists the entries in
        // record order.
        Job::Of(userdata).ResolverEvent(interface, event == AVAHI_RESOLVER_FOUND, name, type,
                                        domain, host, port, txt, TxtListOrder::RecordOrder);
    }
    // The events of a lookup's browser of records of type Browsed.
    template <uint16_t Browsed>
    static void OnAddressEvent(AvahiRecordBrowser* browser, AvahiIfIndex interface,
                               AvahiProtocol protocol, AvahiBrowserEvent event, const char*,
                               uint16_t clazz, uint16_t type, const void* rdata, size_t size,
                               AvahiLookupResultFlags, void* userdata) {
        if (event == AVAHI_BROWSER_FAILURE)
            RememberFailure(avahi_record_browser_get_client(browser));
        Job::Of(userdata).AddressEvent(FamilyOf(Browsed), interface, protocol, event,
                                       clazz == AVAHI_DNS_CLASS_IN && type == Browsed, rdata, size);
    }

    static void OnHostRecordEvent(AvahiRecordBrowser* browser, AvahiIfIndex, AvahiProtocol,
                                  AvahiBrowserEvent event, const char*, uint16_t clazz,
                                  uint16_t type, const void* rdata, size_t size,
                                  AvahiLookupResultFlags, void* userdata) {
        if (event == AVAHI_BROWSER_FAILURE)
            RememberFailure(avahi_record_browser_get_client(browser));
        if (event == AVAHI_BROWSER_NEW && clazz != AVAHI_DNS_CLASS_IN) return;
        Job::Of(userdata).HostRecordEvent(event, type, rdata, size);
    }

    ServiceLost m_lost;
    const AvahiPoll* m_poll = nullptr;
    std::vector<std::unique_ptr<Client>> m_clients;
    std::string m_defaultDomain = "local";
};

template <typename T, auto Free>
class ClientObject final : public AvahiObject {
public:
    ClientObject(T* object, DaemonObjects::Client& client) : m_object(object), m_client(client) {
        ++m_client.objects;
    }
    ~ClientObject() override {
        Free(m_object);
        --m_client.objects;
    }
    ClientObject(const ClientObject&) = delete;
    ClientObject& operator=(const ClientObject&) = delete;

private:
    T* m_object;
    DaemonObjects::Client& m_client;
};

}  // namespace

std::unique_ptr<ObjectFactory> ConnectDaemonObjects(const AvahiPoll* poll,
                                                    ObjectFactory::ServiceLost lost) {
    auto objects = std::make_unique<DaemonObjects>(std::move(lost));
    if (!objects->Connect(poll)) return nullptr;
    return objects;
}

}  // namespace dnssd::avahi
