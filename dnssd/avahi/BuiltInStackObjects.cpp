// SPDX-License-Identifier: MIT
#include "dnssd/avahi/BuiltInStackObjects.h"

#include <avahi-common/error.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/lookup.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "dnssd/avahi/Job.h"
#include "dnssd/avahi/LogLine.h"
#include "dnssd/avahi/Nsec.h"
#include "dnssd/avahi/StackSockets.h"

namespace dnssd::avahi {
namespace {

// Enough to see what went wrong; a network that provokes a warning per packet must not flood
// the terminal.
constexpr int kMaxLogLines = 20;

std::atomic<int> g_logLines{0};

void LogToStderr(AvahiLogLevel level, const char* text) {
    const auto line = LogLine(level, text ? text : "");
    if (!line) return;
    const int n = ++g_logLines;
    if (n <= kMaxLogLines) {
        std::fprintf(stderr, "dromlet: built-in mDNS: %s\n", line->c_str());
    } else if (n == kMaxLogLines + 1) {
        std::fprintf(stderr, "dromlet: built-in mDNS: further messages hidden\n");
    }
}

// Avahi's default of 4096 records per interface is less than a network of a thousand service
// types holds (four records a service, one more a type): what arrives past it is dropped
// silently, and the resolves of those services could never succeed.
constexpr unsigned kCacheEntries = 16384;
// Fifty hosts answering a dozen browses at once send some 150 datagrams on each socket within
// milliseconds, about what the kernel's default buffer holds (208 KiB). Without privileges the
// kernel grants at most net.core.rmem_max, which on a stock system is still twice its default.
constexpr int kReceiveBuffer = 4 << 20;

class BuiltInStackObjects final : public ObjectFactory {
public:
    explicit BuiltInStackObjects(ServiceLost lost) : m_lost(std::move(lost)) {}
    ~BuiltInStackObjects() override {
        // What it sends through goes first.
        m_firstQuestions.reset();
        if (m_server) avahi_server_free(m_server);
    }
    BuiltInStackObjects(const BuiltInStackObjects&) = delete;
    BuiltInStackObjects& operator=(const BuiltInStackObjects&) = delete;

    bool Start(const AvahiPoll* poll) {
        AvahiServerConfig config;
        avahi_server_config_init(&config);
        config.use_ipv4 = 1;
        config.use_ipv6 = 1;
        // A querier: no records of our own, so no host name to claim, no probes, no
        // announcements.
        config.publish_hinfo = 0;
        config.publish_addresses = 0;
        config.publish_workstation = 0;
        config.publish_domain = 0;
        config.disable_publishing = 1;
        config.enable_reflector = 0;
        config.enable_wide_area = 0;
        // Every interface of the namespace that can multicast. Like avahi-daemon by default, do
        // not wait for IFF_RUNNING, which some drivers never report.
        config.use_iff_running = 0;
        config.n_cache_entries_max = kCacheEntries;
        int error = 0;
        const auto before = OpenDescriptors();
        m_server = avahi_server_new(poll, &config, OnServerState, this, &error);
        avahi_server_config_free(&config);
        if (!m_server) {
            std::fprintf(stderr, "dromlet: built-in mDNS cannot start: %s\n",
                         avahi_strerror(error));
            return false;
        }
        const char* domain = avahi_server_get_domain_name(m_server);
        m_defaultDomain = domain ? domain : "local";
        const StackSockets sockets = FindStackSockets(before);
        RaiseReceiveBuffers(sockets, kReceiveBuffer);
        m_firstQuestions = std::make_unique<FirstQuestions>(poll, sockets);
        return true;
    }

    const char* Name() const override { return "built-in mDNS"; }
    std::string DefaultDomain() const override { return m_defaultDomain; }
    DNSServiceErrorType LastError() override {
        return ErrorFromAvahi(avahi_server_errno(m_server));
    }

private:
    std::unique_ptr<AvahiObject> ServiceTypeBrowser(Job& job, AvahiLookupFlags flags) override {
        const Query& query = job.query();
        auto browser = Own<avahi_s_service_type_browser_free>(avahi_s_service_type_browser_new(
            m_server, query.interface, AVAHI_PROTO_UNSPEC, DomainOf(query), Multicast(flags),
            OnServiceTypeEvent, job.Userdata()));
        if (browser)
            m_firstQuestions->Ask(query.interface, "_services._dns-sd._udp." + InDomain(query));
        return browser;
    }
    std::unique_ptr<AvahiObject> ServiceBrowser(Job& job, AvahiLookupFlags flags) override {
        const Query& query = job.query();
        auto browser = Own<avahi_s_service_browser_free>(avahi_s_service_browser_new(
            m_server, query.interface, AVAHI_PROTO_UNSPEC, query.type.c_str(), DomainOf(query),
            Multicast(flags), OnServiceEvent, job.Userdata()));
        if (browser) m_firstQuestions->Ask(query.interface, query.type + "." + InDomain(query));
        return browser;
    }
    std::unique_ptr<AvahiObject> ServiceResolver(Job& job, AvahiLookupFlags flags) override {
        const Query& query = job.query();
        return Own<avahi_s_service_resolver_free>(avahi_s_service_resolver_new(
            m_server, query.interface, AVAHI_PROTO_UNSPEC, query.name.c_str(), query.type.c_str(),
            DomainOf(query), AVAHI_PROTO_UNSPEC, Multicast(flags), OnResolverEvent,
            job.Userdata()));
    }
    std::unique_ptr<AvahiObject> RecordBrowser(Job& job, uint16_t type, AvahiLookupFlags flags,
                                               RecordsFor use) override {
        const Query& query = job.query();
        AvahiKey* key = avahi_key_new(query.host.c_str(), AVAHI_DNS_CLASS_IN, type);
        if (!key) return nullptr;
        auto browser = Own<avahi_s_record_browser_free>(avahi_s_record_browser_new(
            m_server, query.interface, AVAHI_PROTO_UNSPEC, key, Multicast(flags),
            use == RecordsFor::Probe      ? OnHostRecordEvent
            : type == AVAHI_DNS_TYPE_AAAA ? OnAddressEvent<AVAHI_DNS_TYPE_AAAA>
                                          : OnAddressEvent<AVAHI_DNS_TYPE_A>,
            job.Userdata()));
        avahi_key_unref(key);
        return browser;
    }

