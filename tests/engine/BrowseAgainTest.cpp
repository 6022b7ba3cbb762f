// SPDX-License-Identifier: MIT
// Browsing again: every request of the sweep so far is closed, once, the tree and the registry
// start empty, and the new sweep runs as the first one did, whenever it is asked for.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QTest>
#include <string>
#include <vector>

#include "tests/support/DialogHarness.h"

using Harness = testing_support::EngineHarness;
using testing_support::WhenDialogIsUp;
using Kind = dnssd::ScriptedBackend::Kind;

namespace {

constexpr DNSServiceFlags kAdd = kDNSServiceFlagsAdd;
constexpr DNSServiceFlags kMore = kDNSServiceFlagsMoreComing;
const char* const kBrowsing = "Browsing for service types using _services._dns-sd._udp";

// A printer on the network, answered step by step to the newest requests: the whole sweep.
void AnswerPrinter(Harness& h) {
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 1, 0, "_ipp", "_tcp.local.");
    h.Settle();
    h.scripted->QueueBrowse(h.Browse("_ipp._tcp"), kAdd, 1, 0, "Printer", "_ipp._tcp.");
    h.Settle();
    h.scripted->QueueResolve(h.Resolve("Printer"), 0, 1, 0, "printer.local.", htons(631), "");
    h.Settle();
    h.scripted->QueueAddress(h.Lookup("printer.local."), kAdd, 0, "10.0.0.1");
    h.TickUntilDone();
}

const char* const kPrinterTree =
    "_ipp._tcp\n"
    "  Printer\n"
    "    Host name: printer.local.\n"
    "      10.0.0.1\n"
    "    Host port: 631\n"
    "    Network interface: lab1\n";

// The first sweep under way: _ipp._tcp's browse has named the printer and goes on, the printer
// is resolved and its lookup open, _http._tcp's browse has not answered yet.
void SweepUnderWay(Harness& h) {
    h.Open();
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, "_ipp", "_tcp.local.");
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 1, 0, "_http", "_tcp.local.");
    h.Settle();
    h.scripted->QueueBrowse(h.Browse("_ipp._tcp"), kAdd | kMore, 1, 0, "Printer", "_ipp._tcp.");
    h.Settle();
    h.scripted->QueueResolve(h.Resolve("Printer"), 0, 1, 0, "printer.local.", htons(631), "");
    h.Settle();
}

std::vector<Harness::Request*> AllRequests(const Harness& h) {
    std::vector<Harness::Request*> all;
    for (const auto& request : h.scripted->Requests()) all.push_back(request.get());
    return all;
}

std::string Describe(const Harness::Request* r) {
    return r->kind == Kind::Browse    ? "browse " + r->type
           : r->kind == Kind::Resolve ? "resolve " + r->name
                                      : "lookup " + r->host;
}

// Every request of the old sweep closed exactly once, and none of them read again.
void ExpectClosedForGood(const std::vector<Harness::Request*>& old,
                         const std::vector<int>& processedBefore) {
    for (size_t i = 0; i < old.size(); ++i) {
        EXPECT_EQ(old[i]->closes, 1) << Describe(old[i]);
        EXPECT_EQ(old[i]->processed, processedBefore[i]) << Describe(old[i]) << " read again";
    }
}

std::vector<int> Processed(const std::vector<Harness::Request*>& requests) {
    std::vector<int> counts;
    for (const auto* r : requests) counts.push_back(r->processed);
    return counts;
}

TEST(BrowseAgain, MidSweepClosesEveryRequestAndTheNewSweepStartsAlone) {
    Harness h;
    SweepUnderWay(h);
    ASSERT_EQ(h.Tree(),
              "_http._tcp\n_ipp._tcp\n  Printer\n    Host name: printer.local.\n"
              "    Host port: 631\n    Network interface: lab1\n");
    // A reply waits, unread, on an open request of the old sweep.
    h.scripted->QueueBrowse(h.Browse("_http._tcp"), kAdd, 1, 0, "Web", "_http._tcp.");
    const auto old = AllRequests(h);
    ASSERT_EQ(old.size(), 5u) << "enumeration, two browses, a resolve, a lookup";
    const auto processed = Processed(old);
    const int repaints = h.Repaints();

    h.Engine().BrowseAgain();

    ExpectClosedForGood(old, processed);
    EXPECT_EQ(h.Tree(), "");
    EXPECT_EQ(h.Status(), kBrowsing);
    EXPECT_TRUE(h.Polling());
    ASSERT_NE(h.Enumeration(), old[0]);
    EXPECT_EQ(h.Engine().RequestSockets().size(), 1u) << "the new enumeration alone";
    EXPECT_TRUE(h.Engine().RequestItems().empty());
    EXPECT_TRUE(h.Engine().SeenTypes().empty());

    // The old lookup answers late; the new sweep meets the printer again, its type included.
    h.scripted->QueueAddress(h.Lookup("printer.local."), kAdd, 0, "10.0.0.9");
    AnswerPrinter(h);
    ExpectClosedForGood(old, processed);
    EXPECT_EQ(h.Tree(), kPrinterTree);
    EXPECT_EQ(h.Status(), "Done browsing");
    EXPECT_FALSE(h.Polling());
    EXPECT_TRUE(h.alerts.isEmpty());
    EXPECT_GT(h.Repaints(), repaints);
}

