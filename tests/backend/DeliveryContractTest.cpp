// SPDX-License-Identifier: MIT
// What one DNSServiceProcessResult hands the engine, written once and held against every backend
// a test can build: the scripted one the engine tests use, and the Avahi request layer that the
// daemon and the built-in stack feed; for browses of a subtype and lookups of both address
// families as for the rest. A call never delivers past the reply that ends a batch;
// what arrives after that end, before or after the read, is never delivered, and the request's
// descriptor is quiet from then on. A request closed with DNSServiceRefDeallocate delivers
// nothing more, whatever was waiting, and its ref is unknown from then on.
//
// A subordinate of a shared connection reads its first batch the same way, through the
// connection, and then reads on: what changes later is delivered, each reply with
// kDNSServiceFlagsMoreComing exactly when another of its replies waits behind it. Of several
// subordinates, each call hands over the replies of the one whose oldest waiting reply came
// first.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dnssd/avahi/AvahiBackend.h"
#include "dnssd/avahi/Batch.h"
#include "tests/backend/FakeSource.h"
#include "tests/support/ReplyRecorder.h"
#include "tests/support/ScriptedBackend.h"

namespace {

using dnssd::Backend;

// SubtypeInstances browses "_ipp._tcp,_printer"; AddressesOfBoth looks up IPv4 and IPv6.
enum class Kind { Enumeration, Instances, SubtypeInstances, Resolve, Addresses, AddressesOfBoth };

using testing_support::ReplyRecorder;

// The answer the network gives n-th, as each kind of request reports it.
std::string AnswerName(Kind kind, int n) {
    switch (kind) {
        case Kind::Enumeration:
            return "_t" + std::to_string(n);
        case Kind::Instances:
            return "i" + std::to_string(n);
        case Kind::SubtypeInstances:
            // Answered under the type, not the subtype.
            return "i" + std::to_string(n) + " _ipp._tcp.";
        case Kind::Resolve:
            return "h" + std::to_string(n) + ".local.";
        case Kind::Addresses:
            return "10.0.0." + std::to_string(n);
        case Kind::AddressesOfBoth:
            // The families in turn; a link-local IPv6 address scoped to the interface.
            return n % 2 ? "10.0.0." + std::to_string(n) : "fe80::" + std::to_string(n) + "%2";
    }
    return {};
}

// One backend with one open request, and the network and library behind it.
class Driver {
public:
    virtual ~Driver() = default;
    virtual Backend& backend() = 0;
    // The network answers; the library alone knows whether more belong to the batch.
    virtual void Answer(int n) = 0;
    // The library knows the batch is complete.
    virtual void EndOfBatch() = 0;

    // The network takes back an answer it gave (not a resolve's).
    virtual void Remove(int n) = 0;
    // The service goes away.
    virtual void Lose() = 0;

    // With `shared`, the request is a subordinate of a connection made for it.
    DNSServiceRef Open(Kind kind, bool shared = false) {
        m_kind = kind;
        DNSServiceRef ref = nullptr;
        DNSServiceFlags flags = 0;
        if (shared) {
            EXPECT_EQ(backend().CreateConnection(&m_connection), kDNSServiceErr_NoError);
            ref = m_connection;
            flags = kDNSServiceFlagsShareConnection;
        }
        DNSServiceErrorType error = kDNSServiceErr_BadParam;
        switch (kind) {
            case Kind::Enumeration:
                error = backend().Browse(&ref, flags, 0, "_services._dns-sd._udp", "",
                                         ReplyRecorder::OnBrowse, &seen);
                break;
            case Kind::Instances:
                error = backend().Browse(&ref, flags, 0, "_ipp._tcp", "", ReplyRecorder::OnBrowse,
                                         &seen);
                break;
            case Kind::SubtypeInstances:
                error = backend().Browse(&ref, flags, 0, "_ipp._tcp,_printer", "",
                                         ReplyRecorder::OnBrowse, &seen);
                break;
            case Kind::Resolve:
                error = backend().Resolve(&ref, flags, 2, "i1", "_ipp._tcp.", "local.",
                                          ReplyRecorder::OnResolve, &seen);
                break;
            case Kind::Addresses:
                error = backend().GetAddrInfo(&ref, flags | kDNSServiceFlagsTimeout, 2,
                                              kDNSServiceProtocol_IPv4, "h1.local.",
                                              ReplyRecorder::OnAddress, &seen);
                break;
            case Kind::AddressesOfBoth:
                error = backend().GetAddrInfo(&ref, flags | kDNSServiceFlagsTimeout, 2,
                                              kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6,
                                              "h1.local.", ReplyRecorder::OnAddress, &seen);
                break;
        }
        EXPECT_EQ(error, kDNSServiceErr_NoError);
        EXPECT_NE(ref, m_connection) << "a subordinate has a ref of its own";
        m_ref = ref;
        return ref;
    }

