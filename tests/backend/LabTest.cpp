// SPDX-License-Identifier: MIT
// The Avahi backend against a real avahi-daemon in the lab, or against the fixture network
// through the built-in stack where the lab's daemon is stopped, driven the way the engine drives
// it: open, poll the descriptors, ProcessResult, follow each answer with the next request, and
// stop reading a request after the first reply without kDNSServiceFlagsMoreComing.
//
// Run inside the lab's client namespace (lab.sh exec): interface indexes are the daemon's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/ip6.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dnssd/Backend.h"
#include "dnssd/DirectQuery.h"
#include "dnssd/DnsSd.h"
#include "dnssd/SystemLibraryBackend.h"
#include "tests/backend/OwnNamespace.h"
#include "tests/support/ReplyRecorder.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

using testing_support::ReplyRecorder;
using Answer = testing_support::RecordedReply;

std::vector<std::string> TxtEntries(const std::vector<unsigned char>& wire) {
    std::vector<std::string> entries;
    for (size_t i = 0; i < wire.size();) {
        const size_t length = wire[i++];
        if (i + length > wire.size()) break;
        if (length) entries.emplace_back(wire.begin() + i, wire.begin() + i + length);
        i += length;
    }
    return entries;
}

// One open request as the engine keeps it.
struct Pending {
    Pending() {
        recorder.onReply = [this](const Answer& answer) { Record(answer); };
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    std::string what;
    // A lookup opened for one service: the `what` of that service's resolve.
    std::string owner;
    DNSServiceRef ref = nullptr;
    int fd = -1;
    // A lookup's families asked for.
    DNSServiceProtocol families = kDNSServiceProtocol_IPv4;
    // When it was opened, and when its batch ended.
    Clock::time_point opened = Clock::now(), endedAt;
    // The context of the request's callbacks.
    ReplyRecorder recorder;
    // The first batch: what the engine reads.
    std::vector<Answer> batch;
    // Delivered after the batch ended: in the same ProcessResult, or, watched, later on; and
    // when each was delivered.
    std::vector<Answer> later;
    std::vector<Clock::time_point> laterAt;
    bool ended = false;
    // A lookup: an address has come, in the batch or later.
    bool addressed = false;
    std::function<void(const Answer&)> follow;
    // Watched: what comes after the first batch is followed too.
    bool followLater = false;
    // A long run keeps no reply after the first batch, and counts every reply here.
    bool keepLater = true;
    size_t* replies = nullptr;

    void Record(const Answer& answer) {
        if (replies) ++*replies;
        addressed = addressed || (!answer.address.empty() && (answer.flags & kDNSServiceFlagsAdd));
        if (answer.addressFamily != 0) {
            const bool asked =
                answer.addressFamily == AF_INET
                    ? (families & kDNSServiceProtocol_IPv4)
                    : answer.addressFamily == AF_INET6 && (families & kDNSServiceProtocol_IPv6);
            EXPECT_TRUE(asked) << what << " gave an address of family " << answer.addressFamily;
            EXPECT_EQ(answer.addressPort, 0) << what;
            // A link-local address is scoped to the interface it was seen on, another is not.
            const bool linkLocal = answer.address.rfind("fe80:", 0) == 0;
            EXPECT_EQ(answer.scopeId, linkLocal ? answer.interfaceIndex : 0u)
                << what << " " << answer.address;
        }
        if (ended) {
            if (keepLater) {
                later.push_back(answer);
                laterAt.push_back(Clock::now());
            }
            if (followLater && answer.error == kDNSServiceErr_NoError && follow) follow(answer);
            if (!keepLater) recorder.replies.clear();
            return;
        }
        batch.push_back(answer);
        ended = !(answer.flags & kDNSServiceFlagsMoreComing);
        if (ended) endedAt = Clock::now();
        if (answer.error == kDNSServiceErr_NoError && follow) follow(answer);
    }

    std::chrono::milliseconds Took() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - opened);
    }

    // Every reply of the batch but the last carries MoreComing.
    void ExpectWellFormedBatch() const {
        ASSERT_TRUE(ended) << what;
        ASSERT_FALSE(batch.empty()) << what;
        for (size_t i = 0; i + 1 < batch.size(); ++i) {
            EXPECT_TRUE(batch[i].flags & kDNSServiceFlagsMoreComing) << what << " reply " << i;
        }
        EXPECT_FALSE(batch.back().flags & kDNSServiceFlagsMoreComing) << what;
    }
};

// The engine's side of a sweep.
class Sweeper {
public:
    // The engine never deallocates; a sweeper that does checks that live Avahi objects can be
    // dropped one by one, one that does not leaves them to the backend's destructor.
    explicit Sweeper(bool deallocate = true) : m_deallocate(deallocate) {}
    ~Sweeper() {
        if (!m_deallocate) return;
        for (auto& p : m_all) DNSServiceRefDeallocate(p->ref);
    }

    Pending* Browse(const std::string& type, std::function<void(const Answer&)> follow = {}) {
        auto p = Make("browse " + type, std::move(follow));
        return Opened(std::move(p), DNSServiceBrowse(&p->ref, 0, 0, type.c_str(), "",
                                                     ReplyRecorder::OnBrowse, &p->recorder));
    }
    Pending* Resolve(uint32_t interfaceIndex, const std::string& name, const std::string& type,
                     const std::string& domain, std::function<void(const Answer&)> follow = {}) {
        auto p = Make("resolve " + name + " " + type, std::move(follow));
        return Opened(std::move(p),
                      DNSServiceResolve(&p->ref, 0, interfaceIndex, name.c_str(), type.c_str(),
                                        domain.c_str(), ReplyRecorder::OnResolve, &p->recorder));
    }
    Pending* Addresses(uint32_t interfaceIndex, const std::string& host,
                       DNSServiceFlags flags = kDNSServiceFlagsTimeout,
                       DNSServiceProtocol families = kDNSServiceProtocol_IPv4) {
        auto p = Make("addresses of " + host, {});
        p->families = families ? families : kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6;
        return Opened(std::move(p),
                      DNSServiceGetAddrInfo(&p->ref, flags, interfaceIndex, families, host.c_str(),
                                            ReplyRecorder::OnAddress, &p->recorder));
    }

    // Polls every request whose first batch is still open and processes the readable ones,
    // until none is open. False if that takes longer than `limit`.
    bool Run(Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            std::vector<Pending*> open;
            std::vector<pollfd> fds;
            for (auto& p : m_all) {
                if (p->ended) continue;
                open.push_back(p.get());
                fds.push_back({p->fd, POLLIN, 0});
            }
            if (open.empty()) return true;
            if (Clock::now() > deadline) {
                for (Pending* p : open) ADD_FAILURE() << "still open: " << p->what;
                return false;
            }
            if (poll(fds.data(), fds.size(), 50) < 0) return false;
            for (size_t i = 0; i < fds.size(); ++i) {
                EXPECT_FALSE(fds[i].revents & (POLLERR | POLLNVAL)) << open[i]->what;
                if (fds[i].revents & POLLIN) {
                    EXPECT_EQ(DNSServiceProcessResult(open[i]->ref), kDNSServiceErr_NoError);
                }
            }
        }
    }

    const std::deque<std::unique_ptr<Pending>>& all() const { return m_all; }
    std::vector<const Pending*> Named(const std::string& prefix) const {
        std::vector<const Pending*> out;
        for (auto& p : m_all) {
            if (p->what.rfind(prefix, 0) == 0) out.push_back(p.get());
        }
        return out;
    }

private:
    std::unique_ptr<Pending> Make(std::string what, std::function<void(const Answer&)> follow) {
        auto p = std::make_unique<Pending>();
        p->what = std::move(what);
        p->follow = std::move(follow);
        return p;
    }
    Pending* Opened(std::unique_ptr<Pending> p, DNSServiceErrorType error) {
        EXPECT_EQ(error, kDNSServiceErr_NoError) << p->what;
        if (error != kDNSServiceErr_NoError) return nullptr;
        p->fd = DNSServiceRefSockFD(p->ref);
        EXPECT_GE(p->fd, 0) << p->what;
        m_all.push_back(std::move(p));
        return m_all.back().get();
    }

    bool m_deallocate;
    std::deque<std::unique_ptr<Pending>> m_all;
};

