// SPDX-License-Identifier: MIT
// The worker's scheduling, with a maker whose Avahi objects are stand-ins: pools that bound the
// live objects, deadlines, the deferred "all for now" of lookups, the service failing, and every
// object freed by the end. The test plays Avahi's events on Avahi's own thread.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "dnssd/avahi/Connection.h"
#include "dnssd/avahi/Nsec.h"
#include "dnssd/avahi/WorkerSource.h"
#include "tests/support/ReplyRecorder.h"

namespace dnssd::avahi {
namespace {

using namespace std::chrono_literals;

// What the worker made, as the test sees it.
struct Made {
    std::mutex mutex;
    std::multiset<Job*> live;        // the jobs of live objects
    std::vector<Job*> probes;        // the jobs of host probes' objects made
    std::vector<uint16_t> records;   // the record types of record browsers made, in order
    std::vector<std::string> names;  // the queries' names, in the order their objects were made
    std::map<Job*, std::string> nameOf;
    int made = 0;
    int freed = 0;
    ObjectFactory::ServiceLost failed;
    // What the service's sockets hold unread and have dropped, as the worker reads it.
    UdpBacklog backlog;
};

class FakeObject final : public AvahiObject {
public:
    FakeObject(std::shared_ptr<Made> made, Job* job) : m_made(std::move(made)), m_job(job) {}
    ~FakeObject() override {
        std::lock_guard lock(m_made->mutex);
        m_made->live.erase(m_made->live.find(m_job));
        ++m_made->freed;
    }

private:
    std::shared_ptr<Made> m_made;
    Job* m_job;
};

class FakeObjects final : public ObjectFactory {
public:
    FakeObjects(const AvahiPoll* poll, std::shared_ptr<Made> made,
                std::function<void(std::function<void()>)>* runOnAvahi)
        : m_poll(poll), m_made(std::move(made)) {
        m_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_watch = poll->watch_new(poll, m_fd, AVAHI_WATCH_IN, OnWake, this);
        *runOnAvahi = [this](std::function<void()> step) { Run(std::move(step)); };
    }
    ~FakeObjects() override {
        m_poll->watch_free(m_watch);
        close(m_fd);
    }

    const char* Name() const override { return "fake"; }
    std::string DefaultDomain() const override { return "local"; }
    DNSServiceErrorType LastError() override { return kDNSServiceErr_Unknown; }

protected:
    std::unique_ptr<AvahiObject> ServiceTypeBrowser(Job& job, AvahiLookupFlags) override {
        return Make(job);
    }
    std::unique_ptr<AvahiObject> ServiceBrowser(Job& job, AvahiLookupFlags) override {
        return Make(job);
    }
    std::unique_ptr<AvahiObject> ServiceResolver(Job& job, AvahiLookupFlags) override {
        return Make(job);
    }
    std::unique_ptr<AvahiObject> RecordBrowser(Job& job, uint16_t type, AvahiLookupFlags,
                                               RecordsFor use) override {
        {
            std::lock_guard lock(m_made->mutex);
            if (use == RecordsFor::Probe) m_made->probes.push_back(&job);
            m_made->records.push_back(type);
        }
        return Make(job);
    }
    std::optional<UdpBacklog> ReadBacklog() override {
        std::lock_guard lock(m_made->mutex);
        return m_made->backlog;
    }

private:
    std::unique_ptr<AvahiObject> Make(Job& job) {
        std::lock_guard lock(m_made->mutex);
        ++m_made->made;
        m_made->names.push_back(job.query().name);
        m_made->nameOf[&job] = job.query().name;
        m_made->live.insert(&job);
        return std::make_unique<FakeObject>(m_made, &job);
    }
    // Runs `step` on Avahi's thread and waits for it.
    void Run(std::function<void()> step) {
        std::promise<void> done;
        {
            std::lock_guard lock(m_mutex);
            m_steps.push_back([&] {
                step();
                done.set_value();
            });
        }
        const uint64_t one = 1;
        ASSERT_EQ(write(m_fd, &one, sizeof one), ssize_t(sizeof one));
        ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    }
    static void OnWake(AvahiWatch*, int fd, AvahiWatchEvent, void* self) {
        uint64_t count;
        [[maybe_unused]] auto n = read(fd, &count, sizeof count);
        auto& objects = *static_cast<FakeObjects*>(self);
        std::vector<std::function<void()>> steps;
        {
            std::lock_guard lock(objects.m_mutex);
            steps.swap(objects.m_steps);
        }
        for (auto& step : steps) step();
    }

