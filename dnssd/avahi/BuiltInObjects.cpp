// SPDX-License-Identifier: MIT
#include "dnssd/avahi/BuiltInObjects.h"

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>
#include <avahi-core/core.h>
#include <avahi-core/lookup.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dnssd/avahi/AvahiBackend.h"
#include "dnssd/avahi/StackSockets.h"
#include "dnssd/avahi/WorkerSource.h"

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

// The length of the well-formed UTF-8 sequence that starts `text`, or 0 if it is not one.
size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    }
    return length;
}

}  // namespace

bool UdpTableHasLocalPort(std::string_view table, uint16_t port) {
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        if (!(fields >> slot >> local)) continue;
        const size_t colon = local.rfind(':');
        if (colon == std::string::npos || colon + 1 >= local.size()) continue;
        unsigned long value = 0;
        try {
            size_t used = 0;
            value = std::stoul(local.substr(colon + 1), &used, 16);
            if (used != local.size() - colon - 1) continue;
        } catch (const std::exception&) {
            continue;
        }
        if (value == port) return true;
    }
    return false;
}

std::optional<bool> UdpPortTaken(uint16_t port) {
    bool readAny = false;
    for (const char* path : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream file(path);
        if (!file) continue;
        readAny = true;
        std::stringstream text;
        text << file.rdbuf();
        if (UdpTableHasLocalPort(text.str(), port)) return true;
    }
    if (!readAny) return std::nullopt;
    return false;
}