// The engine's side of watching: every request a subordinate of one shared connection, read
// through its one descriptor, and answers followed as they come, later ones too.
class Watcher {
public:
    // A long run: what a request delivers after its first batch is counted, not kept, and a
    // service or type that goes is let go of, as an engine that forgets what went would.
    struct LongRun {};
    explicit Watcher(LongRun) : Watcher() { m_longRun = true; }
    Watcher() {
        EXPECT_EQ(DNSServiceCreateConnection(&m_connection), kDNSServiceErr_NoError);
        m_fd = DNSServiceRefSockFD(m_connection);
        EXPECT_GE(m_fd, 0);
    }
    // Its subordinates go with it.
    ~Watcher() {
        if (m_connection) DNSServiceRefDeallocate(m_connection);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    Pending* Browse(const std::string& type, std::function<void(const Answer&)> follow = {}) {
        auto p = Make("browse " + type, std::move(follow));
        return Opened(std::move(p), [&](Pending& q, DNSServiceRef* ref) {
            return DNSServiceBrowse(ref, kDNSServiceFlagsShareConnection, 0, type.c_str(), "",
                                    ReplyRecorder::OnBrowse, &q.recorder);
        });
    }
    Pending* Resolve(uint32_t interfaceIndex, const std::string& name, const std::string& type,
                     const std::string& domain, std::function<void(const Answer&)> follow = {}) {
        auto p = Make("resolve " + name + " " + type, std::move(follow));
        return Opened(std::move(p), [&](Pending& q, DNSServiceRef* ref) {
            return DNSServiceResolve(ref, kDNSServiceFlagsShareConnection, interfaceIndex,
                                     name.c_str(), type.c_str(), domain.c_str(),
                                     ReplyRecorder::OnResolve, &q.recorder);
        });
    }
    Pending* Addresses(uint32_t interfaceIndex, const std::string& host,
                       DNSServiceProtocol families = kDNSServiceProtocol_IPv4,
                       std::string owner = {}) {
        auto p = Make("addresses of " + host, {});
        p->families = families;
        p->owner = std::move(owner);
        return Opened(std::move(p), [&](Pending& q, DNSServiceRef* ref) {
            return DNSServiceGetAddrInfo(
                ref, kDNSServiceFlagsShareConnection | kDNSServiceFlagsTimeout, interfaceIndex,
                families, host.c_str(), ReplyRecorder::OnAddress, &q.recorder);
        });
    }

    // The engine's cascade, on answers in first batches and later alike: types, instances,
    // resolves, addresses of these families.
    // `eachService`: a lookup for every service, as the engine opens them, rather than one a
    // host.
    void WatchEverything(DNSServiceProtocol families = kDNSServiceProtocol_IPv4,
                         bool eachService = false) {
        Browse("_services._dns-sd._udp", [this, families, eachService](const Answer& type) {
            if (!(type.flags & kDNSServiceFlagsAdd)) {
                const std::string regtype =
                    type.name + "." + type.regtype.substr(0, type.regtype.find('.'));
                if (m_longRun) {
                    Forget("browse " + regtype);
                    for (Pending* p : Named("resolve "))
                        if (p->what.size() > regtype.size() + 1 &&
                            p->what.compare(p->what.size() - regtype.size() - 1, regtype.size(),
                                            regtype) == 0)
                            Forget(p->what);
                }
                return;
            }
            WatchType(type.name + "." + type.regtype.substr(0, type.regtype.find('.')), families,
                      eachService);
        });
    }
    void WatchType(const std::string& regtype,
                   DNSServiceProtocol families = kDNSServiceProtocol_IPv4,
                   bool eachService = false) {
        Browse(regtype, [this, families, eachService, regtype](const Answer& instance) {
            if (!(instance.flags & kDNSServiceFlagsAdd)) {
                if (m_longRun) Forget("resolve " + instance.name + " " + instance.regtype);
                return;
            }
            const std::string resolve = "resolve " + instance.name + " " + instance.regtype;
            Resolve(instance.interfaceIndex, instance.name, instance.regtype, instance.domain,
                    [this, families, eachService, resolve](const Answer& resolved) {
                        // A changed answer names a host that may be looked up already.
                        const std::string what = "addresses of " + resolved.host;
                        if (!eachService && Find(what)) return;
                        Addresses(resolved.interfaceIndex, resolved.host, families,
                                  eachService ? resolve : std::string());
                    });
        });
    }

    // Reads the connection as it becomes readable until `done` holds; false when `limit` passes
    // first, or the connection fails.
    bool RunUntil(const std::function<bool()>& done, Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            // Woken by a reply at once; otherwise on the engine's rhythm.
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 250) < 0) return false;
            if (!(p.revents & POLLIN)) continue;
            lastError = DNSServiceProcessResult(m_connection);
            ++calls;
            if (lastError != kDNSServiceErr_NoError) return done();
        }
        return true;
    }
    // Until every first batch has ended.
    bool RunFirstBatches(Clock::duration limit) {
        const bool ok = RunUntil(
            [this] {
                return std::all_of(m_all.begin(), m_all.end(),
                                   [](const auto& p) { return p->ended; });
            },
            limit);
        if (!ok)
            for (auto& p : m_all)
                if (!p->ended) ADD_FAILURE() << "still in its first batch: " << p->what;
        return ok;
    }

    const std::deque<std::unique_ptr<Pending>>& all() const { return m_all; }
    std::vector<Pending*> Named(const std::string& prefix) const {
        std::vector<Pending*> out;
        for (auto& p : m_all)
            if (p->what.rfind(prefix, 0) == 0) out.push_back(p.get());
        return out;
    }
    Pending* Find(const std::string& what) const {
        for (auto& p : m_all)
            if (p->what == what) return p.get();
        return nullptr;
    }
    DNSServiceRef connection() const { return m_connection; }
    int fd() const { return m_fd; }

    // Closes an open request, and the lookups opened for it, and lets go of them.
    void Forget(const std::string& what) {
        for (auto it = m_all.begin(); it != m_all.end();) {
            if ((*it)->what != what && (*it)->owner != what) {
                ++it;
                continue;
            }
            DNSServiceRefDeallocate((*it)->ref);
            it = m_all.erase(it);
        }
    }

    DNSServiceErrorType lastError = kDNSServiceErr_NoError;
    int calls = 0;
    size_t replies = 0;

private:
    std::unique_ptr<Pending> Make(std::string what, std::function<void(const Answer&)> follow) {
        auto p = std::make_unique<Pending>();
        p->what = std::move(what);
        p->follow = std::move(follow);
        p->followLater = true;
        p->keepLater = !m_longRun;
        p->replies = &replies;
        return p;
    }
    Pending* Opened(std::unique_ptr<Pending> p,
                    const std::function<DNSServiceErrorType(Pending&, DNSServiceRef*)>& open) {
        p->ref = m_connection;
        const DNSServiceErrorType error = open(*p, &p->ref);
        EXPECT_EQ(error, kDNSServiceErr_NoError) << p->what;
        if (error != kDNSServiceErr_NoError) return nullptr;
        EXPECT_EQ(DNSServiceRefSockFD(p->ref), -1) << p->what << ": a subordinate has none";
        m_all.push_back(std::move(p));
        return m_all.back().get();
    }

    DNSServiceRef m_connection = nullptr;
    int m_fd = -1;
    bool m_longRun = false;
    std::deque<std::unique_ptr<Pending>> m_all;
};

// The backend a run is about: avahi-daemon, or the built-in stack in a lab whose daemon is
// stopped (DROMLET_EXPECT_BACKEND="built-in mDNS").
std::string ExpectedBackend() {
    const std::string name = Env("DROMLET_EXPECT_BACKEND");
    return name.empty() ? "avahi-daemon" : name;
}

// Installs the backend the program would choose; fails or skips without a lab.
class LabTest : public testing::Test {
protected:
    void SetUp() override {
        const bool required = Env("DROMLET_REQUIRE_LAB") == "1";
        // Outside the lab this would reach a real daemon or a real network.
        if (Env("DBUS_SYSTEM_BUS_ADDRESS").empty() || !testing_support::InOwnNetworkNamespace()) {
            if (required) FAIL() << "not inside the lab (no private bus or network namespace)";
            GTEST_SKIP() << "not inside the lab; run through tests/lab/lab.sh exec";
        }
        auto chosen = dnssd::ChooseBackend();
        const std::string name = chosen ? chosen->Name() : "nothing";
        dnssd::InstallBackend(std::move(chosen));
        if (name != ExpectedBackend()) {
            dnssd::InstallBackend(nullptr);
            if (required) FAIL() << "wanted " << ExpectedBackend() << ", chose " << name;
            GTEST_SKIP() << "wanted " << ExpectedBackend() << ", chose " << name;
        }
        m_veth = if_nametoindex("veth-c");
        ASSERT_NE(m_veth, 0u) << "not in the lab's client namespace";
    }
    // Also stops Avahi's thread and frees everything, which the sanitizer build checks.
    void TearDown() override { dnssd::InstallBackend(nullptr); }

    // The engine's sweep: types, then instances, then resolves, then addresses (of these
    // families).
    void SweepEverything(Sweeper& s, DNSServiceProtocol families = kDNSServiceProtocol_IPv4) {
        s.Browse("_services._dns-sd._udp", [this, &s, families](const Answer& type) {
            if (!(type.flags & kDNSServiceFlagsAdd)) return;
            SweepType(s, type.name + "." + type.regtype.substr(0, type.regtype.find('.')),
                      families);
        });
    }
    // The engine's cascade from one type's browse on.
    void SweepType(Sweeper& s, const std::string& regtype,
                   DNSServiceProtocol families = kDNSServiceProtocol_IPv4) {
        s.Browse(regtype, [&s, families](const Answer& instance) {
            if (!(instance.flags & kDNSServiceFlagsAdd)) return;
            s.Resolve(instance.interfaceIndex, instance.name, instance.regtype, instance.domain,
                      [&s, families](const Answer& resolved) {
                          s.Addresses(resolved.interfaceIndex, resolved.host,
                                      kDNSServiceFlagsTimeout, families);
                      });
        });
    }

    uint32_t m_veth = 0;
};

// --- small.json: the shared lab ------------------------------------------------------------

using SmallLab = LabTest;

TEST_F(SmallLab, SweepSeesEveryServiceItsDetailsAndAddresses) {
    Sweeper s;
    const auto start = Clock::now();
    SweepEverything(s);
    ASSERT_TRUE(s.Run(60s));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("sweep of small.json: %zu requests in %lld ms\n", s.all().size(),
                static_cast<long long>(took.count()));

    for (auto& p : s.all()) {
        p->ExpectWellFormedBatch();
        for (const Answer& a : p->batch) {
            EXPECT_EQ(a.error, kDNSServiceErr_NoError) << p->what;
            EXPECT_EQ(a.interfaceIndex, m_veth) << p->what;
        }
    }

    // Enumeration: each type once (not once per transport), in dns_sd.h's shape, in one batch.
    auto types = s.Named("browse _services");
    ASSERT_EQ(types.size(), 1u);
    std::multiset<std::string> typeNames;
    for (const Answer& a : types[0]->batch) {
        typeNames.insert(a.name);
        EXPECT_EQ(a.regtype, "_tcp.local.");
        EXPECT_EQ(a.domain, "local.");
        EXPECT_TRUE(a.flags & kDNSServiceFlagsAdd);
    }
    EXPECT_EQ(typeNames, (std::multiset<std::string>{"_http", "_ipp", "_ssh"}));

    // Instances: one reply each on veth-c although Avahi sees each over IPv4 and IPv6.
    std::multiset<std::string> instances;
    for (const Pending* p : s.Named("browse _")) {
        if (p == types[0]) continue;
        for (const Answer& a : p->batch) {
            instances.insert(a.regtype + " " + a.name);
            EXPECT_EQ(a.domain, "local.");
        }
    }
    EXPECT_EQ(instances,
              (std::multiset<std::string>{"_http._tcp. Café Web", "_http._tcp. Printer Setup",
                                          "_ipp._tcp. Lab Printer", "_ssh._tcp. nas-2",
                                          "_ssh._tcp. printer-1"}));

    // Resolves: one answer each, TXT entries in the order they were published (which is not
    // the order avahi-browse prints them in).
    struct Expected {
        std::string host;
        uint16_t port;
        std::vector<std::string> txt;
    };
    const std::map<std::string, Expected> details = {
        {"Lab\\032Printer._ipp._tcp.local.",
         {"printer-1.local.",
          631,
          {"txtvers=1", "rp=printers/lab", "note=zeta", "adminurl=http://x/", "ty=Lab Printer"}}},
        {"Printer\\032Setup._http._tcp.local.", {"printer-1.local.", 80, {"path=/setup"}}},
        {"Café\\032Web._http._tcp.local.", {"nas-2.local.", 8080, {"path=/", "lang=fr"}}},
        {"printer-1._ssh._tcp.local.", {"printer-1.local.", 22, {}}},
        {"nas-2._ssh._tcp.local.", {"nas-2.local.", 2222, {}}},
    };
    auto resolves = s.Named("resolve ");
    EXPECT_EQ(resolves.size(), details.size());
    for (const Pending* p : resolves) {
        ASSERT_EQ(p->batch.size(), 1u) << p->what;
        const Answer& a = p->batch[0];
        auto it = details.find(a.fullName);
        ASSERT_NE(it, details.end()) << a.fullName;
        EXPECT_EQ(a.host, it->second.host) << a.fullName;
        EXPECT_EQ(a.port, it->second.port) << a.fullName;
        EXPECT_EQ(TxtEntries(a.txt), it->second.txt) << a.fullName;
        if (it->second.txt.empty()) {
            EXPECT_EQ(a.txt, std::vector<unsigned char>{0}) << "an empty TXT is one zero byte";
        }
    }

    // Addresses: every IPv4 address of the host, the two of printer-1 included.
    const std::map<std::string, std::set<std::string>> addresses = {
        {"printer-1.local.", {"169.254.10.11", "169.254.10.12"}},
        {"nas-2.local.", {"169.254.10.21"}},
    };
    auto lookups = s.Named("addresses of ");
    EXPECT_EQ(lookups.size(), details.size());
    for (const Pending* p : lookups) {
        std::set<std::string> seen;
        std::string host;
        for (const Answer& a : p->batch) {
            EXPECT_TRUE(seen.insert(a.address).second) << p->what << " repeats " << a.address;
            host = a.host;
        }
        ASSERT_TRUE(addresses.count(host)) << host;
        EXPECT_EQ(seen, addresses.at(host)) << p->what;
    }
}