    const AvahiPoll* m_poll;
    std::shared_ptr<Made> m_made;
    int m_fd = -1;
    AvahiWatch* m_watch = nullptr;
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_steps;
};

using testing_support::ReplyRecorder;

// The error codes of the replies recorded, in order.
std::vector<DNSServiceErrorType> Errors(const ReplyRecorder& recorder) {
    std::vector<DNSServiceErrorType> errors;
    for (const auto& reply : recorder.replies) errors.push_back(reply.error);
    return errors;
}

bool ReadableWithin(const Request& request, std::chrono::milliseconds wait) {
    pollfd p{request.Fd(), POLLIN, 0};
    return poll(&p, 1, int(wait.count())) == 1;
}

class Worker : public testing::Test {
protected:
    Worker() {
        source =
            WorkerSource::Create([this](const AvahiPoll* poll, ObjectFactory::ServiceLost failed) {
                made->failed = std::move(failed);
                return std::make_unique<FakeObjects>(poll, made, &onAvahi);
            });
    }

    // With a `connection`, a subordinate of it, which is watched.
    std::shared_ptr<Request> Open(RequestKind kind, std::chrono::milliseconds deadline = 0ms,
                                  const char* name = "n", bool early = false,
                                  DNSServiceProtocol families = kDNSServiceProtocol_IPv4,
                                  std::shared_ptr<Connection> connection = nullptr) {
        Query query;
        query.kind = kind;
        query.families = families;
        query.name = name;
        query.type = "_ipp._tcp";
        query.host = "h.local";
        if (deadline > 0ms) query.deadline = std::chrono::steady_clock::now() + deadline;
        ReplyCallback callback = ReplyRecorder::OnBrowse;
        if (kind == RequestKind::Resolve) callback = ReplyRecorder::OnResolve;
        if (kind == RequestKind::Addresses) callback = ReplyRecorder::OnAddress;
        // Started early, before its asker: no callback yet.
        auto request = early        ? Request::CreateEarly(std::move(query))
                       : connection ? Request::CreateSubordinate(std::move(query), callback,
                                                                 &replies, "h.local", connection)
                                    : Request::Create(std::move(query), callback, &replies);
        source->Start(request);
        return request;
    }
    // Waits (bounded) until what the worker made satisfies `state`. Avahi's poll runs one ready
    // watch per iteration, so a step of the test's is no barrier for the worker's commands.
    bool WaitFor(const std::function<bool(Made&)>& state) {
        return QTest::qWaitFor(
            [&] {
                std::lock_guard lock(made->mutex);
                return state(*made);
            },
            5000);
    }
    bool WaitForLive(size_t live) {
        return WaitFor([live](Made& m) { return m.live.size() == live; });
    }

