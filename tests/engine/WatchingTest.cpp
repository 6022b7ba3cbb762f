// SPDX-License-Identifier: MIT
// Watching: the first sweep runs as ever over one shared connection, and from "Done browsing" on
// the network is followed: services that come, go, change and come back, types that appear, a
// DNS-SD service that goes away, and browsing again or stopping while watched.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "discovery/SweepJson.h"
#include "tests/support/DialogHarness.h"
#include "tests/support/ScriptedNetwork.h"

using namespace Qt::StringLiterals;
using testing_support::EngineHarness;
using testing_support::Row;
using testing_support::ScriptedNetwork;
using testing_support::ScriptedService;
using Kind = discovery::SweepEvent::Kind;

namespace {

// Tests watching mode, in which the engine keeps following the network after the first sweep ends.
// The Watched fixture asks the engine to watch, opens it and sweeps the small office network from
// Office() to done. ScriptedNetwork's Publish, Withdraw and Update then change that network, and
// Follow or Answer with Tick let the engine handle the changes. The tests check the events given
// to the view, the marks on rows (collected by Marks), the status text, how often connections and
// requests are closed, and what the record and its JSON keep. Service finds an instance row by its
// name.
std::vector<ScriptedService> Office() {
    return {
        {"_ipp._tcp", "Lab Printer", "printer.local.", 631, {"note=a"}, {"10.0.0.1"}},
        {"_http._tcp", "Printer Setup", "printer.local.", 80, {"path=/setup"}, {"10.0.0.1"}},
        {"_http._tcp", "NAS", "nas.local.", 8080, {}, {"10.0.0.2"}},
    };
}

// The rows with the marks they carry as their own.
QString Marks(const Row& parent, int depth = 0) {
    // Walks the tree depth first and writes each row's text indented two spaces per level, adding
    // CopiedMark's text only for rows whose own mark is not None.
    QString out;
    for (int i = 0; i < parent->childCount(); ++i) {
        const Row row = parent->child(i);
        out += QString(depth * 2, u' ') + row->text(0);
        if (row->Mark() != discovery::Mark::None) out += discovery::CopiedMark(row->Mark());
        out += u'\n';
        out += Marks(row, depth + 1);
    }
    return out;
}

Row Service(const EngineHarness& h, const QString& name) {
    // Only instance rows match, since their grandparent is the root; when no row matches, an empty
    // Row is returned, which the tests treat as false.
    for (const Row& row : testing_support::AllRows(h.Root()))
        if (row->text(0) == name && row->parent()->parent() == h.Root()) return row;
    return {};
}

// A watched office, done.
struct Watched {
    // h is declared before network, so the harness already exists when the constructor body runs
    // the sweep.
    EngineHarness h;
    ScriptedNetwork network{Office()};