TEST_F(SmallLab, ManyRequestsAtOnceAllComplete) {
    // Past the daemon's 1024 objects per client and the usual 1024 descriptors: a thousand
    // services sweep like this.
    constexpr int kEach = 1200;
    // Start from the usual soft limit, as a desktop session would.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    // The first goes before the choice: a built-in stack refuses to start beside another.
    dnssd::InstallBackend(nullptr);
    dnssd::InstallBackend(dnssd::ChooseBackend());
    ASSERT_TRUE(dnssd::CurrentBackend());
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_GT(limit.rlim_cur, 2u * kEach + 100) << "the backend raises the descriptor limit";

    Sweeper s;
    for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(s.Resolve(m_veth, "Lab Printer", "_ipp._tcp.", "local."));
        ASSERT_TRUE(s.Addresses(m_veth, "printer-1.local."));
    }
    const auto start = Clock::now();
    ASSERT_TRUE(s.Run(180s));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("%d resolves and %d address lookups in %lld ms\n", kEach, kEach,
                static_cast<long long>(took.count()));
    int failures = 0;
    for (auto& p : s.all()) {
        p->ExpectWellFormedBatch();
        for (const Answer& a : p->batch) {
            if (a.error != kDNSServiceErr_NoError && failures++ < 5)
                ADD_FAILURE() << p->what << " ended with " << a.error;
        }
        // A lookup opened while the host's answers are still arriving ends with what the cache
        // held when it was exhausted, so under this load it may see one of the two addresses;
        // the sweep test checks that a lookup after the resolve sees both.
        if (p->what.rfind("addresses", 0) == 0) {
            EXPECT_GE(p->batch.size(), 1u) << p->what;
            EXPECT_LE(p->batch.size(), 2u) << p->what;
        }
    }
    EXPECT_EQ(failures, 0);
}

// --- the built-in stack, in a lab whose daemon is stopped ------------------------------------

// What an mDNS message sent from the client namespace was.
struct Sent {
    int queries = 0;
    int responses = 0;
    int probes = 0;
};

// Every mDNS packet this namespace sends out of veth-c, captured while it runs.
class OutgoingMdns {
public:
    explicit OutgoingMdns(uint32_t interfaceIndex) {
        m_fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
        if (m_fd < 0) return;
        int buffer = 4 << 20;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_ll where{};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(ETH_P_ALL);
        where.sll_ifindex = static_cast<int>(interfaceIndex);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~OutgoingMdns() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }

    // Reads what was captured so far.
    Sent Drain() {
        Sent sent;
        unsigned char packet[9000];
        for (;;) {
            sockaddr_ll from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(m_fd, packet, sizeof packet, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0) break;
            if (from.sll_pkttype != PACKET_OUTGOING) continue;
            const unsigned char* dns =
                MdnsPayload(packet, static_cast<size_t>(n), ntohs(from.sll_protocol));
            if (!dns) continue;
            const bool response = dns[2] & 0x80;
            const unsigned authorities = dns[8] << 8 | dns[9];
            if (response) {
                ++sent.responses;
            } else if (authorities > 0) {
                ++sent.probes;
            } else {
                ++sent.queries;
            }
        }
        return sent;
    }

private:
    // The DNS header of a UDP packet from or to port 5353, or null.
    static const unsigned char* MdnsPayload(const unsigned char* p, size_t n, uint16_t protocol) {
        size_t header = 0;
        if (protocol == ETH_P_IP && n >= sizeof(iphdr)) {
            const auto* ip = reinterpret_cast<const iphdr*>(p);
            if (ip->protocol != IPPROTO_UDP) return nullptr;
            header = ip->ihl * 4u;
        } else if (protocol == ETH_P_IPV6 && n >= sizeof(ip6_hdr)) {
            const auto* ip = reinterpret_cast<const ip6_hdr*>(p);
            if (ip->ip6_nxt != IPPROTO_UDP) return nullptr;
            header = sizeof(ip6_hdr);
        } else {
            return nullptr;
        }
        if (n < header + sizeof(udphdr) + 12) return nullptr;
        const auto* udp = reinterpret_cast<const udphdr*>(p + header);
        if (ntohs(udp->dest) != 5353 && ntohs(udp->source) != 5353) return nullptr;
        return p + header + sizeof(udphdr);
    }

    int m_fd = -1;
};

class BuiltInLab : public LabTest {
protected:
    void SetUp() override {
        if (ExpectedBackend() != "built-in mDNS") {
            GTEST_SKIP() << "about the built-in stack, in a lab whose daemon is stopped";
        }
        LabTest::SetUp();
    }
};

// Nothing published, no host name claimed: a sweep sends questions and nothing else.
TEST_F(BuiltInLab, SweepSendsOnlyQueries) {
    OutgoingMdns capture(m_veth);
    ASSERT_TRUE(capture.Ok()) << "no packet socket on veth-c (needs root)";
    Sweeper s;
    SweepEverything(s);
    ASSERT_TRUE(s.Run(60s));
    EXPECT_EQ(s.Named("resolve ").size(), 5u) << "the sweep found the fixture";
    const Sent sent = capture.Drain();
    std::printf("sent during the sweep: %d queries, %d responses, %d probes\n", sent.queries,
                sent.responses, sent.probes);
    EXPECT_GT(sent.queries, 0);
    EXPECT_EQ(sent.responses, 0);
    EXPECT_EQ(sent.probes, 0);
}

// --- make_fixture.py 50 2000: a lab of its own ---------------------------------------------

// UDP datagrams the kernel dropped so far in this namespace for want of receive buffer.
long ReceiveBufferDrops() {
    long drops = 0;
    std::ifstream snmp("/proc/net/snmp");
    std::string line;
    int udpLines = 0;
    while (std::getline(snmp, line)) {
        if (line.rfind("Udp: ", 0) != 0 || ++udpLines != 2) continue;
        std::istringstream fields(line);
        std::string field;
        // Udp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors ...
        for (int i = 0; i < 6 && fields >> field; ++i) {
            if (i == 5) drops += std::atol(field.c_str());
        }
    }
    std::ifstream snmp6("/proc/net/snmp6");
    std::string name;
    long value = 0;
    while (snmp6 >> name >> value) {
        if (name == "Udp6RcvbufErrors") drops += value;
    }
    return drops;
}

// Fifty hosts answer a dozen browses at once: some 150 datagrams on each of IPv4 and IPv6 within
// milliseconds, more than a socket's default receive buffer holds. Every instance must still be
// in its browse's first batch.
using BurstLab = BuiltInLab;

TEST_F(BurstLab, EveryInstanceOfABurstOfAnswersIsInTheFirstBatch) {
    const size_t expected = std::strtoul(Env("DROMLET_EXPECT_INSTANCES").c_str(), nullptr, 10);
    ASSERT_GT(expected, 0u) << "set DROMLET_EXPECT_INSTANCES";
    const long dropsBefore = ReceiveBufferDrops();
    const std::string enumeration = "_services._dns-sd._udp";
    Sweeper s;
    s.Browse(enumeration, [&s](const Answer& type) {
        if (!(type.flags & kDNSServiceFlagsAdd)) return;
        s.Browse(type.name + "." + type.regtype.substr(0, type.regtype.find('.')));
    });
    ASSERT_TRUE(s.Run(30s));
    std::set<std::string> instances;
    for (const Pending* p : s.Named("browse ")) {
        if (p->what == "browse " + enumeration) continue;
        for (const Answer& a : p->batch) {
            if (a.error == kDNSServiceErr_NoError && (a.flags & kDNSServiceFlagsAdd))
                instances.insert(a.name + "." + a.regtype);
        }
    }
    std::printf("%zu types, %zu of %zu instances in the first batches; %ld datagrams dropped\n",
                s.Named("browse ").size() - 1, instances.size(), expected,
                ReceiveBufferDrops() - dropsBefore);
    EXPECT_EQ(instances.size(), expected);
}

// --- edge.json: a lab of its own -----------------------------------------------------------

using EdgeLab = LabTest;