    std::shared_ptr<Made> made = std::make_shared<Made>();
    std::function<void(std::function<void()>)> onAvahi;
    std::unique_ptr<WorkerSource> source;
    ReplyRecorder replies;
};

TEST_F(Worker, LookupsPastTheirPoolWaitWhileBrowsesDrawOnTheirOwn) {
    const size_t pool = WorkerSource::kMaxLiveLookups;
    std::vector<std::shared_ptr<Request>> resolves;
    for (size_t i = 0; i < pool + 20; ++i) resolves.push_back(Open(RequestKind::Resolve));
    // The pool bounds the live objects, so once it is full it stays so.
    ASSERT_TRUE(WaitForLive(pool)) << "the rest wait for a free place";

    Open(RequestKind::Services);
    Open(RequestKind::Services);
    ASSERT_TRUE(WaitForLive(pool + 2)) << "browses do not wait behind lookups";

    // Ten answers free ten places, and ten waiting resolves take them.
    onAvahi([&] {
        int answered = 0;
        for (Job* job : std::set<Job*>(made->live.begin(), made->live.end())) {
            if (answered == 10) break;
            if (job->query().kind != RequestKind::Resolve) continue;
            job->ResolverEvent(2, true, "n", "_ipp._tcp", "local", "h.local", 631, nullptr,
                               TxtListOrder::RecordOrder);
            ++answered;
        }
    });
    EXPECT_TRUE(WaitFor([&](Made& m) {
        return m.freed == 10 && m.made == int(pool) + 2 + 10 && m.live.size() == pool + 2;
    })) << made->freed
        << " freed, " << made->made << " made";
}

// Places go to what the caller waits on before what was started early, until it is asked for;
// and what was started early never fills a whole pool.
TEST_F(Worker, AskedRequestsGoBeforeThoseStartedEarly) {
    const size_t pool = WorkerSource::kMaxLiveLookups;
    const size_t earlyShare = pool / Pool::kEarlyShare;
    for (size_t i = 0; i < pool; ++i) Open(RequestKind::Resolve, 0ms, "n", true);
    ASSERT_TRUE(WaitForLive(earlyShare));
    for (size_t i = earlyShare; i < pool; ++i) Open(RequestKind::Resolve);
    auto early = Open(RequestKind::Resolve, 0ms, "early", true);
    auto later = Open(RequestKind::Resolve, 0ms, "later", true);
    Open(RequestKind::Resolve, 0ms, "asked");
    // Commands are taken in order: once this browse is made, the resolves above wait.
    Open(RequestKind::Services, 0ms, "browse");
    ASSERT_TRUE(WaitForLive(pool + 1));
    auto answerOne = [&] {
        onAvahi([&] {
            for (Job* job : made->live) {
                if (made->nameOf[job] != "n") continue;
                job->ResolverEvent(2, true, "n", "_ipp._tcp", "local", "h.local", 631, nullptr,
                                   TxtListOrder::RecordOrder);
                return;
            }
        });
    };
    size_t browses = 1;
    // Commands are taken in order, but apart from the test's steps: a browse made shows that
    // the commands before it were taken.
    auto barrier = [&] {
        Open(RequestKind::Services, 0ms, "browse");
        ++browses;
        ASSERT_TRUE(WaitFor([&](Made& m) {
            return std::count(m.names.begin(), m.names.end(), "browse") == int(browses);
        }));
    };
    answerOne();
    ASSERT_TRUE(WaitFor([](Made& m) { return m.names.back() == "asked"; }));
    source->Adopted(later);
    barrier();
    answerOne();
    ASSERT_TRUE(WaitFor([](Made& m) { return m.names.back() == "later"; }))
        << "asked for, it goes before the one started early";
    source->Adopted(early);
    barrier();
    answerOne();
    EXPECT_TRUE(WaitFor([](Made& m) { return m.names.back() == "early"; }));
}

// A lookup started early has no deadline of its own: its asker's clock starts when it asks.
TEST_F(Worker, AnEarlyLookupsDeadlineRunsFromItsAsking) {
    auto early = Open(RequestKind::Addresses, 0ms, "n", true);
    ASSERT_TRUE(WaitForLive(1));
    EXPECT_FALSE(ReadableWithin(*early, 100ms));
    early->Adopt(ReplyRecorder::OnAddress, &replies, "h.local",
                 std::chrono::steady_clock::now() + 50ms);
    source->Adopted(early);
    ASSERT_TRUE(ReadableWithin(*early, 3000ms));
    early->Deliver();
    EXPECT_EQ(Errors(replies), std::vector<DNSServiceErrorType>{kDNSServiceErr_Timeout});
}

TEST_F(Worker, ALookupWithoutAnswerEndsAtItsDeadlineAndIsFreed) {
    auto lookup = Open(RequestKind::Addresses, 50ms);
    ASSERT_TRUE(ReadableWithin(*lookup, 3000ms));
    lookup->Deliver();
    EXPECT_EQ(Errors(replies), std::vector<DNSServiceErrorType>{kDNSServiceErr_Timeout});
    EXPECT_TRUE(WaitFor([](Made& m) { return m.freed == 1; }));
}

// "All for now" heard right after a lookup's object was made belongs to an older question; the
// lookup ends only once its own window has passed.
TEST_F(Worker, ALookupTakesAllForNowOnlyAfterItsOwnWindow) {
    auto lookup = Open(RequestKind::Addresses, 10s);
    ASSERT_TRUE(WaitForLive(1));
    const auto heard = std::chrono::steady_clock::now();
    onAvahi([&] {
        (*made->live.begin())
            ->AddressEvent(kDNSServiceProtocol_IPv4, 2, AVAHI_PROTO_INET, AVAHI_BROWSER_ALL_FOR_NOW,
                           false, nullptr, 0);
    });
    EXPECT_FALSE(ReadableWithin(*lookup, 500ms)) << "too early to take it";
    ASSERT_TRUE(ReadableWithin(*lookup, 3000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - heard, Job::kLookupWindow - 100ms);
    lookup->Deliver();
    EXPECT_EQ(Errors(replies), std::vector<DNSServiceErrorType>{kDNSServiceErr_Timeout});
}

// One that has an address by then ends with it at once.
TEST_F(Worker, ALookupWithAnAddressTakesAllForNowAtOnce) {
    auto lookup = Open(RequestKind::Addresses, 10s);
    ASSERT_TRUE(WaitForLive(1));
    const unsigned char address[] = {169, 254, 10, 11};
    onAvahi([&] {
        Job* job = *made->live.begin();
        job->AddressEvent(kDNSServiceProtocol_IPv4, 2, AVAHI_PROTO_INET, AVAHI_BROWSER_NEW, true,
                          address, 4);
        job->AddressEvent(kDNSServiceProtocol_IPv4, 2, AVAHI_PROTO_INET, AVAHI_BROWSER_ALL_FOR_NOW,
                          false, nullptr, 0);
    });
    ASSERT_TRUE(ReadableWithin(*lookup, 200ms));
    lookup->Deliver();
    EXPECT_EQ(Errors(replies), std::vector<DNSServiceErrorType>{kDNSServiceErr_NoError});
}

// A lookup that finds no address in the cache probes its host's other records, and ends at once
// when the host has IPv6 addresses and an NSEC record denies IPv4; anything less proves nothing.
TEST_F(Worker, ALookupEndsAtOnceWhenItsHostDeniesHavingIPv4) {
    auto lookup = Open(RequestKind::Addresses, 10s);
    ASSERT_TRUE(WaitForLive(1));
    Job* job = *made->live.begin();
    onAvahi([&] {
        job->AddressEvent(kDNSServiceProtocol_IPv4, 2, AVAHI_PROTO_INET,
                          AVAHI_BROWSER_CACHE_EXHAUSTED, false, nullptr, 0);
    });
    ASSERT_TRUE(WaitFor([&](Made& m) {
        return m.probes == std::vector<Job*>(2, job) &&
               m.records ==
                   std::vector<uint16_t>{AVAHI_DNS_TYPE_A, AVAHI_DNS_TYPE_AAAA, kDnsTypeNsec};
    })) << "an empty cache starts the probe: the host's IPv6 addresses and NSEC record";
    // An NSEC listing both address types, as RFC 6762 writes it for a dual-stack host.
    const unsigned char both[] = {0xc0, 0x0c, 0x00, 0x04, 0x40, 0x00, 0x00, 0x08};
    // python-zeroconf's older layout and meaning: two-byte fields, the missing type (A) listed.
    const unsigned char missingA[] = {0xc0, 0x0c, 0x00, 0x00, 0x00, 0x01, 0x40};
    const unsigned char v6[16] = {0xfe, 0x80};
    onAvahi([&] {
        job->HostRecordEvent(AVAHI_BROWSER_NEW, kDnsTypeNsec, both, sizeof both);
        job->HostRecordEvent(AVAHI_BROWSER_NEW, AVAHI_DNS_TYPE_AAAA, v6, sizeof v6);
        job->HostRecordEvent(AVAHI_BROWSER_CACHE_EXHAUSTED, 0, nullptr, 0);
    });
    EXPECT_FALSE(ReadableWithin(*lookup, 200ms)) << "IPv6 addresses alone prove nothing";
    onAvahi(
        [&] { job->HostRecordEvent(AVAHI_BROWSER_NEW, kDnsTypeNsec, missingA, sizeof missingA); });
    ASSERT_TRUE(ReadableWithin(*lookup, 200ms));
    lookup->Deliver();
    EXPECT_EQ(Errors(replies), std::vector<DNSServiceErrorType>{kDNSServiceErr_Timeout});
    EXPECT_TRUE(WaitFor([](Made& m) { return m.live.empty() && m.freed == 3; }))
        << "the lookup and its probe are freed";
}

// A lookup of both families reads each family's records with a browser of its own, and ends
// once each family has settled. A family the host denies having settles at once: its NSEC
// record, read by the probe, and the addresses of the other family show which.
TEST_F(Worker, ALookupOfBothFamiliesEndsOnceEachHasSettled) {
    auto lookup = Open(RequestKind::Addresses, 10s, "n", false, kBothFamilies);
    ASSERT_TRUE(WaitForLive(2));
    ASSERT_EQ(made->records, (std::vector<uint16_t>{AVAHI_DNS_TYPE_A, AVAHI_DNS_TYPE_AAAA}));
    Job* job = *made->live.begin();
    const unsigned char v4[] = {169, 254, 30, 31};
    onAvahi([&] {
        job->AddressEvent(kDNSServiceProtocol_IPv4, 2, AVAHI_PROTO_INET, AVAHI_BROWSER_NEW, true,
                          v4, 4);
        job->AddressEvent(kDNSServiceProtocol_IPv4, 2, AVAHI_PROTO_INET,
                          AVAHI_BROWSER_CACHE_EXHAUSTED, false, nullptr, 0);
    });
    EXPECT_FALSE(ReadableWithin(*lookup, 200ms)) << "IPv6 has not settled";
    onAvahi([&] {
        job->AddressEvent(kDNSServiceProtocol_IPv6, 2, AVAHI_PROTO_INET,
                          AVAHI_BROWSER_CACHE_EXHAUSTED, false, nullptr, 0);
    });
    ASSERT_TRUE(WaitFor([&](Made& m) { return m.probes == std::vector<Job*>{job}; }))
        << "the probe reads only the NSEC record: both families are browsed already";
    EXPECT_EQ(made->records.back(), kDnsTypeNsec);
    EXPECT_FALSE(ReadableWithin(*lookup, 200ms));
    // python-zeroconf's older layout and meaning: the missing type (AAAA) listed.
    const unsigned char missingAaaa[] = {0xc0, 0x0c, 0x00, 0x00, 0x00,
                                         0x04, 0x00, 0x00, 0x00, 0x08};
    onAvahi([&] {
        job->HostRecordEvent(AVAHI_BROWSER_NEW, kDnsTypeNsec, missingAaaa, sizeof missingAaaa);
    });
    ASSERT_TRUE(ReadableWithin(*lookup, 200ms));
    lookup->Deliver();
    ASSERT_EQ(replies.replies.size(), 1u);
    EXPECT_EQ(replies.replies[0].error, kDNSServiceErr_NoError);
    EXPECT_EQ(replies.replies[0].address, "169.254.30.31");
    EXPECT_TRUE(WaitFor([](Made& m) { return m.live.empty() && m.freed == 3; }));
}

// A family with no address when Avahi says "all for now" right after the lookup began waits
// out the window; the family that has addresses does not, but the lookup ends with both.
TEST_F(Worker, EachFamilyOfALookupWaitsOutItsOwnWindow) {
    auto lookup = Open(RequestKind::Addresses, 10s, "n", false, kBothFamilies);
    ASSERT_TRUE(WaitForLive(2));
    Job* job = *made->live.begin();
    const unsigned char v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30, 0, 0x11};
    const auto heard = std::chrono::steady_clock::now();
    onAvahi([&] {
        job->AddressEvent(kDNSServiceProtocol_IPv4, 2, AVAHI_PROTO_INET, AVAHI_BROWSER_ALL_FOR_NOW,
                          false, nullptr, 0);
        job->AddressEvent(kDNSServiceProtocol_IPv6, 2, AVAHI_PROTO_INET6, AVAHI_BROWSER_NEW, true,
                          v6, sizeof v6);
        job->AddressEvent(kDNSServiceProtocol_IPv6, 2, AVAHI_PROTO_INET6, AVAHI_BROWSER_ALL_FOR_NOW,
                          false, nullptr, 0);
    });
    EXPECT_FALSE(ReadableWithin(*lookup, 500ms)) << "IPv4 had no time yet";
    ASSERT_TRUE(ReadableWithin(*lookup, 3000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - heard, Job::kLookupWindow - 100ms);
    lookup->Deliver();
    ASSERT_EQ(replies.replies.size(), 1u);
    EXPECT_EQ(replies.replies[0].address, "2001:db8::30:11");
    EXPECT_EQ(replies.replies[0].addressFamily, AF_INET6);
}

// A service kept from running says "all for now" with answers still unread in its sockets. The
// batch ends once it has read them and the answers it sends are here; a subordinate's too, whose
// object then lives on outside its pool.
TEST_F(Worker, ABrowseEndsAtAllForNowOnlyOnceTheServiceHasReadWhatReachedIt) {
    for (const bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "a subordinate" : "a request of its own");
        replies.replies.clear();
        const int freed = made->freed;
        made->backlog.unread = 205056;
        const auto connection = watched ? Connection::Create() : nullptr;
        auto browse =
            Open(RequestKind::Services, 0ms, "n", false, kDNSServiceProtocol_IPv4, connection);
        ASSERT_TRUE(WaitForLive(1));
        auto event = [&](AvahiBrowserEvent what, const char* name) {
            onAvahi([&] {
                (*made->live.begin())
                    ->ServiceEvent(2, AVAHI_PROTO_INET, what, name, "_ipp._tcp", "local");
            });
        };
        event(AVAHI_BROWSER_NEW, "first");
        event(AVAHI_BROWSER_ALL_FOR_NOW, nullptr);
        event(AVAHI_BROWSER_NEW, "read after all for now");
        QTest::qWait(200);
        EXPECT_FALSE(browse->Ended()) << "its sockets still hold answers";
        const auto read = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(made->mutex);
            made->backlog.unread = 0;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return browse->Ended(); }, 3000));
        EXPECT_GE(std::chrono::steady_clock::now() - read, Job::kBacklogCheck)
            << "one more check after the sockets emptied";
        if (watched) {
            for (int i = 0; i < 5 && replies.replies.size() < 2; ++i)
                if (auto next = connection->TakeNext()) next->DeliverWatched();
        } else {
            while (!browse->Retired() && ReadableWithin(*browse, 1000ms)) browse->Deliver();
        }
        ASSERT_EQ(replies.replies.size(), 2u);
        EXPECT_EQ(replies.replies.back().name, "read after all for now");
        EXPECT_FALSE(replies.replies.back().flags & kDNSServiceFlagsMoreComing);
        EXPECT_EQ(made->freed, freed) << "a browse goes on";
        source->Stop(browse);
        ASSERT_TRUE(WaitForLive(0));
    }
}