std::optional<std::string> LogLine(AvahiLogLevel level, std::string_view text) {
    if (level > AVAHI_LOG_WARN) return std::nullopt;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // Controls would act on the terminal; an escaped backslash keeps "\\x0a" in a name
            // from reading like an escaped newline.
            if (c < 0x20 || c == 0x7f || c == '\\') {
                escape(c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const size_t length = Utf8SequenceLength(text.substr(i));
        // C1 controls (U+0080..U+009F, C2 80..C2 9F) include CSI; bytes that are not UTF-8 could
        // be read as C1 by a terminal in an 8-bit mode.
        if (length == 0 ||
            (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0)) {
            const size_t n = length == 0 ? 1 : length;
            for (size_t k = 0; k < n; ++k) escape(static_cast<unsigned char>(text[i + k]));
            i += n;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

namespace {

// Avahi's default of 4096 records per interface is less than a network of a thousand service
// types holds (four records a service, one more a type): what arrives past it is dropped
// silently, and the resolves of those services could never succeed.
constexpr unsigned kCacheEntries = 16384;
// Fifty hosts answering a dozen browses at once send some 150 datagrams on each socket within
// milliseconds, about what the kernel's default buffer holds (208 KiB). Without privileges the
// kernel grants at most net.core.rmem_max, which on a stock system is still twice its default.
constexpr int kReceiveBuffer = 4 << 20;
// Questions to a message, well inside an Ethernet frame.
constexpr size_t kMaxQueryBytes = 1200;

class BuiltInObjects final : public ObjectMaker {
public:
    explicit BuiltInObjects(Failed failed) : m_failed(std::move(failed)) {}
    ~BuiltInObjects() override {
        if (m_flush) m_poll->timeout_free(m_flush);
        if (m_server) avahi_server_free(m_server);
    }
    BuiltInObjects(const BuiltInObjects&) = delete;
    BuiltInObjects& operator=(const BuiltInObjects&) = delete;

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
        m_sockets = FindStackSockets(before);
        RaiseReceiveBuffers(m_sockets, kReceiveBuffer);
        m_poll = poll;
        m_flush = poll->timeout_new(poll, nullptr, OnFlush, this);
        return true;
    }

    const char* Name() const override { return "built-in mDNS"; }
    std::string DefaultDomain() const override { return m_defaultDomain; }
    DNSServiceErrorType LastError() override {
        return ErrorFromAvahi(avahi_server_errno(m_server));
    }

    std::unique_ptr<AvahiObject> Make(const Query& query, void* job) override {
        const char* domain = query.domain.empty() ? nullptr : query.domain.c_str();
        // Wide area is off; say so rather than let Avahi guess from the domain.
        const auto multicast = AVAHI_LOOKUP_USE_MULTICAST;
        const std::string& inDomain = query.domain.empty() ? m_defaultDomain : query.domain;
        switch (query.kind) {
            case RequestKind::ServiceTypes: {
                auto browser = Own<avahi_s_service_type_browser_free>(
                    avahi_s_service_type_browser_new(m_server, query.interface, AVAHI_PROTO_UNSPEC,
                                                     domain, multicast, OnServiceTypeEvent, job));
                if (browser) AskFirst(query.interface, "_services._dns-sd._udp." + inDomain);
                return browser;
            }
            case RequestKind::Services: {
                auto browser = Own<avahi_s_service_browser_free>(avahi_s_service_browser_new(
                    m_server, query.interface, AVAHI_PROTO_UNSPEC, query.type.c_str(), domain,
                    multicast, OnServiceEvent, job));
                if (browser) AskFirst(query.interface, query.type + "." + inDomain);
                return browser;
            }
            case RequestKind::Resolve:
                // Addresses are GetAddrInfo's business, and a host without any must still
                // resolve.
                return Own<avahi_s_service_resolver_free>(avahi_s_service_resolver_new(
                    m_server, query.interface, AVAHI_PROTO_UNSPEC, query.name.c_str(),
                    query.type.c_str(), domain, AVAHI_PROTO_UNSPEC,
                    AvahiLookupFlags(multicast | AVAHI_LOOKUP_NO_ADDRESS), OnResolverEvent, job));
            case RequestKind::Addresses:
                // Every A record of the host, not a host-name resolver's first address.
                return RecordBrowser(query, AVAHI_DNS_TYPE_A, OnAddressEvent, job);
        }
        return nullptr;
    }

    std::unique_ptr<AvahiObject> MakeHostProbe(const Query& query, void* job) override {
        return AvahiObjectGroup::Of(
            RecordBrowser(query, AVAHI_DNS_TYPE_AAAA, OnHostRecordEvent, job),
            RecordBrowser(query, kDnsTypeNsec, OnHostRecordEvent, job));
    }

private:
    // A stack that starts with an empty cache asks its first question of each browse with the
    // unicast-response bit (RFC 6762, section 5.4): a responder that multicast the answer less
    // than a second ago, as every host does right after its start-up announcements, would hold
    // it back until Avahi's second question a second later (section 6), after the batch has
    // ended; asked this way it answers at once, by unicast. Avahi's own first question, a
    // moment later, is then suppressed as a duplicate; its later ones go out as usual.
    void AskFirst(AvahiIfIndex interface, std::string name) {
        std::string key = std::to_string(interface) + ' ' + name;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!m_flush || !m_asked.insert(std::move(key)).second) return;
        // Sent once this poll iteration is over, so that the browses one command batch starts
        // share messages.
        if (m_firstQuestions.empty()) {
            timeval now;
            avahi_elapse_time(&now, 0, 0);
            m_poll->timeout_update(m_flush, &now);
        }
        m_firstQuestions.emplace_back(interface, std::move(name));
    }

    static void OnFlush(AvahiTimeout* timeout, void* self) {
        auto& objects = *static_cast<BuiltInObjects*>(self);
        objects.m_poll->timeout_update(timeout, nullptr);
        auto questions = std::move(objects.m_firstQuestions);
        objects.m_firstQuestions.clear();
        std::stable_sort(questions.begin(), questions.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto first = questions.begin(); first != questions.end();) {
            const auto last = std::find_if(first, questions.end(),
                                           [&](const auto& q) { return q.first != first->first; });
            std::vector<std::string> names;
            for (auto it = first; it != last; ++it) names.push_back(it->second);
            SendToLinks(objects.m_sockets, UnicastResponseQueries(names, kMaxQueryBytes),
                        first->first);
            first = last;
        }
    }

    std::unique_ptr<AvahiObject> RecordBrowser(const Query& query, uint16_t type,
                                               AvahiSRecordBrowserCallback callback, void* job) {
        AvahiKey* key = avahi_key_new(query.host.c_str(), AVAHI_DNS_CLASS_IN, type);
        if (!key) return nullptr;
        auto browser = Own<avahi_s_record_browser_free>(
            avahi_s_record_browser_new(m_server, query.interface, AVAHI_PROTO_UNSPEC, key,
                                       AVAHI_LOOKUP_USE_MULTICAST, callback, job));
        avahi_key_unref(key);
        return browser;
    }

    static void OnServerState(AvahiServer*, AvahiServerState state, void* self) {
        // With nothing published there is no name to collide; a failure ends everything.
        if (state == AVAHI_SERVER_FAILURE) {
            static_cast<BuiltInObjects*>(self)->m_failed(kDNSServiceErr_ServiceNotRunning);
        }
    }
    static void OnServiceTypeEvent(AvahiSServiceTypeBrowser*, AvahiIfIndex interface,
                                   AvahiProtocol protocol, AvahiBrowserEvent event,
                                   const char* type, const char* domain, AvahiLookupResultFlags,
                                   void* job) {
        WorkerSource::ServiceTypeEvent(job, interface, protocol, event, type, domain);
    }
    static void OnServiceEvent(AvahiSServiceBrowser*, AvahiIfIndex interface,
                               AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                               const char* type, const char* domain, AvahiLookupResultFlags,
                               void* job) {
        WorkerSource::ServiceEvent(job, interface, protocol, event, name, type, domain);
    }
    static void OnResolverEvent(AvahiSServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                                AvahiResolverEvent event, const char* name, const char* type,
                                const char* domain, const char* host, const AvahiAddress*,
                                uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                                void* job) {
        // The stack hands over the list it parsed from the wire with avahi_string_list_add,
        // which prepends (its header says it appends): last entry first.
        WorkerSource::ResolverEvent(job, interface, event == AVAHI_RESOLVER_FOUND, name, type,
                                    domain, host, port, txt, TxtListOrder::LastFirst);
    }
    static void OnAddressEvent(AvahiSRecordBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, AvahiRecord* record, AvahiLookupResultFlags,
                               void* job) {
        const bool isA = record && record->key->clazz == AVAHI_DNS_CLASS_IN &&
                         record->key->type == AVAHI_DNS_TYPE_A;
        WorkerSource::AddressEvent(job, interface, protocol, event, isA,
                                   isA ? &record->data.a.address.address : nullptr,
                                   isA ? sizeof record->data.a.address.address : 0);
    }

    static void OnHostRecordEvent(AvahiSRecordBrowser*, AvahiIfIndex, AvahiProtocol,
                                  AvahiBrowserEvent event, AvahiRecord* record,
                                  AvahiLookupResultFlags, void* job) {
        // Only a record's arrival tells anything about the host.
        if (!record || record->key->clazz != AVAHI_DNS_CLASS_IN) return;
        // The stack keeps the RDATA of a type it does not know as it came.
        const bool generic = record->key->type == kDnsTypeNsec;
        WorkerSource::HostRecordEvent(job, event, record->key->type,
                                      generic ? record->data.generic.data : nullptr,
                                      generic ? record->data.generic.size : 0);
    }

    Failed m_failed;
    AvahiServer* m_server = nullptr;
    std::string m_defaultDomain = "local";
    StackSockets m_sockets;
    const AvahiPoll* m_poll = nullptr;
    AvahiTimeout* m_flush = nullptr;
    std::unordered_set<std::string> m_asked;
    std::vector<std::pair<AvahiIfIndex, std::string>> m_firstQuestions;
};

}  // namespace

std::unique_ptr<Backend> StartBuiltInMdns() {
    // Beside another stack on the same port each would get only part of the unicast replies.
    const auto taken = UdpPortTaken(kMdnsPort);
    if (!taken || *taken) {
        std::fprintf(stderr, "dromlet: built-in mDNS stays off: %s\n",
                     taken ? "another mDNS stack holds UDP port 5353"
                           : "cannot tell whether another mDNS stack runs (no /proc/net/udp)");
        return nullptr;
    }
    // Avahi logs from the start of avahi_server_new on, by default straight to stderr.
    avahi_set_log_function(LogToStderr);
    auto source = WorkerSource::Create([](const AvahiPoll* poll, ObjectMaker::Failed failed) {
        auto objects = std::make_unique<BuiltInObjects>(std::move(failed));
        return objects->Start(poll) ? std::unique_ptr<ObjectMaker>(std::move(objects)) : nullptr;
    });
    if (!source) return nullptr;
    RaiseDescriptorLimit();
    return std::make_unique<AvahiBackend>(std::move(source));
}

}  // namespace dnssd::avahi