TEST_F(EdgeLab, HostWithoutIPv4EndsWithOneTimeoutReply) {
    Sweeper s;
    Pending* resolve = s.Resolve(m_veth, "IPv6 Only Web", "_http._tcp.", "local.");
    ASSERT_TRUE(resolve);
    ASSERT_TRUE(s.Run(20s));
    ASSERT_EQ(resolve->batch.size(), 1u);
    ASSERT_EQ(resolve->batch[0].error, kDNSServiceErr_NoError);
    EXPECT_EQ(resolve->batch[0].host, "six-only.local.");

    Pending* lookup = s.Addresses(m_veth, "six-only.local.");
    ASSERT_TRUE(lookup);
    ASSERT_TRUE(s.Run(30s)) << "the timeout reply never came";
    ASSERT_EQ(lookup->batch.size(), 1u);
    EXPECT_EQ(lookup->batch[0].error, kDNSServiceErr_Timeout);
    EXPECT_EQ(lookup->batch[0].flags, 0u);
    EXPECT_EQ(lookup->batch[0].address, "");
    EXPECT_TRUE(lookup->later.empty());

    pollfd p{lookup->fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "nothing more is waiting: the descriptor is quiet";
}

// A host whose address is in no cache and that answers a question for it only after a while
// (here 400 ms) still has its address shown: the lookup ends early only once the network has
// had its chance.
TEST_F(EdgeLab, AHostThatAnswersItsAddressLateStillShowsIt) {
    Sweeper s;
    Pending* resolve = s.Resolve(m_veth, "Late Web", "_http._tcp.", "local.");
    ASSERT_TRUE(resolve);
    ASSERT_TRUE(s.Run(20s));
    ASSERT_EQ(resolve->batch.size(), 1u);
    EXPECT_EQ(resolve->batch[0].host, "late-4.local.");

    Pending* lookup = s.Addresses(m_veth, "late-4.local.");
    ASSERT_TRUE(lookup);
    ASSERT_TRUE(s.Run(30s));
    ASSERT_EQ(lookup->batch.size(), 1u);
    EXPECT_EQ(lookup->batch[0].error, kDNSServiceErr_NoError);
    EXPECT_EQ(lookup->batch[0].address, "169.254.20.41");
}

TEST_F(EdgeLab, ServiceOnHostWithoutAddressStillResolves) {
    Sweeper s;
    Pending* resolve = s.Resolve(m_veth, "Nowhere Printer", "_ipp._tcp.", "local.");
    ASSERT_TRUE(resolve);
    ASSERT_TRUE(s.Run(20s));
    ASSERT_EQ(resolve->batch.size(), 1u);
    const Answer& a = resolve->batch[0];
    EXPECT_EQ(a.error, kDNSServiceErr_NoError);
    EXPECT_EQ(a.host, "no-address.local.");
    EXPECT_EQ(a.port, 631);
    EXPECT_EQ(TxtEntries(a.txt), std::vector<std::string>{"txtvers=1"});
}

TEST_F(EdgeLab, SweepEndsWithEveryRequestAnswered) {
    Sweeper s(/*deallocate=*/false);
    SweepEverything(s);
    ASSERT_TRUE(s.Run(60s));
    std::map<std::string, std::string> outcome;
    for (const Pending* p : s.Named("addresses of ")) {
        p->ExpectWellFormedBatch();
        const Answer& last = p->batch.back();
        outcome[last.host] = last.error == kDNSServiceErr_Timeout ? "timeout" : last.address;
    }
    EXPECT_EQ(outcome, (std::map<std::string, std::string>{{"late-4.local.", "169.254.20.41"},
                                                           {"no-address.local.", "timeout"},
                                                           {"plain-3.local.", "169.254.20.31"},
                                                           {"six-only.local.", "timeout"}}));
}

// --- ipv6.json: a lab of its own -----------------------------------------------------------

// An IPv6-only host (link-local and global addresses), a dual-stack one and an IPv4-only one; a
// service of a type the enumeration leaves out, and one published under a subtype.
using Ipv6Lab = LabTest;

constexpr DNSServiceProtocol kBoth = kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6;

// "address" or "address%scope", a lookup's batch as a set, and whether it ended by its deadline.
std::set<std::string> Addresses(const Pending& p) {
    std::set<std::string> out;
    for (const Answer& a : p.batch) {
        if (a.error != kDNSServiceErr_NoError) {
            out.insert("error " + std::to_string(a.error));
        } else {
            out.insert(a.scopeId ? a.address + "%" + std::to_string(a.scopeId) : a.address);
        }
    }
    return out;
}

// Each host's lookup, as the engine opens it after the resolve, ends with the addresses of the
// families asked for, a link-local one scoped to its interface, and soon: a family the host does
// not have does not hold it until its deadline.
TEST_F(Ipv6Lab, ASweepGivesEachHostsAddressesOfTheFamiliesAskedFor) {
    const std::string veth = "%" + std::to_string(m_veth);
    struct Expected {
        DNSServiceProtocol families;
        std::map<std::string, std::set<std::string>> hosts;
    };
    const Expected runs[] = {
        {kBoth,
         {{"thread-light.local.", {"fe80::30:11" + veth, "2001:db8::30:11"}},
          {"dual-nas.local.", {"169.254.30.21", "fe80::30:21" + veth, "2001:db8::30:21"}},
          {"old-printer.local.", {"169.254.30.31"}}}},
        // IPv4 only, as before: the IPv6-only host ends with one timeout reply.
        {kDNSServiceProtocol_IPv4,
         {{"thread-light.local.", {"error " + std::to_string(kDNSServiceErr_Timeout)}},
          {"dual-nas.local.", {"169.254.30.21"}},
          {"old-printer.local.", {"169.254.30.31"}}}},
        {kDNSServiceProtocol_IPv6,
         {{"thread-light.local.", {"fe80::30:11" + veth, "2001:db8::30:11"}},
          {"dual-nas.local.", {"fe80::30:21" + veth, "2001:db8::30:21"}},
          {"old-printer.local.", {"error " + std::to_string(kDNSServiceErr_Timeout)}}}},
        {0, {}},
    };
    for (const Expected& run : runs) {
        SCOPED_TRACE("families " + std::to_string(run.families));
        // 0 asks for both, as in dns_sd.h.
        const auto& hosts = run.families ? run.hosts : runs[0].hosts;
        Sweeper s;
        SweepEverything(s, run.families);
        ASSERT_TRUE(s.Run(60s));
        std::map<std::string, std::set<std::string>> seen;
        for (const Pending* p : s.Named("addresses of ")) {
            p->ExpectWellFormedBatch();
            EXPECT_TRUE(p->later.empty()) << p->what;
            auto& addresses = seen[p->what.substr(std::string("addresses of ").size())];
            const auto these = Addresses(*p);
            if (!addresses.empty()) {
                EXPECT_EQ(these, addresses) << p->what << ": every lookup of a host alike";
            }
            addresses = these;
            EXPECT_LT(p->Took(), 4s) << p->what << " waited for its deadline";
            std::printf("families %u: %s ended in %lld ms\n", run.families, p->what.c_str(),
                        static_cast<long long>(p->Took().count()));
        }
        EXPECT_EQ(seen, hosts);
    }
}

// Looked up again, with everything in the cache: each family settles from it, or from the
// host's NSEC record, at once.
TEST_F(Ipv6Lab, LookupsOfHostsTheCacheKnowsEndAtOnce) {
    {
        Sweeper warm;
        SweepEverything(warm, kBoth);
        ASSERT_TRUE(warm.Run(60s));
    }
    for (const char* host : {"thread-light.local.", "dual-nas.local.", "old-printer.local."}) {
        for (DNSServiceProtocol families : {DNSServiceProtocol{kDNSServiceProtocol_IPv4}, kBoth}) {
            Sweeper s;
            Pending* p = s.Addresses(m_veth, host, kDNSServiceFlagsTimeout, families);
            ASSERT_TRUE(p);
            ASSERT_TRUE(s.Run(10s));
            p->ExpectWellFormedBatch();
            std::printf("%s, families %u: %zu replies in %lld ms\n", host, families,
                        p->batch.size(), static_cast<long long>(p->Took().count()));
            EXPECT_LT(p->Took(), 1s) << host << " families " << families;
        }
    }
}

// dns_sd.h's subtype form browses the subtype; its answers name the service by its type, so
// the resolve opened from one finds it.
TEST_F(Ipv6Lab, ASubtypeBrowseFindsOnlyWhatIsPublishedUnderIt) {
    Sweeper s;
    SweepType(s, "_http._tcp,_printer", kBoth);
    ASSERT_TRUE(s.Run(30s));
    const auto browses = s.Named("browse ");
    ASSERT_EQ(browses.size(), 1u);
    browses[0]->ExpectWellFormedBatch();
    std::vector<std::string> found;
    for (const Answer& a : browses[0]->batch) {
        found.push_back(a.name + " " + a.regtype + " " + a.domain);
        EXPECT_EQ(a.interfaceIndex, m_veth);
    }
    EXPECT_EQ(found, std::vector<std::string>{"Office Printer _http._tcp. local."});
    const auto resolves = s.Named("resolve ");
    ASSERT_EQ(resolves.size(), 1u);
    ASSERT_EQ(resolves[0]->batch.size(), 1u);
    EXPECT_EQ(resolves[0]->batch[0].error, kDNSServiceErr_NoError);
    EXPECT_EQ(resolves[0]->batch[0].fullName, "Office\\032Printer._http._tcp.local.");
    EXPECT_EQ(resolves[0]->batch[0].host, "old-printer.local.");
    EXPECT_EQ(resolves[0]->batch[0].port, 80);
}

// A type no host lists in the enumeration is not in a sweep, but a browse that names it finds
// its services, as any browse does. Its IPv4-only host sends no NSEC record (static answers):
// the lookup of both families ends once IPv6 has had its chance, not at its deadline.
TEST_F(Ipv6Lab, ATypeTheEnumerationLeavesOutIsBrowsedByName) {
    {
        Sweeper s;
        s.Browse("_services._dns-sd._udp");
        ASSERT_TRUE(s.Run(20s));
        std::set<std::string> types;
        for (const Answer& a : s.all().front()->batch) types.insert(a.name);
        EXPECT_EQ(types, (std::set<std::string>{"_http", "_ipp", "_smb"}));
    }
    Sweeper s;
    SweepType(s, "_matter._tcp", kBoth);
    ASSERT_TRUE(s.Run(30s));
    for (auto& p : s.all()) p->ExpectWellFormedBatch();
    std::map<std::string, const Answer*> resolved;
    for (const Pending* p : s.Named("resolve ")) resolved[p->batch[0].fullName] = &p->batch[0];
    ASSERT_EQ(resolved.size(), 2u);
    const Answer* light = resolved["Matter\\032Light._matter._tcp.local."];
    ASSERT_TRUE(light);
    EXPECT_EQ(light->host, "thread-light.local.");
    EXPECT_EQ(light->port, 5540);
    EXPECT_EQ(TxtEntries(light->txt), (std::vector<std::string>{"SII=5000", "SAI=300"}));
    ASSERT_TRUE(resolved["Matter\\032Bridge._matter._tcp.local."]);
    std::map<std::string, std::set<std::string>> addresses;
    for (const Pending* p : s.Named("addresses of ")) {
        addresses[p->what] = Addresses(*p);
        std::printf("%s ended in %lld ms\n", p->what.c_str(),
                    static_cast<long long>(p->Took().count()));
        EXPECT_LT(p->Took(), 4s) << p->what << " waited for its deadline";
    }
    EXPECT_EQ(addresses, (std::map<std::string, std::set<std::string>>{
                             {"addresses of thread-light.local.",
                              {"fe80::30:11%" + std::to_string(m_veth), "2001:db8::30:11"}},
                             {"addresses of matter-bridge.local.", {"169.254.30.41"}}}));
}

// The platform's dns_sd library (on Debian Avahi's layer over the same daemon) browses
// subtypes and types the enumeration leaves out alike; it has no address lookups, and says so
// when asked for IPv6.
TEST_F(Ipv6Lab, TheDnsSdLibraryBrowsesSubtypesAndSaysItCannotLookUpIPv6) {
    if (ExpectedBackend() != "avahi-daemon") GTEST_SKIP() << "a layer over the daemon";
    dnssd::SystemLibraryBackend library;
    ASSERT_TRUE(library.IsLoaded()) << "libdns_sd.so.1 (libavahi-compat-libdnssd1) is missing";
    DNSServiceRef ref = nullptr;
    for (DNSServiceProtocol families : {DNSServiceProtocol{kDNSServiceProtocol_IPv6}, kBoth, 0u}) {
        EXPECT_EQ(library.GetAddrInfo(&ref, kDNSServiceFlagsTimeout, m_veth, families,
                                      "dual-nas.local.", ReplyRecorder::OnAddress, nullptr),
                  kDNSServiceErr_Unsupported)
            << families;
    }
    EXPECT_EQ(library.Browse(&ref, 0, 0, "_http._tcp,_printer,_scanner", "",
                             ReplyRecorder::OnBrowse, nullptr),
              kDNSServiceErr_BadParam);
    using Found = std::set<std::string>;
    for (const auto& [regtype, expected] :
         {std::pair<std::string, Found>{"_http._tcp,_printer", {"Office Printer _http._tcp."}},
          {"_matter._tcp", {"Matter Bridge _matter._tcp.", "Matter Light _matter._tcp."}}}) {
        ReplyRecorder seen;
        Found found;
        seen.onReply = [&found](const Answer& a) { found.insert(a.name + " " + a.regtype); };
        ASSERT_EQ(library.Browse(&ref, 0, 0, regtype.c_str(), "", ReplyRecorder::OnBrowse, &seen),
                  kDNSServiceErr_NoError);
        // The library never says a batch is over: wait for what is expected, and a little more.
        const auto deadline = Clock::now() + 10s;
        auto until = deadline;
        while (Clock::now() < until) {
            if (found.size() >= expected.size() && until == deadline) until = Clock::now() + 500ms;
            pollfd p{library.RefSockFD(ref), POLLIN, 0};
            if (poll(&p, 1, 50) == 1) library.ProcessResult(ref);
        }
        library.RefDeallocate(ref);
        EXPECT_EQ(found, expected) << regtype;
    }
}

// --- unreadable.json: a lab of its own ------------------------------------------------------

// Host names with a byte that is not UTF-8, or a zero byte, which the wire can carry. Avahi's
// record parser, in the daemon and in the built-in stack alike, refuses every record that names
// such a host (its SRV and its addresses), so what Dromlet is handed never holds one: their
// services are browsed, and their resolves end with one error reply when Avahi gives up. The
// service beside them is swept in full.
using UnreadableLab = LabTest;

TEST_F(UnreadableLab, ServicesOnHostsAvahiCannotReadAreBrowsedAndTheirResolvesEnd) {
    Sweeper s;
    SweepEverything(s);
    ASSERT_TRUE(s.Run(60s));
    std::set<std::string> instances;
    for (const Pending* p : s.Named("browse _http"))
        for (const Answer& a : p->batch) instances.insert(a.name);
    EXPECT_EQ(instances, (std::set<std::string>{"Bad Byte Web", "Plain Web", "Zero Byte Web"}));

    std::map<std::string, DNSServiceErrorType> resolved;
    for (const Pending* p : s.Named("resolve ")) {
        p->ExpectWellFormedBatch();
        ASSERT_EQ(p->batch.size(), 1u) << p->what;
        resolved[p->what] = p->batch[0].error;
        if (p->batch[0].error == kDNSServiceErr_NoError) {
            EXPECT_EQ(p->batch[0].host, "plain-5.local.");
            EXPECT_EQ(p->batch[0].port, 80);
            EXPECT_EQ(TxtEntries(p->batch[0].txt), std::vector<std::string>{"path=/"});
        }
    }
    EXPECT_EQ(resolved, (std::map<std::string, DNSServiceErrorType>{
                            {"resolve Bad Byte Web _http._tcp.", kDNSServiceErr_Timeout},
                            {"resolve Plain Web _http._tcp.", kDNSServiceErr_NoError},
                            {"resolve Zero Byte Web _http._tcp.", kDNSServiceErr_Timeout}}));
    const auto lookups = s.Named("addresses of ");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0]->batch.front().address, "169.254.50.1");
}