    Watched() {
        // Watching is asked for before Open, so the sweep that SweepToDone runs is the one that
        // turns into watching.
        h.Engine().AskToWatch(true);
        h.Open();
        network.SweepToDone(h);
    }
};

TEST(Watching, TheFirstSweepReadsAsAnyOtherOverOneDescriptorAndPollingGoesOn) {
    // An unwatched sweep of the same network gives the tree and the JSON size that the watched
    // sweep must match.
    EngineHarness plain;
    plain.Open();
    ScriptedNetwork(Office()).SweepToDone(plain);

    Watched w;
    EXPECT_TRUE(w.h.Engine().Watching());
    EXPECT_EQ(w.h.Tree(), plain.Tree());
    EXPECT_EQ(discovery::SweepToJson(w.h.Engine().Record()).size(),
              discovery::SweepToJson(plain.Engine().Record()).size());
    EXPECT_TRUE(w.h.Polling());
    // Every request is one of the connection's: one descriptor however big the network.
    ASSERT_EQ(w.h.scripted->Connections().size(), 1u);
    for (const auto& request : w.h.scripted->Requests()) EXPECT_NE(request->connection, nullptr);

    // One tick after done sets the status: the start time as HH:MM:SS and all three counts at
    // zero, with no events yet.
    w.h.Tick();
    EXPECT_TRUE(
        QRegularExpression(u"^Watching since \\d\\d:\\d\\d:\\d\\d: 0 new, 0 gone, 0 changed$"_s)
            .match(w.h.Status())
            .hasMatch())
        << w.h.Status().toStdString();
    EXPECT_TRUE(w.h.view.events.empty());
}

TEST(Watching, AGoodbyeKeepsTheServiceMarkedGoneWithItsLastDetails) {
    Watched w;
    w.network.Withdraw(w.h, "NAS");
    w.network.Follow(w.h);

    ASSERT_EQ(w.h.view.events.size(), 1u);
    const discovery::SweepEvent& gone = w.h.view.events[0];
    EXPECT_EQ(gone.kind, Kind::Gone);
    EXPECT_EQ(gone.type, "_http._tcp");
    EXPECT_EQ(gone.service.name, "NAS");
    ASSERT_EQ(gone.service.resolved.size(), 1u);
    EXPECT_EQ(gone.service.resolved[0].port, 8080);
    // The parent is the _http._tcp row: NAS keeps its host, address, port and interface rows under
    // a gone mark, and Printer Setup carries no mark.
    EXPECT_EQ(Marks(Service(w.h, u"NAS"_s)->parent()),
              u"NAS\t[gone]\n"
              u"  Host name: nas.local.\n"
              u"    10.0.0.2\n"
              u"  Host port: 8080\n"
              u"  Network interface: lab1\n"
              u"Printer Setup\n"
              u"  Host name: printer.local.\n"
              u"    10.0.0.1\n"
              u"  Host port: 80\n"
              u"  Network interface: lab1\n"
              u"  path=/setup\n"_s);
    EXPECT_TRUE(w.h.Status().endsWith(u": 0 new, 1 gone, 0 changed"_s))
        << w.h.Status().toStdString();
    // Its requests are closed; it is no longer on the network a saved sweep describes.
    for (const auto& request : w.h.scripted->Requests())
        if (request->name == "NAS" || request->host == "nas.local.") {
            EXPECT_EQ(request->closes, 1);
        }
    // The record written out no longer names NAS, even though the tree still shows it as gone.
    EXPECT_FALSE(discovery::SweepToJson(w.h.Engine().Record()).contains("\"NAS\""));
    const QString tip = Service(w.h, u"NAS"_s).Index().data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.startsWith(u"gone; first seen "_s)) << tip.toStdString();
    EXPECT_TRUE(tip.contains(u"; gone "_s)) << tip.toStdString();
}

TEST(Watching, AServiceThatComesIsNewsOnceResolvedAndLookedUpAndSoIsItsType) {
    Watched w;
    // Camera joins an existing type while Door brings a new type, so the type row also becomes
    // news.
    w.network.Publish(w.h,
                      {"_http._tcp", "Camera", "cam.local.", 80, {"path=/live"}, {"10.0.0.3"}});
    w.network.Publish(w.h, {"_rtsp._tcp", "Door", "door.local.", 554, {}, {"10.0.0.4"}});
    w.network.Follow(w.h);

    // An event is only raised once the service is both resolved and looked up, so each of the two
    // events already has one answer with one address.
    ASSERT_EQ(w.h.view.events.size(), 2u);
    for (const auto& event : w.h.view.events) {
        EXPECT_EQ(event.kind, Kind::New);
        ASSERT_EQ(event.service.resolved.size(), 1u) << event.service.name;
        EXPECT_EQ(event.service.resolved[0].addresses.size(), 1u) << event.service.name;
    }
    // Only lines with a mark are kept: the new type row and its instance are marked, and the
    // existing _http._tcp row is not.
    EXPECT_EQ(Marks(w.h.Root()).split(u'\n').filter(u"\t["_s),
              QStringList({u"  Camera\t[new]"_s, u"_rtsp._tcp\t[new]"_s, u"  Door\t[new]"_s}));
    EXPECT_TRUE(Marks(w.h.Root())
                    .contains(u"  Camera\t[new]\n"
                              u"    Host name: cam.local.\n"
                              u"      10.0.0.3\n"
                              u"    Host port: 80\n"_s));
    EXPECT_TRUE(w.h.Status().endsWith(u": 2 new, 0 gone, 0 changed"_s));
}