// An "all for now" heard well after it was due comes from a service that was behind: it may
// have read its answers just before saying it, or sent its question only then. The batch takes
// what comes within kBehindHold; one heard in time ends at once.
TEST_F(Worker, AnAllForNowHeardLateIsTakenOnlyAfterAHold) {
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "heard late" : "heard in time");
        auto browse = Open(RequestKind::Services);
        ASSERT_TRUE(WaitForLive(1));
        const auto launched = std::chrono::steady_clock::now();
        if (late) std::this_thread::sleep_until(launched + Job::kAllForNowDue + Job::kLate + 50ms);
        Job* job = *made->live.begin();
        const auto heard = std::chrono::steady_clock::now();
        onAvahi([&] {
            job->ServiceEvent(2, AVAHI_PROTO_INET, AVAHI_BROWSER_NEW, "read before it", "_ipp._tcp",
                              "local");
            job->ServiceEvent(2, AVAHI_PROTO_INET, AVAHI_BROWSER_ALL_FOR_NOW, nullptr, nullptr,
                              nullptr);
        });
        if (late) {
            QTest::qWait(100);
            EXPECT_FALSE(browse->Ended());
            onAvahi([&] {
                job->ServiceEvent(2, AVAHI_PROTO_INET, AVAHI_BROWSER_NEW, "on its way", "_ipp._tcp",
                                  "local");
            });
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return browse->Ended(); }, 3000));
        const auto took = std::chrono::steady_clock::now() - heard;
        if (late) {
            EXPECT_GE(took, Job::kBehindHold - 50ms);
        } else {
            EXPECT_LT(took, Job::kBehindHold / 2);
        }
        replies.replies.clear();
        while (!browse->Retired() && ReadableWithin(*browse, 1000ms)) browse->Deliver();
        EXPECT_EQ(replies.replies.size(), late ? 2u : 1u);
        source->Stop(browse);
        ASSERT_TRUE(WaitForLive(0));
    }
}