    // The descriptor the engine polls: the request's, or its connection's.
    DNSServiceRef Polled() const { return m_connection ? m_connection : m_ref; }

    bool Readable() {
        pollfd p{backend().RefSockFD(Polled()), POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    }

    // As the engine reads: only when the descriptor says a reply waits.
    void Read() {
        if (Readable()) backend().ProcessResult(Polled());
    }

    void Close() { backend().RefDeallocate(m_ref); }
    void CloseConnection() { backend().RefDeallocate(m_connection); }
    // A connection whose service went away: readable, and ProcessResult says so and calls
    // nothing back.
    bool ReportsLoss() {
        const size_t before = seen.replies.size();
        return Readable() &&
               backend().ProcessResult(m_connection) == kDNSServiceErr_ServiceNotRunning &&
               seen.replies.size() == before && Readable();
    }
    // A subordinate has no descriptor of its own and is not processed on its own.
    bool HasNoDescriptorOfItsOwn() {
        return backend().RefSockFD(m_ref) == -1 &&
               backend().ProcessResult(m_ref) == kDNSServiceErr_BadReference;
    }
    // Whether the ref is unknown, as the calls of the library report it.
    bool Gone() {
        return backend().RefSockFD(m_ref) == -1 &&
               backend().ProcessResult(m_ref) == kDNSServiceErr_BadReference;
    }

    // What the engine saw: one entry per reply, "<answer> more" or "<answer> end", with
    // " removed" after the answer of a reply without kDNSServiceFlagsAdd (not a resolve's).
    std::vector<std::string> Seen() const {
        std::vector<std::string> out;
        for (const auto& reply : seen.replies) {
            std::string answer = reply.name;
            if (m_kind == Kind::SubtypeInstances) answer += " " + reply.regtype;
            if (m_kind == Kind::Resolve) answer = reply.host;
            if (m_kind == Kind::Addresses || m_kind == Kind::AddressesOfBoth) {
                answer = reply.address;
                if (reply.addressFamily == AF_INET6) answer += "%" + std::to_string(reply.scopeId);
            }
            if (m_kind != Kind::Resolve && !(reply.flags & kDNSServiceFlagsAdd))
                answer += " removed";
            out.push_back(answer + (reply.flags & kDNSServiceFlagsMoreComing ? " more" : " end"));
        }
        return out;
    }

    ReplyRecorder seen;

protected:
    Kind m_kind = Kind::Instances;
    DNSServiceRef m_ref = nullptr;
    DNSServiceRef m_connection = nullptr;
};

// The Avahi request layer, fed as Avahi's thread feeds it.
class AvahiDriver final : public Driver {
public:
    AvahiDriver() {
        auto owned = std::make_unique<dnssd::avahi::FakeSource>();
        m_source = owned.get();
        m_backend = std::make_unique<dnssd::avahi::AvahiBackend>(std::move(owned));
    }
    Backend& backend() override { return *m_backend; }

    void Answer(int n) override { Event(n, true); }
    void Remove(int n) override { Event(n, false); }
    void Lose() override { m_source->Lose(); }