    // Wide area is off; say so rather than let Avahi guess from the domain.
    static AvahiLookupFlags Multicast(AvahiLookupFlags flags) {
        return AvahiLookupFlags(flags | AVAHI_LOOKUP_USE_MULTICAST);
    }
    std::string InDomain(const Query& query) const {
        return query.domain.empty() ? m_defaultDomain : query.domain;
    }

    static void OnServerState(AvahiServer*, AvahiServerState state, void* self) {
        // With nothing published there is no name to collide; a failure ends everything.
        if (state == AVAHI_SERVER_FAILURE) {
            static_cast<BuiltInStackObjects*>(self)->m_lost(kDNSServiceErr_ServiceNotRunning);
        }
    }
    static void OnServiceTypeEvent(AvahiSServiceTypeBrowser*, AvahiIfIndex interface,
                                   AvahiProtocol protocol, AvahiBrowserEvent event,
                                   const char* type, const char* domain, AvahiLookupResultFlags,
                                   void* userdata) {
        Job::Of(userdata).ServiceTypeEvent(interface, protocol, event, type, domain);
    }
    static void OnServiceEvent(AvahiSServiceBrowser*, AvahiIfIndex interface,
                               AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                               const char* type, const char* domain, AvahiLookupResultFlags,
                               void* userdata) {
        Job::Of(userdata).ServiceEvent(interface, protocol, event, name, type, domain);
    }
    static void OnResolverEvent(AvahiSServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                                AvahiResolverEvent event, const char* name, const char* type,
                                const char* domain, const char* host, const AvahiAddress*,
                                uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                                void* userdata) {
        // The stack hands over the list it parsed from the wire with avahi_string_list_add,
        // which prepends (its header says it appends): last entry first.
        Job::Of(userdata).ResolverEvent(interface, event == AVAHI_RESOLVER_FOUND, name, type,
                                        domain, host, port, txt, TxtListOrder::LastFirst);
    }
    // The events of a lookup's browser of records of type Browsed.
    template <uint16_t Browsed>
    static void OnAddressEvent(AvahiSRecordBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, AvahiRecord* record, AvahiLookupResultFlags,
                               void* userdata) {
        const bool isAddress =
            record && record->key->clazz == AVAHI_DNS_CLASS_IN && record->key->type == Browsed;
        const void* data = nullptr;
        size_t size = 0;
        if (isAddress && Browsed == AVAHI_DNS_TYPE_A) {
            data = &record->data.a.address.address;
            size = sizeof record->data.a.address.address;
        } else if (isAddress) {
            data = record->data.aaaa.address.address;
            size = sizeof record->data.aaaa.address.address;
        }
        Job::Of(userdata).AddressEvent(FamilyOf(Browsed), interface, protocol, event, isAddress,
                                       data, size);
    }

    static void OnHostRecordEvent(AvahiSRecordBrowser*, AvahiIfIndex, AvahiProtocol,
                                  AvahiBrowserEvent event, AvahiRecord* record,
                                  AvahiLookupResultFlags, void* userdata) {
        // Only a record's arrival tells anything about the host.
        if (!record || record->key->clazz != AVAHI_DNS_CLASS_IN) return;
        // The stack keeps the RDATA of a type it does not know as it came.
        const bool generic = record->key->type == kDnsTypeNsec;
        Job::Of(userdata).HostRecordEvent(event, record->key->type,
                                          generic ? record->data.generic.data : nullptr,
                                          generic ? record->data.generic.size : 0);
    }

    ServiceLost m_lost;
    AvahiServer* m_server = nullptr;
    std::string m_defaultDomain = "local";
    std::unique_ptr<FirstQuestions> m_firstQuestions;
};

}  // namespace

std::unique_ptr<ObjectFactory> StartBuiltInStackObjects(const AvahiPoll* poll,
                                                        ObjectFactory::ServiceLost lost) {
    // Avahi logs from the start of avahi_server_new on, by default straight to stderr.
    avahi_set_log_function(LogToStderr);
    auto objects = std::make_unique<BuiltInStackObjects>(std::move(lost));
    if (!objects->Start(poll)) return nullptr;
    return objects;
}

}  // namespace dnssd::avahi