// Whatever holds the sockets, a batch waits for them at most kMaxBacklogWait.
TEST_F(Worker, SocketsNobodyReadsHoldABatchOnlySoLong) {
    made->backlog.unread = 2304;
    auto browse = Open(RequestKind::Services);
    ASSERT_TRUE(WaitForLive(1));
    const auto heard = std::chrono::steady_clock::now();
    onAvahi([&] {
        Job* job = *made->live.begin();
        job->ServiceEvent(2, AVAHI_PROTO_INET, AVAHI_BROWSER_NEW, "seen", "_ipp._tcp", "local");
        job->ServiceEvent(2, AVAHI_PROTO_INET, AVAHI_BROWSER_ALL_FOR_NOW, nullptr, nullptr,
                          nullptr);
    });
    QTest::qWait(500);
    EXPECT_FALSE(browse->Ended());
    ASSERT_TRUE(QTest::qWaitFor([&] { return browse->Ended(); }, 5000));
    const auto waited = std::chrono::steady_clock::now() - heard;
    EXPECT_GE(waited, Job::kMaxBacklogWait - 100ms);
    EXPECT_LT(waited, Job::kMaxBacklogWait + 1000ms);
}

// Datagrams dropped while its question was out may have held its answers: the batch waits for
// the answers to the service's second question. Drops from before the request count for nothing.
TEST_F(Worker, DropsWhileTheQuestionWasOutGiveTheServiceASecondChance) {
    for (const bool dropsDuringIt : {false, true}) {
        SCOPED_TRACE(dropsDuringIt ? "drops during it" : "drops before it");
        made->backlog.dropped = 40;
        const auto opened = std::chrono::steady_clock::now();
        auto browse = Open(RequestKind::Services);
        ASSERT_TRUE(WaitFor([&](Made& m) { return m.live.size() == 1; }));
        Job* job = nullptr;
        onAvahi([&] {
            job = *made->live.begin();
            std::lock_guard lock(made->mutex);
            if (dropsDuringIt) made->backlog.dropped += 8;
        });
        onAvahi([&] {
            job->ServiceEvent(2, AVAHI_PROTO_INET, AVAHI_BROWSER_NEW, "seen", "_ipp._tcp", "local");
            job->ServiceEvent(2, AVAHI_PROTO_INET, AVAHI_BROWSER_ALL_FOR_NOW, nullptr, nullptr,
                              nullptr);
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return browse->Ended(); }, 5000));
        const auto ended = std::chrono::steady_clock::now() - opened;
        if (dropsDuringIt) {
            EXPECT_GE(ended, Job::kSecondChance - 100ms);
        } else {
            EXPECT_LT(ended, Job::kSecondChance / 2);
        }
        source->Stop(browse);
        ASSERT_TRUE(WaitForLive(0));
    }
}