TEST(Watching, NewDetailsMarkTheServiceAndEachRowThatDiffersAndSayWhatItWas) {
    Watched w;
    // The same service as in Office(), with port, TXT and addresses changed but the host kept, so
    // only those three fields count as changes.
    ScriptedService printer = Office()[0];
    printer.port = 8631;
    printer.txt = {"note=b"};
    printer.addresses = {"10.0.0.1", "10.0.0.9"};
    w.network.Update(w.h, printer);
    w.network.Follow(w.h);

    // The resolve's new answer, then the lookup's, and the host's other service's.
    ASSERT_EQ(w.h.view.events.size(), 3u);
    const discovery::SweepEvent& details = w.h.view.events[0];
    EXPECT_EQ(details.kind, Kind::Changed);
    // The resolve's event carries port and TXT; the new address arrives later, in the lookup's own
    // event.
    EXPECT_TRUE(details.changes.port && details.changes.txt);
    EXPECT_FALSE(details.changes.host || details.changes.addresses);
    ASSERT_TRUE(details.before);
    EXPECT_EQ(details.before->resolved[0].port, 631);
    EXPECT_EQ(details.service.resolved[0].port, 8631);
    EXPECT_TRUE(w.h.view.events[1].changes.addresses);
    // The third event belongs to Printer Setup, the other service on printer.local., whose
    // addresses changed with the lookup.
    EXPECT_EQ(w.h.view.events[2].service.name, "Printer Setup");
    EXPECT_EQ(Marks(Service(w.h, u"Lab Printer"_s)->parent()),
              u"Lab Printer\t[changed]\n"
              u"  Host name: printer.local.\n"
              u"    10.0.0.1\n"
              u"    10.0.0.9\t[changed]\n"
              u"  Host port: 8631\t[changed]\n"
              u"  Network interface: lab1\n"
              u"  note=b\t[changed]\n"_s);
    // Each of the three events counts as one change in the status.
    EXPECT_TRUE(w.h.Status().endsWith(u": 0 new, 0 gone, 3 changed"_s));

    // An address that goes, and another host whose addresses are looked up anew.
    printer.addresses = {"10.0.0.1"};
    w.network.Update(w.h, printer);
    w.network.Follow(w.h);
    printer.host = "printer-2.local.";
    printer.addresses = {"10.0.0.7"};
    w.network.Update(w.h, printer);
    w.network.Follow(w.h);
    ASSERT_EQ(w.h.view.events.size(), 6u);
    EXPECT_TRUE(w.h.view.events[5].changes.host);
    // With a new host the lookup starts over, so the host row and its only address both carry a
    // change mark.
    EXPECT_TRUE(Marks(Service(w.h, u"Lab Printer"_s)->parent())
                    .startsWith(u"Lab Printer\t[changed]\n"
                                u"  Host name: printer-2.local.\t[changed]\n"
                                u"    10.0.0.7\t[changed]\n"_s));
}

// A service that went and then came back is shown as one row again, with no gone mark, and its
// return is a New event.
TEST(Watching, AServiceThatComesBackIsOneRowAgainAndNews) {
    Watched w;
    w.network.Withdraw(w.h, "NAS");
    w.network.Follow(w.h);
    w.network.Publish(w.h, Office()[2]);
    w.network.Follow(w.h);

    ASSERT_EQ(w.h.view.events.size(), 2u);
    EXPECT_EQ(w.h.view.events[1].kind, Kind::New);
    EXPECT_EQ(Marks(w.h.Root()).count(u"NAS"_s), 1);
    EXPECT_EQ(Service(w.h, u"NAS"_s)->Mark(), discovery::Mark::None);
    // The three children are the host name (with its address beneath it), the port and the
    // interface; NAS has no TXT entries.
    EXPECT_EQ(Service(w.h, u"NAS"_s)->childCount(), 3);
}

// Forty services, each of a new type, arrive at once; however much is waiting, each tick may
// handle at most kMaxDispatchesPerTick replies.
TEST(Watching, EveryTickStaysWithinItsDispatchesHoweverMuchChangesAtOnce) {
    Watched w;
    for (int i = 0; i < 40; ++i)
        w.network.Publish(w.h, {"_t" + std::to_string(i) + "._tcp",
                                "S" + std::to_string(i),
                                "s.local.",
                                1,
                                {},
                                {"10.0.1.1"}});
    int longest = 0;
    for (int round = 0; round < 40; ++round) {
        w.network.Answer(w.h);
        // processed counts the replies the connection has handled, so the difference across one
        // Tick is what that tick handled.
        const int before = w.h.scripted->Connections()[0]->processed;
        w.h.Tick();
        longest = std::max(longest, w.h.scripted->Connections()[0]->processed - before);
    }
    EXPECT_LE(longest, CDiscoveryEngine::kMaxDispatchesPerTick);
    // Spreading the replies over several ticks still yields one event for each of the forty
    // services.
    EXPECT_EQ(w.h.view.events.size(), 40u);
}