    void Event(int n, bool added) {
        auto& r = *m_source->started.front();
        const std::string name = AnswerName(m_kind, n);
        switch (m_kind) {
            case Kind::Enumeration:
                r.OnServiceType(2, AVAHI_PROTO_INET, added, (name + "._tcp").c_str(), "local");
                break;
            case Kind::Instances:
                r.OnService(2, AVAHI_PROTO_INET, added, name.c_str(), "_ipp._tcp", "local");
                break;
            case Kind::SubtypeInstances: {
                // Avahi names the instance a subtype's PTR points at by its own type.
                const std::string instance = name.substr(0, name.find(' '));
                r.OnService(2, AVAHI_PROTO_INET, added, instance.c_str(), "_ipp._tcp", "local");
                break;
            }
            case Kind::Resolve:
                r.OnResolved(2, "i1", "_ipp._tcp", "local", name.c_str(), 631, nullptr,
                             dnssd::avahi::TxtListOrder::RecordOrder);
                break;
            case Kind::Addresses:
            case Kind::AddressesOfBoth: {
                const std::string text = name.substr(0, name.find('%'));
                in6_addr address{};
                const bool v4 = inet_pton(AF_INET, text.c_str(), &address) == 1;
                if (!v4) inet_pton(AF_INET6, text.c_str(), &address);
                r.OnAddressRecord(2, v4 ? AVAHI_PROTO_INET : AVAHI_PROTO_INET6, added, &address,
                                  v4 ? sizeof(in_addr) : sizeof(in6_addr));
                break;
            }
        }
    }

    void EndOfBatch() override {
        auto& r = *m_source->started.front();
        if (m_kind == Kind::Addresses) {
            r.OnCacheExhausted();
        } else {
            // A lookup of both: each family has had its chance.
            r.OnAllForNow();
        }
    }

private:
    dnssd::avahi::FakeSource* m_source = nullptr;
    std::unique_ptr<dnssd::avahi::AvahiBackend> m_backend;
};

// The scripted backend, with the test playing a dns_sd library that sets kDNSServiceFlagsMoreComing
// by the same batch rule as the Avahi layer: the latest answer is held until the next one or the
// end of the batch shows whether more were coming, a resolve is one answer, and after the end
// each answer stands alone.
class ScriptedDriver final : public Driver {
public:
    Backend& backend() override { return m_backend; }

    void Answer(int n) override {
        // A library reports a resolve's answer again only when it changed.
        if (m_kind == Kind::Resolve && std::exchange(m_lastResolved, n) == n) return;
        Event(n, true);
    }
    void Remove(int n) override { Event(n, false); }
    void Lose() override { m_backend.LoseService(); }

    void Event(int n, bool added) {
        if (!m_batch)
            m_batch.emplace(dnssd::avahi::BatchRules{.singleAnswer = m_kind == Kind::Resolve});
        std::vector<Released> out;
        m_batch->Answer({0, n, added}, out);
        Queue(out);
    }

    void EndOfBatch() override {
        if (!m_batch) return;
        std::vector<Released> out;
        m_batch->AllForNow(out);
        Queue(out);
    }

private:
    struct Released {
        DNSServiceFlags flags;
        int n;
        bool added;
    };

    void Queue(const std::vector<Released>& released) {
        auto* request = m_backend.Requests().front().get();
        for (const Released& r : released) {
            const std::string name = AnswerName(m_kind, r.n);
            const DNSServiceFlags flags = (r.flags & kDNSServiceFlagsMoreComing) |
                                          (r.added ? DNSServiceFlags{kDNSServiceFlagsAdd} : 0);
            switch (m_kind) {
                case Kind::Enumeration:
                    m_backend.QueueBrowse(request, flags, 2, 0, name, "_tcp.local.");
                    break;
                case Kind::Instances:
                    m_backend.QueueBrowse(request, flags, 2, 0, name, "_ipp._tcp.");
                    break;
                case Kind::SubtypeInstances:
                    m_backend.QueueBrowse(request, flags, 2, 0, name.substr(0, name.find(' ')),
                                          request->ServiceType() + ".");
                    break;
                case Kind::Resolve:
                    m_backend.QueueResolve(request, flags & kDNSServiceFlagsMoreComing, 2, 0, name,
                                           htons(631), std::string(1, '\0'));
                    break;
                case Kind::Addresses:
                case Kind::AddressesOfBoth:
                    // A link-local address takes the request's interface as its scope.
                    m_backend.QueueAddress(request, {.flags = flags,
                                                     .address = name.substr(0, name.find('%')),
                                                     .ttl = r.added ? 120u : 0u});
                    break;
            }
        }
    }