// --- a daemon in trouble: labs of their own -------------------------------------------------

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int LabDaemonPid() {
    std::string dir = Env("DROMLET_LAB_DIR");
    if (dir.empty())
        dir =
            "/run/" +
            (Env("DROMLET_LAB").empty() ? Env("DROMLET_LAB_TAG") + "dromlet" : Env("DROMLET_LAB")) +
            "-lab";
    std::ifstream file(dir + "/avahi.pid");
    int pid = 0;
    file >> pid;
    return pid;
}

using DaemonTrouble = LabTest;

TEST_F(DaemonTrouble, OpeningNeverWaitsOnAStalledDaemon) {
    const int pid = LabDaemonPid();
    ASSERT_GT(pid, 0) << "no avahi.pid in the lab's state dir";
    Sweeper s;
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    const auto start = Clock::now();
    for (int i = 0; i < 50; ++i) {
        s.Browse("_ipp._tcp");
        s.Resolve(m_veth, "Lab Printer", "_ipp._tcp.", "local.");
        s.Addresses(m_veth, "printer-1.local.");
    }
    const auto took = Clock::now() - start;
    kill(pid, SIGCONT);
    std::printf("150 opens against a stopped daemon took %lld us\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    // Any wait on a D-Bus reply here would last until libdbus gives up, 25 s.
    EXPECT_LT(took, 5s);
    ASSERT_TRUE(s.Run(60s)) << "the requests did not complete once the daemon went on";
    for (auto& p : s.all()) {
        p->ExpectWellFormedBatch();
        EXPECT_EQ(p->batch.back().error, kDNSServiceErr_NoError) << p->what;
    }
}

// A daemon kept from running past its "all for now" says it before it reads the answers that
// reached it meanwhile, since its event loop runs due timers first: here twenty instances that a
// host announced while the daemon was stopped, a second after the daemon asked for them. The
// batch holds every one, not just the first the daemon happens to read.
TEST_F(DaemonTrouble, AStalledDaemonsWaitingAnswersAreAllInTheBatch) {
    const std::string lab = Env("DROMLET_LAB_SCRIPT");
    ASSERT_FALSE(lab.empty()) << "DROMLET_LAB_SCRIPT must name tests/lab/lab.sh";
    const int pid = LabDaemonPid();
    ASSERT_GT(pid, 0) << "no avahi.pid in the lab's state dir";
    const std::string announce = lab + " exec-peer /usr/bin/python3 " +
                                 lab.substr(0, lab.rfind('/')) + "/announce.py _late._tcp 20";
    Sweeper s;
    Pending* browse = s.Browse("_late._tcp");
    ASSERT_TRUE(browse);
    // Its question has gone out (Avahi sends it within 100 ms) and nobody has answered it.
    std::this_thread::sleep_for(400ms);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    struct Resume {
        int pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{pid};
    const int announced = std::system(announce.c_str());
    std::this_thread::sleep_until(browse->opened + 1500ms);
    kill(pid, SIGCONT);
    ASSERT_EQ(announced, 0) << announce;

    ASSERT_TRUE(s.Run(20s));
    browse->ExpectWellFormedBatch();
    std::set<std::string> names;
    for (const Answer& a : browse->batch) names.insert(a.name);
    EXPECT_EQ(names.size(), 20u) << "Avahi's all for now came before it read them";
    EXPECT_TRUE(browse->later.empty());
}

// A daemon that holds its bus name but does not answer would keep the client library waiting
// for libdbus's 25 s; the window must appear long before that. With the daemon holding the
// mDNS port, nothing else may run, so the choice is nothing at all.
TEST_F(DaemonTrouble, ChoosingABackendNeverWaitsOnAStalledDaemon) {
    const int pid = LabDaemonPid();
    ASSERT_GT(pid, 0) << "no avahi.pid in the lab's state dir";
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    const auto start = Clock::now();
    auto chosen = dnssd::ChooseBackend();
    const auto took = Clock::now() - start;
    kill(pid, SIGCONT);
    std::printf("choosing a backend with a stopped daemon took %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, 2500ms);
    EXPECT_EQ(chosen, nullptr) << "chose " << chosen->Name();
    // The abandoned attempts end once the daemon answers again.
    std::this_thread::sleep_for(500ms);
}

// The daemon dies while requests started early wait for the engine to ask for them (a type's
// browse, an instance's resolve, a host's lookup). Asked for now, each fails as a fresh open
// does: at once, with kDNSServiceErr_ServiceNotRunning, which the engine tells the user of; not
// with 0 and an error reply later, which it shows nothing for. Runs first in its lab and
// starts the daemon again for the next test.
TEST_F(DaemonTrouble, FollowUpsAskedAfterTheDaemonDiedFailAsFreshOpens) {
    const std::string lab = Env("DROMLET_LAB_SCRIPT");
    ASSERT_FALSE(lab.empty()) << "DROMLET_LAB_SCRIPT must name tests/lab/lab.sh";
    std::vector<std::pair<std::string, DNSServiceErrorType>> followUps;
    Pending stray;  // where a follow-up that did open would report
    DNSServiceRef ref = nullptr;
    Sweeper s;
    Pending* types = s.Browse("_services._dns-sd._udp", [&](const Answer& a) {
        const std::string type = a.name + "." + a.regtype.substr(0, a.regtype.find('.'));
        followUps.emplace_back("browse " + type,
                               DNSServiceBrowse(&ref, 0, 0, type.c_str(), "",
                                                ReplyRecorder::OnBrowse, &stray.recorder));
    });
    Pending* instances = s.Browse("_ipp._tcp", [&](const Answer& a) {
        followUps.emplace_back(
            "resolve " + a.name,
            DNSServiceResolve(&ref, 0, a.interfaceIndex, a.name.c_str(), a.regtype.c_str(),
                              a.domain.c_str(), ReplyRecorder::OnResolve, &stray.recorder));
    });
    Pending* resolve =
        s.Resolve(m_veth, "Lab Printer", "_ipp._tcp.", "local.", [&](const Answer& a) {
            followUps.emplace_back(
                "lookup " + a.host,
                DNSServiceGetAddrInfo(&ref, kDNSServiceFlagsTimeout, a.interfaceIndex,
                                      kDNSServiceProtocol_IPv4, a.host.c_str(),
                                      ReplyRecorder::OnAddress, &stray.recorder));
        });
    const std::vector<Pending*> parents = {types, instances, resolve};
    for (Pending* p : parents) ASSERT_TRUE(p);

    // An answer waiting means the follow-up it names was started before it was queued.
    const auto deadline = Clock::now() + 10s;
    for (Pending* p : parents) {
        pollfd fd{p->fd, POLLIN, 0};
        while (poll(&fd, 1, 50) == 0 && Clock::now() < deadline) {
        }
        ASSERT_TRUE(fd.revents & POLLIN) << p->what << " had no answer";
    }
    struct DaemonBack {
        std::string command;
        ~DaemonBack() { EXPECT_EQ(std::system(command.c_str()), 0) << command; }
    } back{lab + " start-daemon"};
    ASSERT_EQ(std::system((lab + " stop-daemon --kill").c_str()), 0);

    // A fresh open fails once the backend has heard of it, which takes moments.
    DNSServiceErrorType fresh = kDNSServiceErr_NoError;
    while (Clock::now() < deadline + 10s) {
        DNSServiceRef probe = nullptr;
        fresh = DNSServiceBrowse(&probe, 0, 0, "_nothing._tcp", "", ReplyRecorder::OnBrowse,
                                 &stray.recorder);
        if (fresh != kDNSServiceErr_NoError) break;
        DNSServiceRefDeallocate(probe);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(fresh, kDNSServiceErr_ServiceNotRunning);

    for (Pending* p : parents) EXPECT_EQ(DNSServiceProcessResult(p->ref), kDNSServiceErr_NoError);
    std::map<std::string, int> kinds;
    for (const auto& [what, error] : followUps) {
        ++kinds[what.substr(0, what.find(' '))];
        EXPECT_EQ(error, fresh) << what;
    }
    // The enumeration may have been killed before all three types came.
    EXPECT_GE(kinds["browse"], 1);
    EXPECT_EQ(kinds["resolve"], 1);
    EXPECT_EQ(kinds["lookup"], 1);
}

TEST_F(DaemonTrouble, DaemonStoppedMidSweepEndsEveryOpenBatchWithOneError) {
    const std::string lab = Env("DROMLET_LAB_SCRIPT");
    ASSERT_FALSE(lab.empty()) << "DROMLET_LAB_SCRIPT must name tests/lab/lab.sh";
    Sweeper s;
    ASSERT_TRUE(s.Browse("_services._dns-sd._udp"));
    ASSERT_TRUE(s.Run(20s));

    // The first can only end through the daemon, so the stop finds it open. The others may
    // end on their own first (the stop can wait on the lab's lock), so they may end either way.
    std::vector<Pending*> open = {
        s.Addresses(m_veth, "ghost.local.", 0),
        s.Addresses(m_veth, "printer-1.local.", 0),
        s.Resolve(m_veth, "Nobody Home", "_ipp._tcp.", "local."),
        s.Browse("_ipp._tcp"),
        s.Browse("_nothing._tcp"),
    };
    const std::string stop = lab + " stop-daemon";
    ASSERT_EQ(std::system(stop.c_str()), 0);

    ASSERT_TRUE(s.Run(20s)) << "a request hung after the daemon went away";
    for (Pending* p : open) {
        ASSERT_TRUE(p);
        p->ExpectWellFormedBatch();
        int errors = 0;
        for (const Answer& a : p->batch) errors += a.error != kDNSServiceErr_NoError;
        EXPECT_TRUE(p->later.empty()) << p->what;
        const DNSServiceErrorType last = p->batch.back().error;
        if (last != kDNSServiceErr_NoError) {
            // Avahi's resolver gives up on an instance that never answers after a few seconds.
            EXPECT_TRUE(last == kDNSServiceErr_ServiceNotRunning || last == kDNSServiceErr_Timeout)
                << p->what << " ended with " << last;
            EXPECT_EQ(errors, 1) << p->what;
        }
    }
    EXPECT_EQ(open[0]->batch.back().error, kDNSServiceErr_ServiceNotRunning)
        << "a lookup that had no answer must end with the error";

    // Nothing spins afterwards: no descriptor wakes the caller and Avahi's thread sleeps.
    std::vector<pollfd> fds;
    for (auto& p : s.all()) fds.push_back({p->fd, POLLIN, 0});
    const double cpu = ProcessCpuSeconds();
    EXPECT_EQ(poll(fds.data(), fds.size(), 1000), 0);
    EXPECT_LT(ProcessCpuSeconds() - cpu, 0.2);

    DNSServiceRef ref = nullptr;
    Pending late;
    EXPECT_EQ(
        DNSServiceBrowse(&ref, 0, 0, "_ipp._tcp", "", ReplyRecorder::OnBrowse, &late.recorder),
        kDNSServiceErr_ServiceNotRunning);
}

// --- Check now: asking the host itself, past the caches ------------------------------------

// Runs when the test ends, passed or failed.
struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
};

// As the window asks: the address a sweep shows for the service, then the host itself, waiting
// at most 2 s. Each test leaves the lab as it found it: the responder on small.json.
class CheckNowLab : public LabTest {
protected:
    void SetUp() override {
        LabTest::SetUp();
        m_lab = Env("DROMLET_LAB_SCRIPT");
        if (!IsSkipped() && !HasFailure() && m_lab.empty())
            FAIL() << "DROMLET_LAB_SCRIPT must name tests/lab/lab.sh";
    }

    void Lab(const std::string& arguments) {
        const std::string command = m_lab + " " + arguments;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::string Fixture(const std::string& name) const {
        return m_lab.substr(0, m_lab.rfind('/')) + "/fixtures/" + name;
    }

    // The first address of `family` a sweep shows for the service: its type's browse, its
    // resolve, then its host's lookup, through the backend and so through its cache.
    std::optional<dnssd::HostAddress> AddressShown(const std::string& name, const std::string& type,
                                                   DNSServiceProtocol family) {
        Sweeper s;
        if (!s.Browse(type) || !s.Run(10s)) return std::nullopt;
        Pending* resolve = s.Resolve(m_veth, name, type, "local.", [&s, family](const Answer& a) {
            s.Addresses(a.interfaceIndex, a.host, kDNSServiceFlagsTimeout, family);
        });
        if (!resolve || !s.Run(20s)) return std::nullopt;
        for (const Pending* lookup : s.Named("addresses of ")) {
            for (const Answer& a : lookup->batch) {
                if (a.address.empty()) continue;
                dnssd::HostAddress address;
                address.ipv6 = a.addressFamily == AF_INET6;
                if (inet_pton(a.addressFamily, a.address.c_str(), address.bytes.data()) != 1)
                    continue;
                address.scope = address.LinkLocal() ? a.scopeId : 0;
                return address;
            }
        }
        return std::nullopt;
    }

    struct Asked {
        std::optional<dnssd::DirectAnswer> answer;
        std::optional<dnssd::HostAddress> from;
        std::chrono::microseconds took{};
    };
    static std::string Text(const dnssd::HostAddress& address) {
        char text[INET6_ADDRSTRLEN] = "";
        inet_ntop(address.ipv6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
        return text;
    }

    // Asks `to` directly, and waits for the answer as the window does: at most 2 s.
    Asked CheckNow(const dnssd::HostAddress& to, const std::string& name, const std::string& type) {
        Asked out;
        auto sent = dnssd::DirectQuery::Send(to, name, type, "local.");
        if (auto* failure = std::get_if<dnssd::DirectQueryFailure>(&sent)) {
            ADD_FAILURE() << name << ": " << dnssd::DirectQueryFailureText(*failure);
            return out;
        }
        auto& query = std::get<std::unique_ptr<dnssd::DirectQuery>>(sent);
        const auto start = Clock::now();
        const auto deadline = start + 2s;
        while (!query->Answer() && Clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd fd{query->Descriptor(), POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count()) + 1) == 1) query->Read();
        }
        out.took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        out.answer = query->Answer();
        out.from = query->AnsweredFrom();
        std::printf("Check now of \"%s\" at %s: %s after %lld us%s%s\n", name.c_str(),
                    Text(to).c_str(), out.answer ? "answered" : "no answer",
                    static_cast<long long>(out.took.count()), out.from ? " from " : "",
                    out.from ? Text(*out.from).c_str() : "");
        return out;
    }

    // The responder runs `fixture` again, from its start.
    void RestartResponder(const std::string& fixture) {
        Lab("stop-responder");
        Lab("start-responder " + fixture);
    }

    std::string m_lab;
};

TEST_F(CheckNowLab, APresentServiceAnswersWithItsHostAndPort) {
    struct Case {
        std::string name, type, host;
        uint16_t port;
        std::vector<std::string> txt;
    };
    const Case cases[] = {
        {"Lab Printer",
         "_ipp._tcp.",
         "printer-1.local.",
         631,
         {"txtvers=1", "rp=printers/lab", "note=zeta", "adminurl=http://x/", "ty=Lab Printer"}},
        {"Caf\xc3\xa9 Web", "_http._tcp.", "nas-2.local.", 8080, {"path=/", "lang=fr"}},
        {"nas-2", "_ssh._tcp.", "nas-2.local.", 2222, {}},
    };
    for (const Case& c : cases) {
        const auto shown = AddressShown(c.name, c.type, kDNSServiceProtocol_IPv4);
        ASSERT_TRUE(shown) << c.name << " shows no IPv4 address";
        const Asked asked = CheckNow(*shown, c.name, c.type);
        ASSERT_TRUE(asked.answer) << c.name << " did not answer within 2 s";
        EXPECT_EQ(asked.answer->host, c.host) << c.name;
        EXPECT_EQ(asked.answer->port, c.port) << c.name;
        ASSERT_TRUE(asked.answer->txt) << c.name;
        // python-zeroconf sends an empty TXT record as one zero byte.
        std::vector<std::string> txt = TxtEntries(*asked.answer->txt);
        EXPECT_EQ(txt, c.txt) << c.name;
    }
}

TEST_F(CheckNowLab, AnswersOverIPv6Too) {
    const auto shown = AddressShown("Lab Printer", "_ipp._tcp.", kDNSServiceProtocol_IPv6);
    ASSERT_TRUE(shown) << "Lab Printer shows no IPv6 address";
    ASSERT_TRUE(shown->ipv6);
    const Asked asked = CheckNow(*shown, "Lab Printer", "_ipp._tcp.");
    ASSERT_TRUE(asked.answer) << "no answer within 2 s";
    EXPECT_EQ(asked.answer->host, "printer-1.local.");
}

// The host still answers for what it offers, and not for the service it withdrew.
TEST_F(CheckNowLab, AServiceThatSaidGoodbyeDoesNotAnswer) {
    const auto shown = AddressShown("Printer Setup", "_http._tcp.", kDNSServiceProtocol_IPv4);
    ASSERT_TRUE(shown);
    const Finally back{[this] { RestartResponder("small.json"); }};
    // small-changed.json is small.json without "Printer Setup": it goes with a goodbye.
    RestartResponder("small-changed.json");
    EXPECT_FALSE(CheckNow(*shown, "Printer Setup", "_http._tcp.").answer);
    EXPECT_TRUE(CheckNow(*shown, "Lab Printer", "_ipp._tcp.").answer) << "the host itself is there";
}

// A device unplugged without a goodbye: the cache goes on listing it for up to 75 minutes, the
// host no longer answers.
TEST_F(CheckNowLab, AHostUnpluggedWithoutGoodbyeDoesNotAnswerThoughTheCacheListsIt) {
    const auto shown = AddressShown("Lab Printer", "_ipp._tcp.", kDNSServiceProtocol_IPv4);
    ASSERT_TRUE(shown);
    const Finally back{[this] { Lab("start-responder"); }};
    Lab("stop-responder --silent");

    Sweeper s;
    Pending* browse = s.Browse("_ipp._tcp");
    ASSERT_TRUE(browse);
    ASSERT_TRUE(s.Run(10s));
    bool listed = false;
    for (const Answer& a : browse->batch) listed = listed || a.name == "Lab Printer";
    EXPECT_TRUE(listed) << "the cache should still list the unplugged printer";

    EXPECT_FALSE(CheckNow(*shown, "Lab Printer", "_ipp._tcp.").answer);
}

// A responder we did not write: avahi-daemon publishing a services file, named as devices
// name themselves (UTF-8, parentheses, a dot inside the label). It answers, and after its
// goodbyes it does not.
TEST_F(CheckNowLab, AnAvahiDaemonAnswersForItsStaticService) {
    const std::string name = "B\xc3\xbcro-Drucker (2.OG)";
    const Finally back{[this] {
        Lab("stop-peer-avahi");
        Lab("start-responder");
    }};
    Lab("stop-responder");
    Lab("start-peer-avahi " + Fixture("avahi-static.service"));
    const auto shown = AddressShown(name, "_ipp._tcp.", kDNSServiceProtocol_IPv4);
    ASSERT_TRUE(shown);
    const Asked asked = CheckNow(*shown, name, "_ipp._tcp.");
    ASSERT_TRUE(asked.answer) << "no answer within 2 s";
    EXPECT_EQ(asked.answer->host, "avahi-peer.local.");
    EXPECT_EQ(asked.answer->port, 631);
    ASSERT_TRUE(asked.answer->txt);
    EXPECT_EQ(TxtEntries(*asked.answer->txt),
              (std::vector<std::string>{"txtvers=1", "rp=printers/buero"}));

    const auto v6 = AddressShown(name, "_ipp._tcp.", kDNSServiceProtocol_IPv6);
    ASSERT_TRUE(v6);
    EXPECT_TRUE(CheckNow(*v6, name, "_ipp._tcp.").answer) << "no answer over IPv6";

    Lab("stop-peer-avahi");
    EXPECT_FALSE(CheckNow(*shown, name, "_ipp._tcp.").answer);
}

// --- watching: labs of their own, through avahi-daemon and the built-in stack ---------------

// lab.sh with these arguments, on the test's own lab.
bool LabCommand(const std::string& args) {
    const std::string lab = Env("DROMLET_LAB_SCRIPT");
    EXPECT_FALSE(lab.empty()) << "DROMLET_LAB_SCRIPT must name tests/lab/lab.sh";
    return !lab.empty() && std::system((lab + " " + args + " >/dev/null").c_str()) == 0;
}

// Changes the network (responder.py's commands), and says when its first packet went out; the
// responder answers once all its announcements are sent.
std::optional<Clock::time_point> Respond(const std::string& command) {
    const std::string lab = Env("DROMLET_LAB_SCRIPT");
    std::string quoted = "'";
    for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    FILE* out = popen((lab + " responder " + quoted + "'").c_str(), "r");
    if (!out) return std::nullopt;
    char answer[128] = "";
    const bool read = std::fgets(answer, sizeof answer, out) != nullptr;
    if (pclose(out) != 0 || !read || std::strncmp(answer, "ok ", 3) != 0) {
        ADD_FAILURE() << "responder: " << answer;
        return std::nullopt;
    }
    // Python's time.monotonic() and steady_clock both read CLOCK_MONOTONIC.
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::strtod(answer + 3, nullptr))));
}