TEST(Watching, AServiceThatGoesAwayIsAskedAgainAndTheNetworkSweptAnew) {
    Watched w;
    // Once the service is lost, one tick is enough to end watching, set the status and close the
    // connection once.
    w.h.scripted->LoseService();
    w.h.Tick();
    EXPECT_TRUE(w.h.Status().startsWith(u"scripted stopped answering at "_s))
        << w.h.Status().toStdString();
    EXPECT_FALSE(w.h.Engine().Watching());
    EXPECT_EQ(w.h.scripted->Connections()[0]->closes, 1);
    // Not answering yet: asked every 2 s, and nothing is shown meanwhile.
    for (int i = 0; i < 10; ++i) w.h.Tick();
    // While the service is still down, the ten ticks raise no alert and open no second connection.
    EXPECT_TRUE(w.h.alerts.isEmpty());
    EXPECT_EQ(w.h.scripted->Connections().size(), 1u);

    // NAS goes while the service is down, so only the new sweep can notice that it is missing.
    w.network.Withdraw(w.h, "NAS");
    w.h.scripted->RestoreService();
    // Up to eight ticks are given for the engine to connect again and watch once more.
    for (int i = 0; i < 8 && !w.h.Engine().Watching(); ++i) w.h.Tick();
    ASSERT_TRUE(w.h.Engine().Watching());
    w.network.SweepToDone(w.h);
    // Compared with the state last watched.
    EXPECT_TRUE(Marks(w.h.Root()).contains(u"NAS\t[gone]"_s));
}

// BrowseAgain while watching opens a second connection after closing the first, and the new sweep
// is compared with the last watched state.
TEST(Watching, StoppingKeepsTheRowsAndBrowsingAgainWatchesOn) {
    Watched w;
    w.network.Withdraw(w.h, "NAS");
    w.network.Follow(w.h);
    w.h.Engine().BrowseAgain();
    w.network.SweepToDone(w.h);
    EXPECT_TRUE(w.h.Engine().Watching());
    // Against the last state watched the service went before this sweep: it is not "gone" again.
    EXPECT_FALSE(Marks(w.h.Root()).contains(u"NAS"_s));
    EXPECT_EQ(w.h.scripted->Connections().size(), 2u);
    EXPECT_EQ(w.h.scripted->Connections()[0]->closes, 1);

    const QString tree = w.h.Tree();
    // Stopping ends polling and closes the second connection, but leaves the tree as it was and
    // sets the "Watched from ... to ..." status.
    w.h.Engine().StopWatching();
    EXPECT_FALSE(w.h.Polling());
    EXPECT_EQ(w.h.scripted->Connections()[1]->closes, 1);
    EXPECT_EQ(w.h.Tree(), tree);
    EXPECT_TRUE(
        QRegularExpression(
            u"^Watched from \\d\\d:\\d\\d:\\d\\d to \\d\\d:\\d\\d:\\d\\d: 0 new, 0 gone, 0 changed$"_s)
            .match(w.h.Status())
            .hasMatch())
        << w.h.Status().toStdString();
}

// A new sweep keeps each service's first-seen time and last-changed time from the watched state;
// services that never changed keep no changed time.
TEST(Watching, SweptAnewAServiceThatWasThereKeepsWhenItWasFirstSeenAndLastChanged) {
    Watched w;
    ScriptedService printer = Office()[0];
    printer.port = 8631;
    w.network.Update(w.h, printer);
    w.network.Follow(w.h);
    // Returns an empty Seen when no instance has the name, so the ASSERT below also catches a
    // missing service.
    const auto seen = [&w](const std::string& name) {
        for (const auto& type : w.h.Engine().Record().types)
            for (const auto& instance : type.instances)
                if (instance.name == name) return instance.seen;
        return discovery::Instance::Seen{};
    };
    const auto printerSeen = seen("Lab Printer");
    const auto nasSeen = seen("NAS");
    ASSERT_TRUE(printerSeen.first && printerSeen.changed && nasSeen.first);
    // The 20 ms pause makes the new sweep's times later, so equal times show that the old ones
    // were kept.
    QTest::qSleep(20);

    // As when the DNS-SD service came back, or the user pressed F5.
    w.h.Engine().BrowseAgain();
    w.network.SweepToDone(w.h);
    ASSERT_TRUE(w.h.Engine().Watching());
    EXPECT_EQ(seen("Lab Printer").first, printerSeen.first);
    EXPECT_EQ(seen("Lab Printer").changed, printerSeen.changed);
    EXPECT_EQ(seen("NAS").first, nasSeen.first);
    EXPECT_FALSE(seen("NAS").changed);
    const QString tip = Service(w.h, u"Lab Printer"_s).Index().data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(
        tip.contains(u"first seen "_s + printerSeen.first->toLocalTime().toString(u"HH:mm:ss"_s)))
        << tip.toStdString();
}