    dnssd::ScriptedBackend m_backend;
    std::optional<dnssd::avahi::Batch<Released>> m_batch;
    int m_lastResolved = 0;
};

// A step of a scenario: what the network, the library or the engine does next.
struct Step {
    enum What {
        Answer,
        Remove,
        End,
        Read,
        ExpectQuiet,
        ExpectReadable,
        Close,
        ExpectGone,
        // Of a subordinate and its connection.
        CloseConnection,
        ExpectConnectionGone,
        Lose,
        ExpectLoss,
        ExpectNoDescriptorOfItsOwn
    } what;
    int n = 0;
};

// Expected replies: "+<n> more|end" for the n-th answer (a resolve's answer too), "-<n> ..."
// for its removal.
struct Scenario {
    const char* name;
    std::vector<Kind> kinds;
    // A subordinate of a shared connection, or a request of its own.
    bool shared;
    std::vector<Step> steps;
    std::vector<std::string> expected;
};

const std::vector<Kind> kAll = {Kind::Enumeration, Kind::Instances, Kind::SubtypeInstances,
                                Kind::Addresses, Kind::AddressesOfBoth};
const std::vector<Kind> kEvery = {Kind::Enumeration, Kind::Instances, Kind::SubtypeInstances,
                                  Kind::Resolve,     Kind::Addresses, Kind::AddressesOfBoth};
constexpr bool kOwn = false, kShared = true;

using S = Step;

const Scenario kScenarios[] = {
    // Requests of their own: read until their first batch ends.
    {"a batch read whole",
     kAll,
     kOwn,
     {{S::Answer, 1}, {S::Answer, 2}, {S::End}, {S::Read}, {S::ExpectQuiet}},
     {"+1 more", "+2 end"}},
    {"answers after the end but before the read stay unread",
     kAll,
     kOwn,
     {{S::Answer, 1},
      {S::Answer, 2},
      {S::End},
      {S::Answer, 3},
      {S::Answer, 4},
      {S::Read},
      {S::ExpectQuiet},
      {S::Read}},
     {"+1 more", "+2 end"}},
    {"answers after the read are never delivered",
     kAll,
     kOwn,
     {{S::Answer, 1}, {S::End}, {S::Read}, {S::Answer, 2}, {S::ExpectQuiet}, {S::Read}},
     {"+1 end"}},
    {"a read in the middle of a batch takes what is released so far",
     kAll,
     kOwn,
     {{S::Answer, 1},
      {S::Answer, 2},
      {S::Read},
      {S::Answer, 3},
      {S::End},
      {S::Answer, 4},
      {S::Read},
      {S::ExpectQuiet}},
     {"+1 more", "+2 more", "+3 end"}},
    {"answers waiting when the request is closed are never delivered",
     kAll,
     kOwn,
     {{S::Answer, 1},
      {S::Answer, 2},
      {S::End},
      {S::Close},
      {S::ExpectGone},
      {S::Answer, 3},
      {S::Read}},
     {}},
    {"a request closed in the middle of its batch delivers nothing more",
     kAll,
     kOwn,
     {{S::Answer, 1},
      {S::Answer, 2},
      {S::Read},
      {S::Close},
      {S::Answer, 3},
      {S::End},
      {S::Read},
      {S::ExpectGone}},
     {"+1 more"}},
    {"a request closed after its batch stays quiet",
     {Kind::Resolve, Kind::Addresses, Kind::AddressesOfBoth},
     kOwn,
     {{S::Answer, 1}, {S::End}, {S::Read}, {S::Close}, {S::ExpectGone}, {S::Answer, 2}, {S::Read}},
     {"+1 end"}},
    {"a resolve is one answer; a second one is never delivered",
     {Kind::Resolve},
     kOwn,
     {{S::Answer, 1}, {S::Answer, 2}, {S::Read}, {S::ExpectQuiet}, {S::Read}},
     {"+1 end"}},

    // Subordinates of a shared connection: the first batch the same way, then what changes.
    {"the first batch is read through the connection as a request of its own reads it",
     kAll,
     kShared,
     {{S::ExpectNoDescriptorOfItsOwn},
      {S::Answer, 1},
      {S::Answer, 2},
      {S::End},
      {S::Read},
      {S::ExpectQuiet}},
     {"+1 more", "+2 end"}},
    {"a resolve's first batch is its first answer; the next is a change, read in a call of its own",
     {Kind::Resolve},
     kShared,
     {{S::ExpectNoDescriptorOfItsOwn},
      {S::Answer, 1},
      {S::Answer, 2},
      {S::Read},
      {S::ExpectReadable},
      {S::Read},
      {S::ExpectQuiet}},
     {"+1 end", "+2 end"}},
    {"what changes after the first batch is delivered, each reply standing alone",
     kEvery,
     kShared,
     {{S::Answer, 1}, {S::End}, {S::Read}, {S::Answer, 2}, {S::Read}, {S::Answer, 3}, {S::Read}},
     {"+1 end", "+2 end", "+3 end"}},
    {"a read hands over every later reply waiting, more coming on all but the last",
     kEvery,
     kShared,
     {{S::Answer, 1},
      {S::End},
      {S::Read},
      {S::Answer, 2},
      {S::Answer, 3},
      {S::Answer, 4},
      {S::Read},
      {S::ExpectQuiet}},
     {"+1 end", "+2 more", "+3 more", "+4 end"}},
    {"what comes behind the end of the first batch waits for the next read",
     kAll,
     kShared,
     {{S::Answer, 1},
      {S::Answer, 2},
      {S::End},
      {S::Answer, 3},
      {S::Read},
      {S::ExpectReadable},
      {S::Read},
      {S::ExpectQuiet}},
     {"+1 more", "+2 end", "+3 end"}},
    {"answers taken back after the first batch are delivered as removals",
     kAll,
     kShared,
     {{S::Answer, 1},
      {S::Answer, 2},
      {S::End},
      {S::Read},
      {S::Remove, 1},
      {S::Read},
      {S::Answer, 1},
      {S::Remove, 2},
      {S::Read}},
     {"+1 more", "+2 end", "-1 end", "+1 more", "-2 end"}},
    {"a resolve that answers the same again says nothing",
     {Kind::Resolve},
     kShared,
     {{S::Answer, 1}, {S::Read}, {S::Answer, 1}, {S::ExpectQuiet}, {S::Answer, 2}, {S::Read}},
     {"+1 end", "+2 end"}},
    {"a subordinate closed delivers nothing more",
     kEvery,
     kShared,
     {{S::Answer, 1},
      {S::End},
      {S::Read},
      {S::Answer, 2},
      {S::Close},
      {S::ExpectQuiet},
      {S::Answer, 3},
      {S::ExpectQuiet}},
     {"+1 end"}},
    {"closing the connection closes its subordinates",
     kEvery,
     kShared,
     {{S::Answer, 1}, {S::End}, {S::CloseConnection}, {S::ExpectConnectionGone}, {S::Answer, 2}},
     {}},
    {"a service gone: the connection says so from then on, and calls nothing back",
     kEvery,
     kShared,
     {{S::Answer, 1},
      {S::End},
      {S::Lose},
      {S::ExpectLoss},
      {S::Answer, 2},
      {S::ExpectLoss},
      {S::ExpectLoss}},
     {}},
};

std::unique_ptr<Driver> MakeDriver(const std::string& backend) {
    if (backend == "scripted") return std::make_unique<ScriptedDriver>();
    return std::make_unique<AvahiDriver>();
}

class DeliveryContract : public testing::TestWithParam<std::string> {};

TEST_P(DeliveryContract, EveryScenarioDeliversAsTheTableSays) {
    for (const Scenario& scenario : kScenarios) {
        for (Kind kind : scenario.kinds) {
            SCOPED_TRACE(std::string(scenario.name) + ", request kind " +
                         std::to_string(static_cast<int>(kind)));
            auto driver = MakeDriver(GetParam());
            driver->Open(kind, scenario.shared);
            for (const Step& step : scenario.steps) {
                switch (step.what) {
                    case S::Answer:
                        driver->Answer(step.n);
                        break;
                    case S::Remove:
                        driver->Remove(step.n);
                        break;
                    case S::End:
                        driver->EndOfBatch();
                        break;
                    case S::Read:
                        driver->Read();
                        break;
                    case S::ExpectQuiet:
                        EXPECT_FALSE(driver->Readable()) << "nothing is waiting";
                        break;
                    case S::ExpectReadable:
                        EXPECT_TRUE(driver->Readable()) << "replies are waiting";
                        break;
                    case S::Close:
                        driver->Close();
                        break;
                    case S::ExpectGone:
                        EXPECT_TRUE(driver->Gone()) << "a closed request's ref is unknown";
                        break;
                    case S::CloseConnection:
                        driver->CloseConnection();
                        break;
                    case S::ExpectConnectionGone:
                        EXPECT_EQ(driver->backend().RefSockFD(driver->Polled()), -1);
                        EXPECT_EQ(driver->backend().ProcessResult(driver->Polled()),
                                  kDNSServiceErr_BadReference);
                        break;
                    case S::Lose:
                        driver->Lose();
                        break;
                    case S::ExpectLoss:
                        EXPECT_TRUE(driver->ReportsLoss());
                        break;
                    case S::ExpectNoDescriptorOfItsOwn:
                        EXPECT_TRUE(driver->HasNoDescriptorOfItsOwn());
                        break;
                }
            }
            std::vector<std::string> expected;
            for (const std::string& e : scenario.expected) {
                const size_t space = e.find(' ');
                std::string answer = AnswerName(kind, std::stoi(e.substr(1, space - 1)));
                if (e[0] == '-') answer += " removed";
                expected.push_back(answer + e.substr(space));
            }
            EXPECT_EQ(driver->Seen(), expected);
        }
    }
}

// Several subordinates of one connection: which one each ProcessResult hands over.
class Subordinates {
public:
    virtual ~Subordinates() = default;
    virtual Backend& backend() = 0;