TEST_F(Worker, AFailedServiceEndsEveryOpenBatchAndEveryLaterRequest) {
    auto browse = Open(RequestKind::Services);
    auto resolve = Open(RequestKind::Resolve);
    ASSERT_TRUE(WaitForLive(2));
    onAvahi([&] { made->failed(kDNSServiceErr_ServiceNotRunning); });
    EXPECT_FALSE(source->Running());
    for (auto& request : {browse, resolve, Open(RequestKind::Addresses)}) {
        ASSERT_TRUE(ReadableWithin(*request, 3000ms));
        request->Deliver();
    }
    EXPECT_EQ(Errors(replies),
              std::vector<DNSServiceErrorType>(3, kDNSServiceErr_ServiceNotRunning));
    EXPECT_TRUE(WaitForLive(0)) << "nothing is left to answer";
}

TEST_F(Worker, StoppedAndLeftoverObjectsAreAllFreed) {
    auto browse = Open(RequestKind::Services);
    for (int i = 0; i < 5; ++i) Open(RequestKind::Resolve);
    ASSERT_TRUE(WaitForLive(6));
    source->Stop(browse);
    EXPECT_TRUE(WaitFor([](Made& m) { return m.freed == 1; }))
        << "a stopped request's object goes at once";
    EXPECT_TRUE(WaitFor([&](Made&) { return browse.use_count() == 1; }))
        << "and the worker lets go of the request, with what it still holds";
    source.reset();
    EXPECT_EQ(made->freed, made->made) << "the worker's end frees what is left";
}

