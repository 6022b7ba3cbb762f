// SPDX-License-Identifier: MIT
// The request registry and the poll tick, driven through an engine with no window.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QTest>

#include "dnssd/SystemLibraryBackend.h"
#include "tests/support/DialogHarness.h"

using Harness = testing_support::EngineHarness;
using testing_support::ScriptedHarness;
using Kind = dnssd::ScriptedBackend::Kind;

namespace {

constexpr DNSServiceFlags kAdd = kDNSServiceFlagsAdd;
constexpr DNSServiceFlags kMore = kDNSServiceFlagsMoreComing;

// Opens discovery and lets the enumeration report `count` types in one batch, so that `count`
// instance browses are registered and the enumeration is retired.
void OpenWithTypes(ScriptedHarness& h, int count) {
    h.Open();
    for (int i = 0; i < count; ++i) {
        h.scripted->QueueBrowse(h.Enumeration(), kAdd | (i + 1 < count ? kMore : 0), 1, 0,
                                "_t" + std::to_string(i), "_tcp.local.");
    }
    while (!h.Enumeration()->pending.empty()) h.Tick();
}

std::vector<Harness::Request*> InstanceBrowses(Harness& h) {
    std::vector<Harness::Request*> browses;
    for (const auto& r : h.scripted->Requests())
        if (r->kind == Kind::Browse && r.get() != h.Enumeration()) browses.push_back(r.get());
    return browses;
}

TEST(Polling, StartOpensTheEnumerationAndPolls) {
    Harness h;
    h.Open();

    ASSERT_NE(h.Enumeration(), nullptr);
    EXPECT_EQ(h.Enumeration()->flags, 0u);
    EXPECT_EQ(h.Enumeration()->interfaceIndex, 0u);
    EXPECT_EQ(h.Enumeration()->domain, "");
    EXPECT_EQ(h.Status(), "Browsing for service types using _services._dns-sd._udp");
    EXPECT_TRUE(h.Polling());
    EXPECT_EQ(h.Engine().RequestSockets().size(), 1u);
    EXPECT_TRUE(h.Engine().RequestItems().empty());
    EXPECT_TRUE(h.alerts.isEmpty());
}

TEST(Polling, WithoutTheLibraryStartFailsWithItsCode) {
    Harness h(std::make_unique<dnssd::SystemLibraryBackend>("libdromlet-no-such-library.so.1"));
    h.Open();

    EXPECT_EQ(h.alerts, QStringList{"Error starting discovery: -65563"});
    EXPECT_EQ(h.Status(), "");
    EXPECT_FALSE(h.Polling());
    EXPECT_TRUE(h.Engine().RequestSockets().empty());
    EXPECT_EQ(h.Tree(), "");
}

TEST(Polling, AnyOtherStartErrorIsShownAsSignedDecimal) {
    Harness h;
    h.scripted->SetOpenResult([](const auto&) { return kDNSServiceErr_BadParam; });
    h.Open();
    EXPECT_EQ(h.alerts, QStringList{"Error starting discovery: -65540"});
    EXPECT_FALSE(h.Polling());
}

// The end-of-batch rule is the same whatever the reply held.
TEST(Polling, RetireRuleFollowsMoreComingOnly) {
    struct Case {
        const char* what;
        DNSServiceFlags flags;
        DNSServiceErrorType error;
        bool retired;
    };
    const Case cases[] = {
        {"more coming keeps it", kAdd | kMore, 0, false},
        {"more coming keeps it even on error", kMore, kDNSServiceErr_Unknown, false},
        {"last of batch retires", kAdd, 0, true},
        {"a removal retires", 0, 0, true},
        {"an error retires", kAdd, kDNSServiceErr_Unknown, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        OpenWithTypes(h, 1);
        Harness::Request* browse = h.Browse("_t0._tcp");
        ASSERT_NE(browse, nullptr);
        const int repaintsBefore = h.Repaints();

        h.scripted->QueueBrowse(browse, c.flags, 1, c.error, "x", "_t0._tcp.");
        h.Tick();

        const DNSServiceRef ref = dnssd::ScriptedBackend::RefOf(browse);
        EXPECT_EQ(h.Engine().RequestSockets().contains(ref), !c.retired);
        EXPECT_EQ(h.Engine().RequestItems().contains(ref), !c.retired);
        EXPECT_EQ(h.Repaints() - repaintsBefore, c.retired ? 1 : 0);
    }
}

TEST(Polling, ARequestWithoutNodeIsRetiredFromThePollSetAlone) {
    Harness h;
    OpenWithTypes(h, 1);
    Harness::Request* browse = h.Browse("_t0._tcp");
    // A request without a node: the reply can't be placed, but the batch still ends.
    browse = h.WithoutNode(browse);
    ASSERT_NE(browse, nullptr);
    const DNSServiceRef ref = dnssd::ScriptedBackend::RefOf(browse);
    const auto itemsBefore = h.Engine().RequestItems().size();
    const int repaintsBefore = h.Repaints();

    h.scripted->QueueBrowse(browse, kAdd, 1, 0, "orphan", "_t0._tcp.");
    h.Tick();

    EXPECT_EQ(h.alerts, QStringList{"???"});
    EXPECT_FALSE(h.Engine().RequestSockets().contains(ref));
    EXPECT_EQ(h.Engine().RequestItems().size(), itemsBefore);
    EXPECT_EQ(h.Repaints() - repaintsBefore, 1);
}

TEST(Polling, ATickDispatchesElevenAtMost) {
    Harness h;
    OpenWithTypes(h, 12);
    const auto browses = InstanceBrowses(h);
    ASSERT_EQ(browses.size(), 12u);
    for (auto* b : browses) h.scripted->QueueBrowse(b, kMore, 1, 0, "x", "_t._tcp.");

    const int before = h.scripted->ProcessCount();
    h.Tick();
    EXPECT_EQ(h.scripted->ProcessCount() - before, 11);
    h.Tick();
    EXPECT_EQ(h.scripted->ProcessCount() - before, 12);
}

// A tick runs passes until it has dispatched eleven, counting across them, and a request opened by
// a callback of a pass is first waited on by the next: ten browses readable at once, each of whose
// replies opens a resolve that is readable at once, make one pass of ten and one of one.
TEST(Polling, TheDispatchCountSpansPassesAndANewRequestWaitsForTheNextPass) {
    Harness h;
    OpenWithTypes(h, 10);
    const std::vector<Harness::Request*> browses = InstanceBrowses(h);
    ASSERT_EQ(browses.size(), 10u);
    for (Harness::Request* browse : browses)
        h.scripted->QueueBrowse(browse, kAdd, 1, 0, "printer of " + browse->type,
                                browse->type + ".");
    std::vector<Harness::Request*> resolvesOpened;
    h.scripted->SetOnOpen([&](Harness::Request* opened) {
        if (opened->kind != Kind::Resolve) return;
        resolvesOpened.push_back(opened);
        h.scripted->QueueResolve(opened, 0, 1, 0, "printer.local.", htons(631), "");
    });

    const int before = h.scripted->ProcessCount();
    h.Tick();
    EXPECT_EQ(h.scripted->ProcessCount() - before, 11);
    for (Harness::Request* browse : browses) EXPECT_EQ(browse->processed, 1) << browse->type;
    ASSERT_EQ(resolvesOpened.size(), 10u);
    int resolvesDispatched = 0;
    for (Harness::Request* resolve : resolvesOpened) resolvesDispatched += resolve->processed;
    EXPECT_EQ(resolvesDispatched, 1) << "the second pass, cut short by the count";
    EXPECT_EQ(resolvesOpened.front()->processed, 1) << "the oldest first";
}

TEST(Polling, DoneIsShownByTheTickAfterTheCapEvenIfTheLastRequestWentAtEleven) {
    Harness h;
    OpenWithTypes(h, 11);
    const auto browses = InstanceBrowses(h);
    ASSERT_EQ(browses.size(), 11u);
    ASSERT_EQ(h.Engine().RequestSockets().size(), 11u);
    for (auto* b : browses) h.scripted->QueueBrowse(b, 0, 1, 0, "x", "_t._tcp.");
    const QString statusBefore = h.Status();

    h.Tick();
    EXPECT_TRUE(h.Engine().RequestSockets().empty());
    EXPECT_EQ(h.Status(), statusBefore);
    EXPECT_TRUE(h.Polling());

    h.Tick();
    EXPECT_EQ(h.Status(), "Done browsing");
    EXPECT_FALSE(h.Polling());
}

TEST(Polling, ATickWithNothingReadableChangesNothing) {
    Harness h;
    h.Open();
    const int before = h.scripted->ProcessCount();
    h.Tick();
    EXPECT_EQ(h.scripted->ProcessCount(), before);
    EXPECT_EQ(h.Status(), "Browsing for service types using _services._dns-sd._udp");
    EXPECT_TRUE(h.Polling());
}

TEST(Polling, APassWaitsOnTheFirst64SocketsInRegistrationOrder) {
    Harness h;
    OpenWithTypes(h, 70);
    const auto browses = InstanceBrowses(h);
    ASSERT_EQ(browses.size(), 70u);

    // Only the 70th is readable: it is not among the 64 waited on.
    h.scripted->QueueBrowse(browses[69], kMore, 1, 0, "late", "_t._tcp.");
    h.Tick();
    EXPECT_EQ(browses[69]->processed, 0);

    // Once six earlier requests retire, it is among the first 64.
    for (int i = 0; i < 6; ++i) h.scripted->QueueBrowse(browses[i], 0, 1, 0, "x", "_t._tcp.");
    h.Tick();
    EXPECT_EQ(h.Engine().RequestSockets().size(), 64u);
    h.Tick();
    EXPECT_EQ(browses[69]->processed, 1);
}

TEST(Polling, RequestsSharingASocketAreBothDispatched) {
    Harness h;
    OpenWithTypes(h, 3);
    const auto browses = InstanceBrowses(h);
    h.scripted->OverrideSockFD(browses[1], browses[0]->fd);
    // Registration reads the descriptor when the request is registered: register again.
    const DNSServiceRef second = dnssd::ScriptedBackend::RefOf(browses[1]);
    h.Engine().RegisterRequest(second, *h.Engine().RequestItems().find(second));

    h.scripted->QueueBrowse(browses[0], kMore, 1, 0, "x", "_t._tcp.");
    h.Tick();
    EXPECT_EQ(browses[0]->processed, 1);
    EXPECT_EQ(browses[1]->processed, 1);
    EXPECT_EQ(browses[2]->processed, 0);
}

TEST(Polling, AFailedDescriptorIsKeptButNeverDispatched) {
    Harness h;
    OpenWithTypes(h, 2);
    const auto browses = InstanceBrowses(h);
    // The library gave no descriptor when it was registered.
    h.scripted->OverrideSockFD(browses[0], -1);
    const DNSServiceRef first = dnssd::ScriptedBackend::RefOf(browses[0]);
    h.Engine().RegisterRequest(first, *h.Engine().RequestItems().find(first));
    h.scripted->QueueBrowse(browses[1], 0, 1, 0, "x", "_t._tcp.");
    h.Tick();
    EXPECT_EQ(browses[0]->processed, 0);
    EXPECT_EQ(h.Engine().RequestSockets().size(), 1u);
    EXPECT_TRUE(h.Polling());
}

// While a callback's alert is open, ticks keep arriving: they must neither dispatch (the
// request being handled among others) nor stack a second alert.
TEST(Polling, TicksArrivingUnderAnAlertAreSkipped) {
    Harness h;
    h.scripted->SetOpenResult([](const Harness::Request& r) {
        return r.type == "_bad._tcp" ? kDNSServiceErr_BadParam : kDNSServiceErr_NoError;
    });
    h.Open();
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, "_good", "_tcp.local.");
    h.Tick();
    Harness::Request* good = h.Browse("_good._tcp");
    ASSERT_NE(good, nullptr);
    h.scripted->QueueBrowse(good, kAdd | kMore, 1, 0, "waiting", "_good._tcp.");
    // The failing type, followed by more from the enumeration while its alert is open.
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, "_bad", "_tcp.local.");
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 1, 0, "_later", "_tcp.local.");

    int processedWhileOpen = -1;
    int alertsOpen = 0;
    int deepestAlerts = 0;
    h.whileAlertOpen = [&](const QString&) {
        ++alertsOpen;
        deepestAlerts = std::max(deepestAlerts, alertsOpen);
        const int before = h.scripted->ProcessCount();
        // Long enough for the 250 ms poll timer to fire a few times.
        QTest::qWait(800);
        processedWhileOpen = h.scripted->ProcessCount() - before;
        --alertsOpen;
    };
    h.Tick();

    EXPECT_EQ(h.alerts, QStringList{"Error trying to browse service type: _bad._tcp"});
    EXPECT_EQ(processedWhileOpen, 0);
    EXPECT_EQ(deepestAlerts, 1);
    EXPECT_EQ(h.scripted->ReentryCount(), 0);

    // Afterwards discovery carries on where it stopped.
    h.whileAlertOpen = nullptr;
    h.TickUntilDone(5);
    EXPECT_NE(h.Browse("_later._tcp"), nullptr);
    EXPECT_EQ(good->processed, 1);
}

TEST(Polling, ClosingTheDialogStopsPollingAndClosesNoRequest) {
    testing_support::Harness h;
    OpenWithTypes(h, 2);
    h.dlg->DestroyWindow();
    EXPECT_FALSE(h.Polling());
    for (const auto& r : h.scripted->Requests()) EXPECT_GE(r->fd, 0);
}

}  // namespace