    Subordinates() = default;
    Subordinates(const Subordinates&) = delete;
    Subordinates& operator=(const Subordinates&) = delete;

    void Connect() { ASSERT_EQ(backend().CreateConnection(&m_connection), kDNSServiceErr_NoError); }
    // Opens browse `i` ("_t<i>._tcp") on the connection.
    void Open(int i) {
        auto& recorder = m_recorders[i];
        recorder.onReply = [this, i](const testing_support::RecordedReply& r) {
            log.push_back("t" + std::to_string(i) + " " + r.name +
                          (r.flags & kDNSServiceFlagsMoreComing ? " more" : " end"));
        };
        DNSServiceRef ref = m_connection;
        ASSERT_EQ(backend().Browse(&ref, kDNSServiceFlagsShareConnection, 0,
                                   ("_t" + std::to_string(i) + "._tcp").c_str(), "",
                                   ReplyRecorder::OnBrowse, &recorder),
                  kDNSServiceErr_NoError);
        m_refs[i] = ref;
        Opened(i);
    }
    // The network answers browse i with instance "i<n>"; the library learns its batch ended.
    virtual void Answer(int i, int n) = 0;
    virtual void End(int i) = 0;

    // One ProcessResult of the connection, as the engine makes it when it is readable: what it
    // handed over.
    std::vector<std::string> Read() {
        log.clear();
        pollfd p{backend().RefSockFD(m_connection), POLLIN, 0};
        if (poll(&p, 1, 0) == 1) {
            EXPECT_EQ(backend().ProcessResult(m_connection), kDNSServiceErr_NoError);
        }
        return log;
    }
    void Close(int i) { backend().RefDeallocate(m_refs[i]); }

