// SPDX-License-Identifier: MIT
// What one DNSServiceProcessResult hands the engine, written once and held against every backend
// a test can build: the scripted one the engine tests use, and the Avahi request layer that the
// daemon and the built-in stack feed; for browses of a subtype and lookups of both address
// families as for the rest. A call never delivers past the reply that ends a batch;
// what arrives after that end, before or after the read, is never delivered, and the request's
// descriptor is quiet from then on. A request closed with DNSServiceRefDeallocate delivers
// nothing more, whatever was waiting, and its ref is unknown from then on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <optional>
#include <string>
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

    DNSServiceRef Open(Kind kind) {
        m_kind = kind;
        DNSServiceRef ref = nullptr;
        DNSServiceErrorType error = kDNSServiceErr_BadParam;
        switch (kind) {
            case Kind::Enumeration:
                error = backend().Browse(&ref, 0, 0, "_services._dns-sd._udp", "",
                                         ReplyRecorder::OnBrowse, &seen);
                break;
            case Kind::Instances:
                error =
                    backend().Browse(&ref, 0, 0, "_ipp._tcp", "", ReplyRecorder::OnBrowse, &seen);
                break;
            case Kind::SubtypeInstances:
                error = backend().Browse(&ref, 0, 0, "_ipp._tcp,_printer", "",
                                         ReplyRecorder::OnBrowse, &seen);
                break;
            case Kind::Resolve:
                error = backend().Resolve(&ref, 0, 2, "i1", "_ipp._tcp.", "local.",
                                          ReplyRecorder::OnResolve, &seen);
                break;
            case Kind::Addresses:
                error = backend().GetAddrInfo(&ref, kDNSServiceFlagsTimeout, 2,
                                              kDNSServiceProtocol_IPv4, "h1.local.",
                                              ReplyRecorder::OnAddress, &seen);
                break;
            case Kind::AddressesOfBoth:
                error = backend().GetAddrInfo(&ref, kDNSServiceFlagsTimeout, 2,
                                              kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6,
                                              "h1.local.", ReplyRecorder::OnAddress, &seen);
                break;
        }
        EXPECT_EQ(error, kDNSServiceErr_NoError);
        m_ref = ref;
        return ref;
    }

    bool Readable() {
        pollfd p{backend().RefSockFD(m_ref), POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    }

    // As the engine reads: only when the descriptor says a reply waits.
    void Read() {
        if (Readable()) backend().ProcessResult(m_ref);
    }

    void Close() { backend().RefDeallocate(m_ref); }
    // Whether the ref is unknown, as the calls of the library report it.
    bool Gone() {
        return backend().RefSockFD(m_ref) == -1 &&
               backend().ProcessResult(m_ref) == kDNSServiceErr_BadReference;
    }

    // What the engine saw: one entry per reply, "<answer> more" or "<answer> end".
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
            out.push_back(answer + (reply.flags & kDNSServiceFlagsMoreComing ? " more" : " end"));
        }
        return out;
    }

    ReplyRecorder seen;