// When the scripted service refuses shared connections, the sweep still finishes but watching is
// declined, and the status says why.
TEST(Watching, AServiceThatCannotShareAConnectionSweepsAndSaysItDoesNotWatch) {
    EngineHarness h;
    h.scripted->RefuseConnections();
    h.Engine().AskToWatch(true);
    h.Open();
    ScriptedNetwork network(Office());
    network.SweepToDone(h);
    EXPECT_FALSE(h.Engine().Watching());
    EXPECT_FALSE(h.Polling());
    EXPECT_EQ(h.Status(), u"Done browsing. Not watching: scripted cannot keep requests open"_s);
}

}  // namespace

// A network that keeps changing: the services that went stay in view, the latest thousand of
// them; the one that went first is then forgotten, and a service that comes takes its place in
// the record, which grows no more.
TEST(Watching, PastTheLatestThousandServicesThatWentTheFirstToGoIsForgotten) {
    // With kept + 1 services of their own plus NAS, withdrawing all of them except NAS goes one
    // past the limit, so exactly one is forgotten.
    constexpr size_t kept = CDiscoveryEngine::kGoneServicesKept;
    std::vector<ScriptedService> busy;
    auto named = [](size_t i) {
        // Adding 10000 gives names from S10000 on, so the first one withdrawn is S10000.
        const std::string n = std::to_string(10000 + i);
        return ScriptedService{"_http._tcp", "S" + n, "h" + n + ".local.", 80, {}, {"10.0.0.9"}};
    };
    for (size_t i = 0; i <= kept; ++i) busy.push_back(named(i));
    busy.push_back(Office()[2]);
    EngineHarness h;
    h.Engine().AskToWatch(true);
    h.Open();
    ScriptedNetwork network(busy);
    network.SweepToDone(h);
    const auto& instances = h.Engine().Record().types[0].instances;
    // The record holds kept + 1 generated services plus NAS.
    ASSERT_EQ(instances.size(), kept + 2);

    for (size_t i = 0; i <= kept; ++i) network.Withdraw(h, busy[i].name);
    network.Follow(h);
    EXPECT_EQ(h.view.events.size(), kept + 1) << "each goodbye is news";
    EXPECT_FALSE(Service(h, u"S10000"_s)) << "the first to go is forgotten";
    ASSERT_TRUE(Service(h, u"S10001"_s));
    EXPECT_EQ(Service(h, u"S10001"_s)->Mark(), discovery::Mark::Gone);
    EXPECT_EQ(Service(h, u"S10001"_s)->childCount(), 3) << "with its last details";
    // The type row still shows the kept gone services plus NAS, which is kept + 1 rows.
    EXPECT_EQ(h.Root()->child(0)->childCount(), int(kept) + 1);

    network.Publish(h, {"_http._tcp", "Camera", "cam.local.", 80, {}, {"10.0.0.3"}});
    network.Follow(h);
    // Camera takes the place of the forgotten service, so the record stays at kept + 2 instances.
    EXPECT_EQ(instances.size(), kept + 2) << "the forgotten one's place is taken";
    ASSERT_TRUE(Service(h, u"Camera"_s));
    EXPECT_EQ(Service(h, u"Camera"_s)->Mark(), discovery::Mark::New);
    EXPECT_EQ(Service(h, u"Camera"_s)->childCount(), 3);
    // The gone count covers every goodbye, the forgotten one too: kept + 1, which is 1001 when
    // kept is a thousand.
    EXPECT_TRUE(h.Status().endsWith(u": 1 new, 1001 gone, 0 changed"_s))
        << h.Status().toStdString();
    const QByteArray json = discovery::SweepToJson(h.Engine().Record());
    EXPECT_TRUE(json.contains("\"Camera\""));
    EXPECT_FALSE(json.contains("S10000"));
}