    std::vector<std::string> log;

protected:
    virtual void Opened(int i) = 0;

    DNSServiceRef m_connection = nullptr;
    std::map<int, DNSServiceRef> m_refs;
    std::map<int, ReplyRecorder> m_recorders;
};

class AvahiSubordinates final : public Subordinates {
public:
    AvahiSubordinates() {
        auto owned = std::make_unique<dnssd::avahi::FakeSource>();
        m_source = owned.get();
        m_backend = std::make_unique<dnssd::avahi::AvahiBackend>(std::move(owned));
    }
    Backend& backend() override { return *m_backend; }
    void Answer(int i, int n) override {
        m_requests[i]->OnService(2, AVAHI_PROTO_INET, true, ("i" + std::to_string(n)).c_str(),
                                 ("_t" + std::to_string(i) + "._tcp").c_str(), "local");
    }
    void End(int i) override { m_requests[i]->OnAllForNow(); }

private:
    void Opened(int i) override { m_requests[i] = m_source->started.back().get(); }

    dnssd::avahi::FakeSource* m_source = nullptr;
    std::unique_ptr<dnssd::avahi::AvahiBackend> m_backend;
    std::map<int, dnssd::avahi::Request*> m_requests;
};

// The test plays a library with the Avahi layer's batch rule, as ScriptedDriver does.
class ScriptedSubordinates final : public Subordinates {
public:
    Backend& backend() override { return m_backend; }
    void Answer(int i, int n) override {
        std::vector<Released> out;
        m_batches.at(i).Answer({0, n}, out);
        Queue(i, out);
    }
    void End(int i) override {
        std::vector<Released> out;
        m_batches.at(i).AllForNow(out);
        Queue(i, out);
    }

private:
    struct Released {
        DNSServiceFlags flags;
        int n;
    };
    void Opened(int i) override {
        m_requests[i] = m_backend.Requests().back().get();
        m_batches.emplace(i, dnssd::avahi::BatchRules{});
    }
    void Queue(int i, const std::vector<Released>& released) {
        for (const Released& r : released)
            m_backend.QueueBrowse(m_requests[i], kDNSServiceFlagsAdd | r.flags, 2, 0,
                                  "i" + std::to_string(r.n), "_t" + std::to_string(i) + "._tcp.");
    }