protected:
    Kind m_kind = Kind::Instances;
    DNSServiceRef m_ref = nullptr;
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

    void Answer(int n) override {
        auto& r = *m_source->started.front();
        const std::string name = AnswerName(m_kind, n);
        switch (m_kind) {
            case Kind::Enumeration:
                r.OnServiceType(2, AVAHI_PROTO_INET, true, (name + "._tcp").c_str(), "local");
                break;
            case Kind::Instances:
                r.OnService(2, AVAHI_PROTO_INET, true, name.c_str(), "_ipp._tcp", "local");
                break;
            case Kind::SubtypeInstances: {
                // Avahi names the instance a subtype's PTR points at by its own type.
                const std::string instance = name.substr(0, name.find(' '));
                r.OnService(2, AVAHI_PROTO_INET, true, instance.c_str(), "_ipp._tcp", "local");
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
                r.OnAddressRecord(2, v4 ? AVAHI_PROTO_INET : AVAHI_PROTO_INET6, true, &address,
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
        if (!m_batch)
            m_batch.emplace(dnssd::avahi::BatchRules{.singleAnswer = m_kind == Kind::Resolve});
        std::vector<Released> out;
        m_batch->Answer({0, n}, out);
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
    };

    void Queue(const std::vector<Released>& released) {
        auto* request = m_backend.Requests().back().get();
        for (const Released& r : released) {
            const std::string name = AnswerName(m_kind, r.n);
            const DNSServiceFlags more = r.flags & kDNSServiceFlagsMoreComing;
            switch (m_kind) {
                case Kind::Enumeration:
                    m_backend.QueueBrowse(request, kDNSServiceFlagsAdd | more, 2, 0, name,
                                          "_tcp.local.");
                    break;
                case Kind::Instances:
                    m_backend.QueueBrowse(request, kDNSServiceFlagsAdd | more, 2, 0, name,
                                          "_ipp._tcp.");
                    break;
                case Kind::SubtypeInstances:
                    m_backend.QueueBrowse(request, kDNSServiceFlagsAdd | more, 2, 0,
                                          name.substr(0, name.find(' ')),
                                          request->ServiceType() + ".");
                    break;
                case Kind::Resolve:
                    m_backend.QueueResolve(request, more, 2, 0, name, htons(631),
                                           std::string(1, '\0'));
                    break;
                case Kind::Addresses:
                case Kind::AddressesOfBoth:
                    // A link-local address takes the request's interface as its scope.
                    m_backend.QueueAddress(request, kDNSServiceFlagsAdd | more, 0,
                                           name.substr(0, name.find('%')).c_str());
                    break;
            }
        }
    }

    dnssd::ScriptedBackend m_backend;
    std::optional<dnssd::avahi::Batch<Released>> m_batch;
};

// A step of a scenario: what the network, the library or the engine does next.
struct Step {
    enum What { Answer, End, Read, ExpectQuiet, Close, ExpectGone } what;
    int n = 0;
};

struct Scenario {
    const char* name;
    std::vector<Kind> kinds;
    std::vector<Step> steps;
    std::vector<int> expectedBrowse;  // answers seen in order
    bool lastEndsBatch = true;
};

const std::vector<Kind> kAll = {Kind::Enumeration, Kind::Instances, Kind::SubtypeInstances,
                                Kind::Addresses, Kind::AddressesOfBoth};

const Scenario kScenarios[] = {
    {"a batch read whole",
     kAll,
     {{Step::Answer, 1}, {Step::Answer, 2}, {Step::End}, {Step::Read}, {Step::ExpectQuiet}},
     {1, 2}},
    {"answers after the end but before the read stay unread",
     kAll,
     {{Step::Answer, 1},
      {Step::Answer, 2},
      {Step::End},
      {Step::Answer, 3},
      {Step::Answer, 4},
      {Step::Read},
      {Step::ExpectQuiet},
      {Step::Read}},
     {1, 2}},
    {"answers after the read are never delivered",
     kAll,
     {{Step::Answer, 1},
      {Step::End},
      {Step::Read},
      {Step::Answer, 2},
      {Step::ExpectQuiet},
      {Step::Read}},
     {1}},
    {"a read in the middle of a batch takes what is released so far",
     kAll,
     {{Step::Answer, 1},
      {Step::Answer, 2},
      {Step::Read},
      {Step::Answer, 3},
      {Step::End},
      {Step::Answer, 4},
      {Step::Read},
      {Step::ExpectQuiet}},
     {1, 2, 3}},
    {"answers waiting when the request is closed are never delivered",
     kAll,
     {{Step::Answer, 1},
      {Step::Answer, 2},
      {Step::End},
      {Step::Close},
      {Step::ExpectGone},
      {Step::Answer, 3},
      {Step::Read}},
     {}},
    {"a request closed in the middle of its batch delivers nothing more",
     kAll,
     {{Step::Answer, 1},
      {Step::Answer, 2},
      {Step::Read},
      {Step::Close},
      {Step::Answer, 3},
      {Step::End},
      {Step::Read},
      {Step::ExpectGone}},
     {1},
     false},
    {"a request closed after its batch stays quiet",
     {Kind::Resolve, Kind::Addresses, Kind::AddressesOfBoth},
     {{Step::Answer, 1},
      {Step::End},
      {Step::Read},
      {Step::Close},
      {Step::ExpectGone},
      {Step::Answer, 2},
      {Step::Read}},
     {1}},
    {"a resolve is one answer; a second one is never delivered",
     {Kind::Resolve},
     {{Step::Answer, 1}, {Step::Answer, 2}, {Step::Read}, {Step::ExpectQuiet}, {Step::Read}},
     {1}},
};

std::unique_ptr<Driver> MakeDriver(const std::string& backend) {
    if (backend == "scripted") return std::make_unique<ScriptedDriver>();
    return std::make_unique<AvahiDriver>();
}

class DeliveryContract : public testing::TestWithParam<std::string> {};

TEST_P(DeliveryContract, NothingIsDeliveredPastTheEndOfABatch) {
    for (const Scenario& scenario : kScenarios) {
        for (Kind kind : scenario.kinds) {
            SCOPED_TRACE(std::string(scenario.name) + ", request kind " +
                         std::to_string(static_cast<int>(kind)));
            auto driver = MakeDriver(GetParam());
            driver->Open(kind);
            for (const Step& step : scenario.steps) {
                switch (step.what) {
                    case Step::Answer:
                        driver->Answer(step.n);
                        break;
                    case Step::End:
                        driver->EndOfBatch();
                        break;
                    case Step::Read:
                        driver->Read();
                        break;
                    case Step::ExpectQuiet:
                        EXPECT_FALSE(driver->Readable())
                            << "the batch was handed over: nothing is left to read";
                        break;
                    case Step::Close:
                        driver->Close();
                        break;
                    case Step::ExpectGone:
                        EXPECT_TRUE(driver->Gone()) << "a closed request's ref is unknown";
                        break;
                }
            }
            std::vector<std::string> expected;
            for (size_t i = 0; i < scenario.expectedBrowse.size(); ++i) {
                const bool last = scenario.lastEndsBatch && i + 1 == scenario.expectedBrowse.size();
                expected.push_back(AnswerName(kind, scenario.expectedBrowse[i]) +
                                   (last ? " end" : " more"));
            }
            EXPECT_EQ(driver->Seen(), expected);
        }
    }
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