// Respond on a thread of its own, so that the watcher reads on while the responder repeats its
// announcements.
std::future<std::optional<Clock::time_point>> RespondMeanwhile(std::string command) {
    return std::async(std::launch::async,
                      [command = std::move(command)] { return Respond(command); });
}

// A cache takes a record's replacement only for one it has held a second (RFC 6762,
// section 10.2): a change is made no sooner after the last.
void LetCachesSettle() {
    std::this_thread::sleep_for(1200ms);
}

long long Ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The first later reply of `p` that `match` accepts, and when it came; null if none yet.
const Answer* Later(const Pending* p, const std::function<bool(const Answer&)>& match,
                    Clock::time_point* at = nullptr) {
    if (!p) return nullptr;
    for (size_t i = 0; i < p->later.size(); ++i) {
        if (!match(p->later[i])) continue;
        if (at) *at = p->laterAt[i];
        return &p->later[i];
    }
    return nullptr;
}

std::function<bool(const Answer&)> Named(const std::string& name, bool added) {
    return [=](const Answer& a) {
        return a.error == kDNSServiceErr_NoError && a.name == name &&
               bool(a.flags & kDNSServiceFlagsAdd) == added;
    };
}

std::function<bool(const Answer&)> AnAddress(const std::string& address, bool added) {
    return [=](const Answer& a) {
        return a.error == kDNSServiceErr_NoError && a.address == address &&
               bool(a.flags & kDNSServiceFlagsAdd) == added;
    };
}