// Subordinates of a shared connection are watched: their objects live past their first batch,
// outside the pools, which bound only what first batches hold.
class WatchedWorker : public Worker {
protected:
    std::shared_ptr<Request> OpenWatched(RequestKind kind, const char* name = "n",
                                         std::chrono::milliseconds deadline = 0ms) {
        return Open(kind, deadline, name, false, kDNSServiceProtocol_IPv4, connection);
    }
    bool ConnectionReadableWithin(std::chrono::milliseconds wait) {
        pollfd p{connection->Fd(), POLLIN, 0};
        return poll(&p, 1, int(wait.count())) == 1;
    }
    // One ProcessResult of the connection.
    void Read() {
        if (auto request = connection->TakeNext()) request->DeliverWatched();
    }
    void Resolved(Job* job, const char* host, uint16_t port) {
        job->ResolverEvent(2, true, "n", "_ipp._tcp", "local", host, port, nullptr,
                           TxtListOrder::RecordOrder);
    }

    // As deallocating it does: what is ready goes with it, once the worker is done feeding it.
    void TearDown() override {
        source.reset();
        connection->Close();
    }

    std::shared_ptr<Connection> connection = Connection::Create();
};

TEST_F(WatchedWorker, ObjectsLeaveTheirPoolOnceTheirFirstBatchHasEndedAndLiveOn) {
    const size_t pool = WorkerSource::kMaxLiveLookups;
    std::vector<std::shared_ptr<Request>> resolves;
    for (size_t i = 0; i < pool + 20; ++i) resolves.push_back(OpenWatched(RequestKind::Resolve));
    ASSERT_TRUE(WaitForLive(pool)) << "first batches wait for places as before";
    auto answerLive = [&] {
        onAvahi([&] {
            for (Job* job : std::set<Job*>(made->live.begin(), made->live.end()))
                if (job->request().Ended() == false) Resolved(job, "h.local", 631);
        });
    };
    answerLive();
    ASSERT_TRUE(WaitForLive(pool + 20)) << "answered, they leave the pool and the rest start";
    answerLive();
    // Nothing is freed: each goes on watching its service.
    Open(RequestKind::Resolve, 0ms, "own");
    EXPECT_TRUE(WaitForLive(pool + 21)) << "a request of its own still finds a place";
    EXPECT_EQ(made->freed, 0);
    source->Stop(resolves.front());
    EXPECT_TRUE(WaitFor([](Made& m) { return m.freed == 1; })) << "stopped, it goes";
}

// A resolve goes on after its answer: a service whose records go and come back changed is
// answered anew; Avahi's failure after a removal, and an answer the same as the last, say
// nothing.
TEST_F(WatchedWorker, AResolveAnswersAgainWhenItsAnswerChanges) {
    OpenWatched(RequestKind::Resolve);
    ASSERT_TRUE(WaitForLive(1));
    Job* job = *made->live.begin();
    onAvahi([&] { Resolved(job, "h.local", 631); });
    ASSERT_TRUE(ConnectionReadableWithin(3000ms));
    Read();
    onAvahi([&] {
        job->ResolverEvent(2, false, "n", "_ipp._tcp", "local", nullptr, 0, nullptr,
                           TxtListOrder::RecordOrder);
        Resolved(job, "h.local", 631);
        Resolved(job, "h.local", 8631);
    });
    ASSERT_TRUE(ConnectionReadableWithin(3000ms));
    Read();
    ASSERT_EQ(replies.replies.size(), 2u);
    EXPECT_EQ(replies.replies[0].port, 631);
    EXPECT_EQ(replies.replies[1].port, 8631);
    EXPECT_EQ(replies.replies[1].error, kDNSServiceErr_NoError);
    EXPECT_EQ(made->freed, 0) << "it watches on";
}