TEST(BrowseAgain, AfterDoneBrowsingTheNextSweepIsLikeTheFirst) {
    Harness h;
    h.Open();
    AnswerPrinter(h);
    ASSERT_EQ(h.Tree(), kPrinterTree);
    ASSERT_EQ(h.Status(), "Done browsing");
    const auto old = AllRequests(h);
    ASSERT_EQ(old.size(), 4u);
    for (const auto* r : old) EXPECT_EQ(r->closes, 0) << Describe(r) << ": a sweep closes nothing";
    const auto processed = Processed(old);

    for (int sweep = 2; sweep <= 3; ++sweep) {
        SCOPED_TRACE("sweep " + std::to_string(sweep));
        const auto before = AllRequests(h);
        h.Engine().BrowseAgain();
        EXPECT_EQ(h.Tree(), "");
        EXPECT_EQ(h.Status(), kBrowsing);
        EXPECT_TRUE(h.Polling());
        AnswerPrinter(h);
        EXPECT_EQ(h.Tree(), kPrinterTree);
        EXPECT_EQ(h.Status(), "Done browsing");
        for (const auto* r : before) EXPECT_EQ(r->closes, 1) << Describe(r);
    }
    ExpectClosedForGood(old, processed);
    EXPECT_EQ(h.scripted->Requests().size(), 12u);
    EXPECT_TRUE(h.alerts.isEmpty());
}

TEST(BrowseAgain, AStartThatFailsLooksAsTheFirstOneWould) {
    Harness h;
    h.Open();
    AnswerPrinter(h);
    h.scripted->SetOpenResult([](const auto&) { return kDNSServiceErr_ServiceNotRunning; });

    h.Engine().BrowseAgain();
    EXPECT_EQ(h.alerts, QStringList{"Error starting discovery: -65563"});
    EXPECT_EQ(h.Status(), "") << "not the old sweep's \"Done browsing\"";
    EXPECT_EQ(h.Tree(), "");
    EXPECT_FALSE(h.Polling());

    // Without a chooser (the harness installs none) the backend stays, and now it answers.
    h.scripted->SetOpenResult(nullptr);
    h.Engine().BrowseAgain();
    EXPECT_EQ(h.alerts.size(), 1);
    EXPECT_EQ(h.Status(), kBrowsing);
    EXPECT_TRUE(h.Polling());
}

TEST(BrowseAgain, AfterAFailedStartTheServiceIsChosenAgain) {
    Harness h;
    h.scripted->SetOpenResult([](const auto&) { return kDNSServiceErr_ServiceNotRunning; });
    h.Open();
    ASSERT_EQ(h.alerts, QStringList{"Error starting discovery: -65563"});
    int choices = 0;
    dnssd::InstallChooser([&]() -> std::unique_ptr<dnssd::Backend> {
        ++choices;
        auto backend = std::make_unique<dnssd::ScriptedBackend>();
        h.scripted = backend.get();
        return backend;
    });

    h.Engine().BrowseAgain();
    EXPECT_EQ(choices, 1);
    EXPECT_EQ(dnssd::CurrentBackend(), h.scripted);
    ASSERT_NE(h.Enumeration(), nullptr) << "the enumeration opened through the new choice";
    EXPECT_EQ(h.Status(), kBrowsing);
    AnswerPrinter(h);
    EXPECT_EQ(h.Tree(), kPrinterTree);

    // A start that worked stands: browsing again, mid-sweep or after it, keeps the choice.
    h.Engine().BrowseAgain();
    h.Engine().BrowseAgain();
    EXPECT_EQ(choices, 1);
    EXPECT_EQ(h.alerts.size(), 1);
}