// A lookup's batch and what came after it, as the addresses it holds now.
std::set<std::string> HeldAddresses(const Pending& p) {
    std::set<std::string> held;
    auto take = [&](const Answer& a) {
        if (a.error != kDNSServiceErr_NoError || a.address.empty()) return;
        if (a.flags & kDNSServiceFlagsAdd) {
            held.insert(a.address);
        } else {
            held.erase(a.address);
        }
    };
    for (const Answer& a : p.batch) take(a);
    for (const Answer& a : p.later) take(a);
    return held;
}

// The descriptors open in this process, and how many of them are sockets.
std::pair<int, int> OpenDescriptors() {
    int all = 0, sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++all;
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().rfind("socket:", 0) == 0) ++sockets;
    }
    return {all, sockets};
}

// A field of /proc/PID/status ("VmRSS"), in kB; 0 if unreadable.
long StatusKb(const std::string& pid, const std::string& field) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return 0;
}

// Processor time of a process so far, in seconds.
double CpuSecondsOf(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 3.. after the name: utime and stime are the 14th and 15th of the whole line.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::atof(field.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The lab's avahi-daemon's objects-per-client-max, when the lab set one; 0 otherwise.
size_t LabObjectLimit() {
    const std::string server = Env("DROMLET_LAB_AVAHI_SERVER");
    const std::string key = "objects-per-client-max=";
    const size_t at = server.find(key);
    return at == std::string::npos ? 0
                                   : std::strtoul(server.c_str() + at + key.size(), nullptr, 10);
}

// watch.json: small.json and services made to change while they are watched, every change at
// once: one lab per stack, and the wait is the longest change's, not their sum.
using WatchLab = LabTest;

TEST_F(WatchLab, EveryChangeToTheNetworkIsFollowedThroughOneConnection) {
    Watcher w;
    // A lookup for every service, of both families, as the engine opens them.
    w.WatchEverything(kBoth, /*eachService=*/true);
    ASSERT_TRUE(w.RunFirstBatches(60s));

    // The first sweep through one connection sees what a sweep of requests of their own sees.
    std::set<std::string> instances;
    for (const Pending* p : w.Named("browse _")) {
        p->ExpectWellFormedBatch();
        if (p->what == "browse _services._dns-sd._udp") continue;
        for (const Answer& a : p->batch) instances.insert(a.name);
    }
    for (const char* name : {"Café Web", "Printer Setup", "Lab Printer", "nas-2", "printer-1",
                             "Watch Bye", "Watch Txt", "Watch Port", "Short Lived"})
        EXPECT_TRUE(instances.count(name)) << name;
    for (const Pending* p : w.Named("resolve ")) {
        p->ExpectWellFormedBatch();
        EXPECT_EQ(p->batch.back().error, kDNSServiceErr_NoError) << p->what;
    }
    const Pending* printer = w.Find("addresses of printer-1.local.");
    ASSERT_TRUE(printer);
    printer->ExpectWellFormedBatch();
    EXPECT_EQ(HeldAddresses(*printer),
              (std::set<std::string>{"169.254.10.11", "169.254.10.12", "fe80::10:11"}));
    // A host with no address: the lookup's first batch ends with the timeout reply.
    Pending* late = w.Find("addresses of watch-late.local.");
    ASSERT_TRUE(late);
    ASSERT_EQ(late->batch.size(), 1u);
    EXPECT_EQ(late->batch[0].error, kDNSServiceErr_Timeout);

    // One descriptor for all of them; through avahi-daemon, objects past its limit per client go
    // to more client connections (a socket each).
    const auto [descriptors, sockets] = OpenDescriptors();
    std::printf(
        "first sweep: %zu subordinates in %d calls of one connection; %d descriptors, "
        "%d of them sockets\n",
        w.all().size(), w.calls, descriptors, sockets);
    EXPECT_LT(descriptors, 32);
    const size_t limit = LabObjectLimit();
    if (limit && ExpectedBackend() == "avahi-daemon") {
        EXPECT_GE(size_t(sockets), 2u) << "more than " << limit << " objects need more clients";
    }

    LetCachesSettle();
    struct Change {
        const char* what;
        std::string command;
        // When the watcher had seen the whole change; nothing while it has not.
        std::function<std::optional<Clock::time_point>()> seen;
        std::future<std::optional<Clock::time_point>> sent = {};
    };
    auto latest = [](std::initializer_list<std::optional<Clock::time_point>> times) {
        std::optional<Clock::time_point> last;
        for (const auto& t : times) {
            if (!t) return std::optional<Clock::time_point>();
            last = last ? std::max(*last, *t) : *t;
        }
        return last;
    };
    auto later = [&w](const std::string& what, const std::function<bool(const Answer&)>& match) {
        Clock::time_point at;
        return Later(w.Find(what), match, &at) ? std::optional(at) : std::nullopt;
    };
    auto ended = [&w](const std::string& what,
                      const std::set<std::string>& held) -> std::optional<Clock::time_point> {
        const Pending* p = w.Find(what);
        if (!p || !p->ended || HeldAddresses(*p) != held) return std::nullopt;
        return p->later.empty() ? p->endedAt : p->laterAt.back();
    };
    auto resolved = [&w](const std::string& what) -> std::optional<Clock::time_point> {
        const Pending* p = w.Find(what);
        return p && p->ended ? std::optional(p->endedAt) : std::nullopt;
    };
    Change changes[] = {
        {"a new service, resolved and looked up, and a new type",
         R"({"op": "add", "hosts": [{"name": "watch-new", "addresses": ["169.254.40.1"]}], )"
         R"("services": [{"name": "Watch New", "type": "_http._tcp", "host": "watch-new", )"
         R"("port": 8181, "txt": ["v=1"]}, {"name": "Watch Type", "type": "_wtype._tcp", )"
         R"("host": "watch-new", "port": 8182}]})",
         [&] {
             return latest({later("browse _http._tcp", Named("Watch New", true)),
                            resolved("resolve Watch New _http._tcp."),
                            ended("addresses of watch-new.local.", {"169.254.40.1"}),
                            later("browse _services._dns-sd._udp", Named("_wtype", true)),
                            resolved("resolve Watch Type _wtype._tcp.")});
         }},
        {"a goodbye", R"({"op": "remove", "name": "Watch Bye", "type": "_http._tcp"})",
         [&] { return later("browse _http._tcp", Named("Watch Bye", false)); }},
        {"a TXT change",
         R"({"op": "update", "name": "Watch Txt", "type": "_http._tcp", "txt": ["v=2", "new=yes"]})",
         [&] {
             return later("resolve Watch Txt _http._tcp.", [](const Answer& a) {
                 return TxtEntries(a.txt) == std::vector<std::string>{"v=2", "new=yes"};
             });
         }},
        {"a port change",
         R"({"op": "update", "name": "Watch Port", "type": "_http._tcp", "port": 8285})",
         [&] {
             return later("resolve Watch Port _http._tcp.",
                          [](const Answer& a) { return a.port == 8285; });
         }},
        {"an address change",
         R"({"op": "addresses", "host": "watch-addr", "addresses": ["169.254.40.12", "fe80::40:12"]})",
         [&] {
             const std::string lookup = "addresses of watch-addr.local.";
             return latest({later(lookup, AnAddress("169.254.40.12", true)),
                            later(lookup, AnAddress("fe80::40:12", true)),
                            later(lookup, AnAddress("169.254.40.11", false)),
                            later(lookup, AnAddress("fe80::40:11", false))});
         }},
        {"addresses after the lookup's timeout",
         R"({"op": "addresses", "host": "watch-late", "addresses": ["169.254.40.31", "fe80::40:31"]})",
         [&] {
             const std::string lookup = "addresses of watch-late.local.";
             return latest({later(lookup, AnAddress("169.254.40.31", true)),
                            later(lookup, AnAddress("fe80::40:31", true))});
         }},
        // No goodbye: the service's records go as their TTLs run out (4 s for SRV and
        // addresses, 8 s for PTR and TXT), and it stops answering the caches' refresh queries.
        {"an unplugged device",
         R"({"op": "remove", "name": "Short Lived", "type": "_http._tcp", "silent": true})",
         [&] {
             return latest(
                 {later("addresses of short-lived.local.", AnAddress("169.254.41.1", false)),
                  later("browse _http._tcp", Named("Short Lived", false))});
         }},
    };
    for (Change& c : changes) c.sent = RespondMeanwhile(c.command);
    // Avahi's resolver gives up 5 s after a service's records went: the goodbye's resolve must
    // say nothing then either.
    auto quietAfterGoodbye = [&] {
        const auto gone = later("browse _http._tcp", Named("Watch Bye", false));
        return gone && Clock::now() - *gone > 5500ms;
    };
    const bool all = w.RunUntil(
        [&] {
            return quietAfterGoodbye() &&
                   std::all_of(std::begin(changes), std::end(changes),
                               [](const Change& c) { return c.seen().has_value(); });
        },
        30s);
    EXPECT_EQ(w.lastError, kDNSServiceErr_NoError);
    EXPECT_TRUE(all);
    for (Change& c : changes) {
        const auto sent = c.sent.get();
        const auto seen = c.seen();
        EXPECT_TRUE(sent) << c.what << ": the responder did not take it";
        EXPECT_TRUE(seen) << c.what << ": not seen whole within 30 s";
        if (!sent || !seen) continue;
        std::printf("%s: seen whole %lld ms after it was sent\n", c.what, Ms(*seen - *sent));
        // Its records' TTLs bound how long an unplugged device is still listed.
        if (c.command.find("silent") != std::string::npos) {
            EXPECT_LT(*seen - *sent, 8s + 4s);
        }
    }

    // Nothing else changed, and each change was told once.
    std::multiset<std::string> told;
    for (const Answer& a : w.Find("browse _http._tcp")->later)
        told.insert(((a.flags & kDNSServiceFlagsAdd) ? "+" : "-") + a.name);
    EXPECT_EQ(told, (std::multiset<std::string>{"+Watch New", "-Watch Bye", "-Short Lived"}));
    for (const Pending* p : w.Named("resolve ")) {
        const bool changed = p->what == "resolve Watch Txt _http._tcp." ||
                             p->what == "resolve Watch Port _http._tcp.";
        EXPECT_EQ(p->later.size(), changed ? 1u : 0u) << p->what;
    }
    const Answer* txt =
        Later(w.Find("resolve Watch Txt _http._tcp."), [](const Answer&) { return true; });
    const Answer* port =
        Later(w.Find("resolve Watch Port _http._tcp."), [](const Answer&) { return true; });
    if (txt && port) {
        EXPECT_EQ(txt->port, 8184) << "the rest of a changed service stays";
        EXPECT_EQ(txt->host, "nas-2.local.");
        EXPECT_EQ(TxtEntries(port->txt), std::vector<std::string>{"v=3"});
        EXPECT_EQ(port->host, "nas-2.local.");
    }
    EXPECT_EQ(HeldAddresses(*w.Find("addresses of watch-addr.local.")),
              (std::set<std::string>{"169.254.40.12", "fe80::40:12"}));
    EXPECT_EQ(HeldAddresses(*late), (std::set<std::string>{"169.254.40.31", "fe80::40:31"}));
    EXPECT_TRUE(HeldAddresses(*w.Find("addresses of short-lived.local.")).empty());
    for (const Pending* p : w.Named("addresses of ")) {
        const std::string host = p->what.substr(std::strlen("addresses of "));
        if (host == "watch-addr.local." || host == "watch-late.local." ||
            host == "short-lived.local.")
            continue;
        EXPECT_TRUE(p->later.empty()) << p->what;
    }
}

// The daemon stopping, or dying, is heard at once: the connection's descriptor becomes readable
// and every ProcessResult then says kDNSServiceErr_ServiceNotRunning, with no callback.
using WatchDaemon = LabTest;

TEST_F(WatchDaemon, ADaemonThatStopsIsReportedAtOnce) {
    for (const char* stop : {"stop-daemon", "stop-daemon --kill"}) {
        SCOPED_TRACE(stop);
        auto watcher = std::make_unique<Watcher>();
        watcher->WatchEverything();
        ASSERT_TRUE(watcher->RunFirstBatches(60s));
        size_t replies = 0;
        for (auto& p : watcher->all()) replies += p->batch.size() + p->later.size();
        const auto before = Clock::now();
        ASSERT_TRUE(LabCommand(stop));
        const auto stopped = Clock::now();
        pollfd p{watcher->fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "the descriptor says so";
        const auto heard = Clock::now();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(DNSServiceProcessResult(watcher->connection()),
                      kDNSServiceErr_ServiceNotRunning);
        size_t after = 0;
        for (auto& q : watcher->all()) after += q->batch.size() + q->later.size();
        EXPECT_EQ(after, replies) << "no callback once the service is gone";
        std::printf("%s: heard %lld ms after the command, %lld ms after the daemon was gone\n",
                    stop, Ms(heard - before), Ms(heard - stopped));
        EXPECT_LT(heard - stopped, 1s);
        DNSServiceRef again = nullptr;
        EXPECT_EQ(DNSServiceCreateConnection(&again), kDNSServiceErr_ServiceNotRunning);
        watcher.reset();
        // The caller chooses again, once the daemon is back.
        ASSERT_TRUE(LabCommand("start-daemon"));
        dnssd::InstallBackend(nullptr);
        dnssd::InstallBackend(dnssd::ChooseBackend());
        ASSERT_TRUE(dnssd::CurrentBackend());
    }
}

// bench/watch.sh: watching a lab network for a while, with figures every 30 s. Not a test: it
// runs only when asked for (--gtest_also_run_disabled_tests).
using WatchSoak = LabTest;

TEST_F(WatchSoak, DISABLED_WatchAWhile) {
    const long seconds = std::max(30L, std::atol(Env("DROMLET_SOAK_SECONDS").c_str()));
    const bool eachService = Env("DROMLET_SOAK_LOOKUPS") != "host";
    dnssd::InstallBackend(nullptr);
    const rlimit limit{1024, 1024};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    dnssd::InstallBackend(dnssd::ChooseBackend());
    ASSERT_TRUE(dnssd::CurrentBackend());
    const int daemon = ExpectedBackend() == "avahi-daemon" ? LabDaemonPid() : 0;
    if (daemon) {
        // What the daemon costs with nobody asking, for comparison.
        const double before = CpuSecondsOf(daemon);
        std::this_thread::sleep_for(30s);
        std::printf("avahi-daemon before watching: %.2f%% of a core over 30 s, %ld kB resident\n",
                    100 * (CpuSecondsOf(daemon) - before) / 30,
                    StatusKb(std::to_string(daemon), "VmRSS"));
    }
    const auto start = Clock::now();
    Watcher w{Watcher::LongRun{}};
    w.WatchEverything(kDNSServiceProtocol_IPv4, eachService);
    ASSERT_TRUE(w.RunFirstBatches(300s));
    size_t resolved = 0, looked = 0, lookups = 0;
    for (const Pending* p : w.Named("resolve "))
        resolved += p->batch.back().error == kDNSServiceErr_NoError;
    size_t addressed = 0;
    for (const Pending* p : w.Named("addresses of ")) {
        ++lookups;
        looked += p->batch.back().error == kDNSServiceErr_NoError;
        addressed += p->addressed;
    }
    const auto [firstDescriptors, firstSockets] = OpenDescriptors();
    std::printf(
        "first batches of %zu requests in %lld ms, through %s: %zu resolves answered, "
        "%zu of %zu lookups with an address (%zu by the time all had ended); %d "
        "descriptors, %d of them sockets\n",
        w.all().size(), Ms(Clock::now() - start), dnssd::CurrentBackend()->Name(), resolved, looked,
        lookups, addressed, firstDescriptors, firstSockets);
    std::printf("%6s %9s %5s %7s %9s %9s %9s %8s %9s\n", "t (s)", "RSS (kB)", "fds", "sockets",
                "requests", "replies", "CPU (%)", "daemon %", "daemon kB");
    double cpu = ProcessCpuSeconds(), daemonCpu = daemon ? CpuSecondsOf(daemon) : 0;
    const double cpuStart = cpu, daemonStart = daemonCpu;
    size_t replies = w.replies;
    for (long t = 30; t <= seconds; t += 30) {
        w.RunUntil([] { return false; }, 30s);
        ASSERT_EQ(w.lastError, kDNSServiceErr_NoError);
        const double nowCpu = ProcessCpuSeconds(), nowDaemon = daemon ? CpuSecondsOf(daemon) : 0;
        const auto [descriptors, sockets] = OpenDescriptors();
        std::printf("%6ld %9ld %5d %7d %9zu %9zu %9.2f %8.2f %9ld\n", t, StatusKb("self", "VmRSS"),
                    descriptors, sockets, w.all().size(), w.replies - replies,
                    100 * (nowCpu - cpu) / 30, 100 * (nowDaemon - daemonCpu) / 30,
                    daemon ? StatusKb(std::to_string(daemon), "VmRSS") : 0L);
        std::fflush(stdout);
        cpu = nowCpu;
        daemonCpu = nowDaemon;
        replies = w.replies;
    }
    const long watched = seconds / 30 * 30;
    std::printf("over %ld s: %.2f%% of a core here, %.2f%% in the daemon\n", watched,
                100 * (cpu - cpuStart) / watched, 100 * (daemonCpu - daemonStart) / watched);
}

}  // namespace