// A lookup's deadline ends its first batch; an address that comes later is still reported, and
// so is its removal.
TEST_F(WatchedWorker, ALookupOutlivesItsDeadlineAndReportsAddressesThatComeAndGo) {
    OpenWatched(RequestKind::Addresses, "n", 50ms);
    ASSERT_TRUE(ConnectionReadableWithin(3000ms));
    Read();
    EXPECT_EQ(Errors(replies), std::vector<DNSServiceErrorType>{kDNSServiceErr_Timeout});
    ASSERT_TRUE(WaitForLive(1)) << "not freed at its deadline";
    Job* job = *made->live.begin();
    const unsigned char address[] = {169, 254, 10, 11};
    onAvahi([&] {
        job->AddressEvent(kDNSServiceProtocol_IPv4, 2, AVAHI_PROTO_INET, AVAHI_BROWSER_NEW, true,
                          address, 4);
        job->AddressEvent(kDNSServiceProtocol_IPv4, 2, AVAHI_PROTO_INET, AVAHI_BROWSER_REMOVE, true,
                          address, 4);
    });
    ASSERT_TRUE(ConnectionReadableWithin(3000ms));
    Read();
    ASSERT_EQ(replies.replies.size(), 3u);
    EXPECT_EQ(replies.replies[1].address, "169.254.10.11");
    EXPECT_EQ(replies.replies[1].flags, kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing);
    EXPECT_EQ(replies.replies[2].address, "169.254.10.11");
    EXPECT_EQ(replies.replies[2].flags, 0u) << "removed";
}

// A lookup whose deadline passes while it waits for a place ends its first batch then; it starts
// once a place is free, and then reports the addresses that come.
TEST_F(WatchedWorker, ALookupWhoseDeadlinePassesWhileItWaitsWatchesOnceItStarts) {
    const size_t pool = WorkerSource::kMaxLiveLookups;
    for (size_t i = 0; i < pool; ++i) OpenWatched(RequestKind::Resolve);
    ASSERT_TRUE(WaitForLive(pool));
    OpenWatched(RequestKind::Addresses, "late", 50ms);
    ASSERT_TRUE(ConnectionReadableWithin(3000ms));
    Read();
    EXPECT_EQ(Errors(replies), std::vector<DNSServiceErrorType>{kDNSServiceErr_Timeout});
    Job* late = nullptr;
    onAvahi([&] {
        for (Job* job : made->live) {
            if (job->query().kind == RequestKind::Resolve) {
                Resolved(job, "h.local", 631);
                break;
            }
        }
    });
    ASSERT_TRUE(WaitFor([&](Made& m) {
        for (Job* job : m.live)
            if (m.nameOf[job] == "late") late = job;
        return late != nullptr;
    })) << "it starts once a resolve's batch ends and frees a place";
    // Watching, it holds no place: a request of its own still finds one.
    Open(RequestKind::Resolve, 0ms, "own");
    EXPECT_TRUE(WaitFor([](Made& m) { return m.names.back() == "own"; }));
    const unsigned char address[] = {169, 254, 10, 11};
    onAvahi([&] {
        late->AddressEvent(kDNSServiceProtocol_IPv4, 2, AVAHI_PROTO_INET, AVAHI_BROWSER_NEW, true,
                           address, 4);
    });
    while (ConnectionReadableWithin(500ms)) Read();
    ASSERT_FALSE(replies.replies.empty());
    EXPECT_EQ(replies.replies.back().address, "169.254.10.11");
    EXPECT_EQ(replies.replies.back().flags, kDNSServiceFlagsAdd);
}

// The service's loss is told before any request hears of it, once; a listener that comes later
// hears of it at once.
TEST_F(WatchedWorker, TheLossIsToldOnceBeforeAnyRequestHearsOfIt) {
    auto browse = OpenWatched(RequestKind::Services);
    ASSERT_TRUE(WaitForLive(1));
    std::atomic<int> told{0};
    std::atomic<bool> heardFirst{false};
    source->OnServiceLost([&] {
        heardFirst = !browse->Ended();
        ++told;
    });
    onAvahi([&] { made->failed(kDNSServiceErr_ServiceNotRunning); });
    onAvahi([&] { made->failed(kDNSServiceErr_ServiceNotRunning); });
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(heardFirst) << "told before the browse's batch ended with the error";
    int late = 0;
    source->OnServiceLost([&] { ++late; });
    EXPECT_EQ(late, 1);
}

}  // namespace
}  // namespace dnssd::avahi