// A callback's alert runs a nested loop; browsing again from there waits until the library has
// returned from the callback, whose request it closes.
TEST(BrowseAgain, AskedForUnderACallbacksAlertItWaitsForTheCallbackToReturn) {
    Harness h;
    h.scripted->SetOpenResult([](const Harness::Request& r) {
        return r.type == "_bad._tcp" ? kDNSServiceErr_BadParam : kDNSServiceErr_NoError;
    });
    h.Open();
    Harness::Request* enumeration = h.Enumeration();
    int closesWhileAlertOpen = -1;
    h.whileAlertOpen = [&](const QString&) {
        h.Engine().BrowseAgain();
        closesWhileAlertOpen = enumeration->closes;
    };
    h.scripted->QueueBrowse(enumeration, kAdd | kMore, 1, 0, "_bad", "_tcp.local.");
    h.scripted->QueueBrowse(enumeration, kAdd, 1, 0, "_ipp", "_tcp.local.");
    h.Tick();
    h.whileAlertOpen = nullptr;

    EXPECT_EQ(h.alerts, QStringList{"Error trying to browse service type: _bad._tcp"});
    EXPECT_EQ(closesWhileAlertOpen, 0) << "closed under its own running callback";
    EXPECT_EQ(h.scripted->ReentryCount(), 0);
    for (const auto* r : AllRequests(h)) {
        EXPECT_EQ(r->closes, r == h.Enumeration() ? 0 : 1) << Describe(r);
    }
    EXPECT_NE(h.Enumeration(), enumeration);
    EXPECT_EQ(h.Tree(), "");
    EXPECT_EQ(h.Status(), kBrowsing);
    AnswerPrinter(h);
    EXPECT_EQ(h.Tree(), kPrinterTree);
}

// The record of the last sweep that was done stays whole for the next sweep to be compared with;
// a sweep cut short, also from under a callback's alert, is no measure and leaves it as it was.
TEST(BrowseAgain, TheLastSweepDoneIsKeptForTheNextToCompareWith) {
    Harness h;
    h.scripted->SetOpenResult([](const Harness::Request& r) {
        return r.type == "_bad._tcp" ? kDNSServiceErr_BadParam : kDNSServiceErr_NoError;
    });
    h.Open();
    EXPECT_EQ(h.Engine().PreviousSweep(), nullptr);
    AnswerPrinter(h);
    const auto first = h.Engine().SharedRecord();
    ASSERT_TRUE(first->done);

    h.Engine().BrowseAgain();
    EXPECT_EQ(h.Engine().PreviousSweep(), first);
    EXPECT_NE(h.Engine().SharedRecord(), first);
    EXPECT_TRUE(h.Engine().Record().types.empty());
    ASSERT_EQ(first->types.size(), 1u) << "kept as it was";
    EXPECT_EQ(first->types[0].instances[0].resolved[0].addresses.size(), 1u);

    h.whileAlertOpen = [&](const QString&) { h.Engine().BrowseAgain(); };
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 1, 0, "_bad", "_tcp.local.");
    h.Tick();
    h.whileAlertOpen = nullptr;
    ASSERT_EQ(h.alerts.size(), 1);
    EXPECT_EQ(h.Engine().PreviousSweep(), first);

    AnswerPrinter(h);
    const auto third = h.Engine().SharedRecord();
    h.Engine().BrowseAgain();
    EXPECT_EQ(h.Engine().PreviousSweep(), third);
}

TEST(BrowseAgain, F5InTheDialogBrowsesAgain) {
    testing_support::Harness h;
    testing_support::Harness::Request* first = nullptr;
    WhenDialogIsUp(h, [&] {
        first = h.Enumeration();
        h.scripted->QueueBrowse(first, kAdd, 1, 0, "_ipp", "_tcp.local.");
        h.Settle();
        ASSERT_EQ(h.Tree(), "_ipp._tcp\n");
        QWidget* tree = h.dlg->GetDlgItem(CDromletDlg::IDC_TREE);
        tree->setFocus();
        QTest::keyClick(tree->window()->windowHandle(), Qt::Key_F5);
    });
    h.dlg->DoModal();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->closes, 1);
    EXPECT_NE(h.Enumeration(), first);
    EXPECT_EQ(h.Tree(), "");
}

}  // namespace