    dnssd::ScriptedBackend m_backend;
    std::map<int, dnssd::ScriptedBackend::Request*> m_requests;
    std::map<int, dnssd::avahi::Batch<Released>> m_batches;
};

std::unique_ptr<Subordinates> MakeSubordinates(const std::string& backend) {
    if (backend == "scripted") return std::make_unique<ScriptedSubordinates>();
    return std::make_unique<AvahiSubordinates>();
}

using Handed = std::vector<std::string>;

TEST_P(DeliveryContract, EachCallHandsOverTheSubordinateWhoseOldestReplyCameFirst) {
    auto s = MakeSubordinates(GetParam());
    s->Connect();
    for (int i : {1, 2, 3}) s->Open(i);
    // Released in the order the batches end.
    s->Answer(2, 1);
    s->Answer(1, 1);
    s->Answer(3, 1);
    s->End(2);
    s->End(1);
    s->End(3);
    EXPECT_EQ(s->Read(), (Handed{"t2 i1 end"}));
    EXPECT_EQ(s->Read(), (Handed{"t1 i1 end"}));
    EXPECT_EQ(s->Read(), (Handed{"t3 i1 end"}));
    EXPECT_EQ(s->Read(), Handed{}) << "nothing is left: the connection is quiet";

    // Later, a subordinate hands over all it has waiting in one call, in its turn.
    s->Answer(1, 2);
    s->Answer(2, 2);
    s->Answer(1, 3);
    s->Answer(3, 2);
    s->Answer(1, 4);
    EXPECT_EQ(s->Read(), (Handed{"t1 i2 more", "t1 i3 more", "t1 i4 end"}));
    EXPECT_EQ(s->Read(), (Handed{"t2 i2 end"}));
    // What came while the others were read waits behind those older than it.
    s->Answer(1, 5);
    EXPECT_EQ(s->Read(), (Handed{"t3 i2 end"}));
    EXPECT_EQ(s->Read(), (Handed{"t1 i5 end"}));
}

TEST_P(DeliveryContract, AFirstBatchIsCutAtItsEndAndWhatFollowsWaitsItsTurn) {
    auto s = MakeSubordinates(GetParam());
    s->Connect();
    s->Open(1);
    s->Open(2);
    s->Answer(1, 1);
    s->Answer(1, 2);
    s->End(1);
    s->Answer(2, 1);  // held: its batch is open
    s->Answer(1, 3);  // after the first batch of t1
    s->End(2);
    EXPECT_EQ(s->Read(), (Handed{"t1 i1 more", "t1 i2 end"}));
    EXPECT_EQ(s->Read(), (Handed{"t1 i3 end"})) << "its oldest waiting reply came before t2's";
    EXPECT_EQ(s->Read(), (Handed{"t2 i1 end"}));
}

TEST_P(DeliveryContract, ASubordinateClosedWhileItsRepliesWaitIsPassedOver) {
    auto s = MakeSubordinates(GetParam());
    s->Connect();
    for (int i : {1, 2}) s->Open(i);
    s->Answer(1, 1);
    s->Answer(2, 1);
    s->End(1);
    s->End(2);
    s->Close(1);
    EXPECT_EQ(s->Read(), (Handed{"t2 i1 end"}));
    EXPECT_EQ(s->Read(), Handed{});
}

// What every backend takes, and refuses at open, of the subtype form and of the protocol bits.
TEST_P(DeliveryContract, SubtypesAndFamiliesOpenAlikeInEveryBackend) {
    struct Open {
        const char* what;
        bool browse;
        const char* regtype;          // a browse's
        DNSServiceProtocol protocol;  // a lookup's
        DNSServiceErrorType expected;
    };
    const Open opens[] = {
        {"a subtype", true, "_http._tcp,_printer", 0, kDNSServiceErr_NoError},
        {"two subtypes", true, "_http._tcp,_printer,_scanner", 0, kDNSServiceErr_BadParam},
        {"an empty subtype", true, "_http._tcp,", 0, kDNSServiceErr_BadParam},
        {"a subtype of no type", true, ",_printer", 0, kDNSServiceErr_BadParam},
        {"a subtype of two labels", true, "_http._tcp,_a._b", 0, kDNSServiceErr_BadParam},
        {"IPv4", false, nullptr, kDNSServiceProtocol_IPv4, kDNSServiceErr_NoError},
        {"IPv6", false, nullptr, kDNSServiceProtocol_IPv6, kDNSServiceErr_NoError},
        {"both", false, nullptr, kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6,
         kDNSServiceErr_NoError},
        {"0, which asks for both", false, nullptr, 0, kDNSServiceErr_NoError},
        {"a bit dns_sd.h does not define", false, nullptr, 0x10, kDNSServiceErr_BadParam},
    };
    auto driver = MakeDriver(GetParam());
    for (const Open& open : opens) {
        DNSServiceRef ref = nullptr;
        const DNSServiceErrorType error =
            open.browse ? driver->backend().Browse(&ref, 0, 0, open.regtype, "",
                                                   ReplyRecorder::OnBrowse, &driver->seen)
                        : driver->backend().GetAddrInfo(&ref, kDNSServiceFlagsTimeout, 2,
                                                        open.protocol, "h1.local.",
                                                        ReplyRecorder::OnAddress, &driver->seen);
        EXPECT_EQ(error, open.expected) << open.what;
        EXPECT_EQ(ref != nullptr, open.expected == kDNSServiceErr_NoError) << open.what;
        if (ref) driver->backend().RefDeallocate(ref);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DeliveryContract,
                         testing::Values(std::string("scripted"), std::string("avahi")),
                         [](const auto& info) { return info.param; });

}  // namespace
