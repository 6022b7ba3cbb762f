// SPDX-License-Identifier: MIT
// Keep watching in the window, through the DNS-SD service the program chooses (avahi-daemon, or
// the built-in stack in a lab whose daemon is stopped), while the lab's responder changes the
// network: a goodbye, a new service of a new type and of a known one, a TXT record and a port
// changed, Check now on a present service and on one unplugged without goodbyes, and (through
// the daemon) avahi-daemon restarting. The rows, the status line and the journal follow.
// Runs in a lab of its own on fixtures/small.json, one scenario after another.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

#include "discovery/Journal.h"
#include "platform/Settings.h"
#include "tests/e2e/LabDialog.h"

using namespace Qt::StringLiterals;
using testing_support::FindRow;
using testing_support::Harness;
using testing_support::MarkedOutline;
using testing_support::Row;
using namespace lab_dialog;

namespace {

// Waits with the real poll timer, as the program runs, until `ready` holds; false when it did
// not within `ms`.
bool WaitFor(const std::function<bool()>& ready, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > ms) return false;
        QTest::qWait(50);
    }
    return true;
}

// The lab's script: a command on the lab, a command to the running responder.
class Lab {
public:
    Lab() {
        const char* script = std::getenv("DROMLET_LAB_SCRIPT");
        if (script) m_script = script;
    }
    bool Known() const { return !m_script.empty(); }
    // The window goes on ticking meanwhile, as it would while the network changes.
    bool Run(const std::string& args) const {
        const std::string command = m_script + " " + args;
        auto done =
            std::async(std::launch::async, [command] { return std::system(command.c_str()) == 0; });
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QTest::qWait(20);
        return done.get();
    }
    // `json` holds no single quote.
    bool Responder(const std::string& json) const { return Run("responder '" + json + "'"); }

private:
    std::string m_script;
};

QString Service(const Harness& h, const QString& name) {
    return WithAddressesSorted(MarkedOutline(FindRow(h.Root(), name)));
}

QString ToolTip(const Harness& h, const QString& name) {
    return FindRow(h.Root(), name).Index().data(Qt::ToolTipRole).toString();
}

QString WatchCounts(const Harness& h) {
    const QString status = h.Status();
    return status.startsWith(u"Watching since "_s) ? status.mid(status.indexOf(u": "_s) + 2)
                                                   : QString();
}

// Check now on `name`'s row; the status line it ends with.
QString CheckNow(Harness& h, const QString& name) {
    const Row row = FindRow(h.Root(), name);
    if (!row) return u"no row "_s + name;
    h.SetStatus({});
    h.dlg->CheckNow(row.Index());
    const QString prefix = name + u" "_s;
    WaitFor(
        [&] {
            return h.Status().startsWith(prefix + u"answered at "_s) ||
                   h.Status().startsWith(prefix + u"is not answering"_s);
        },
        4000);
    return h.Status();
}

TEST(WatchingOnLab, TheWindowFollowsTheNetworkAsItChanges) {
    const Lab lab;
    ASSERT_TRUE(lab.Known()) << "DROMLET_LAB_SCRIPT must name tests/lab/lab.sh";
    const bool daemon = ExpectedBackend() == "avahi-daemon";
    platform::AppSettings()->setValue(u"Browse/watch"_s, true);
    Harness h(RealBackend());
    // A DNS-SD service that goes away is replaced as the program replaces it.
    dnssd::InstallChooser([] { return dnssd::ChooseBackend(); });
    h.UseOsInterfaceTable();
    QElapsedTimer clock;
    clock.start();
    h.Open();
    ASSERT_TRUE(WaitFor([&] { return !h.Status().isEmpty() && h.Engine().Record().done; }, 30000))
        << h.Status().toStdString();
    ASSERT_EQ(WithAddressesSorted(h.Tree()), SmallNetworkTree());
    ASSERT_TRUE(h.Engine().Watching());
    ASSERT_TRUE(WaitFor([&] { return WatchCounts(h) == u"0 new, 0 gone, 0 changed"_s; }, 2000))
        << h.Status().toStdString();
    std::printf("first sweep through %s: %lld ms\n", ExpectedBackend().c_str(),
                static_cast<long long>(clock.elapsed()));

    // A goodbye: the service stays under its type, marked gone, with its last details.
    clock.restart();
    ASSERT_TRUE(lab.Responder(R"({"op":"remove","name":"Printer Setup","type":"_http._tcp"})"));
    EXPECT_TRUE(WaitFor([&] { return WatchCounts(h) == u"0 new, 1 gone, 0 changed"_s; }, 5000))
        << h.Status().toStdString();
    EXPECT_EQ(Service(h, u"Printer Setup"_s), QString::fromUtf8(R"(Host name: printer-1.local.
  169.254.10.11
  169.254.10.12
Host port: 80
Network interface: veth-c
path=/setup
)"));
    EXPECT_EQ(FindRow(h.Root(), u"Printer Setup"_s).Mark(), discovery::Mark::Gone);
    EXPECT_TRUE(
        QRegularExpression(u"^gone; first seen \\d\\d:\\d\\d:\\d\\d; gone \\d\\d:\\d\\d:\\d\\d$"_s)
            .match(ToolTip(h, u"Printer Setup"_s))
            .hasMatch())
        << ToolTip(h, u"Printer Setup"_s).toStdString();
    std::printf("goodbye: %lld ms\n", static_cast<long long>(clock.elapsed()));

    // A new service of a known type, and one of a type not seen before, with their details.
    clock.restart();
    ASSERT_TRUE(lab.Responder(
        R"({"op":"add","services":[)"
        R"({"name":"Wiki","type":"_http._tcp","host":"nas-2","port":8081,"txt":["path=/wiki"]},)"
        R"({"name":"Backups","type":"_smb._tcp","host":"nas-2","port":445,"txt":[]}]})"));
    EXPECT_TRUE(WaitFor([&] { return WatchCounts(h) == u"2 new, 1 gone, 0 changed"_s; }, 6000))
        << h.Status().toStdString();
    const Row smb = FindRow(h.Root(), u"_smb._tcp"_s);
    ASSERT_TRUE(smb) << h.Tree().toStdString();
    EXPECT_EQ(smb.Mark(), discovery::Mark::New);
    EXPECT_TRUE(ToolTip(h, u"Backups"_s).startsWith(u"new since the earlier sweep; first seen "_s))
        << ToolTip(h, u"Backups"_s).toStdString();
    EXPECT_EQ(
        WithAddressesSorted(MarkedOutline(smb)).remove(QRegularExpression(u"\tfirst seen .*"_s)),
        QString::fromUtf8(R"(Backups	[new]
  Host name: nas-2.local.
    169.254.10.21
  Host port: 445
  Network interface: veth-c
)"));
    EXPECT_EQ(FindRow(h.Root(), u"Wiki"_s).Mark(), discovery::Mark::New);
    EXPECT_EQ(Service(h, u"Wiki"_s), QString::fromUtf8(R"(Host name: nas-2.local.
  169.254.10.21
Host port: 8081
Network interface: veth-c
path=/wiki
)"));
    std::printf("new service and type: %lld ms\n", static_cast<long long>(clock.elapsed()));

    // A TXT record and a port changed: the service and the detail that differs are marked.
    clock.restart();
    ASSERT_TRUE(lab.Responder(
        R"({"op":"update","name":"Lab Printer","type":"_ipp._tcp","txt":)"
        R"(["txtvers=1","rp=printers/lab","note=alpha","adminurl=http://x/","ty=Lab Printer"]})"));
    ASSERT_TRUE(
        lab.Responder(R"({"op":"update","name":"Café Web","type":"_http._tcp","port":8090})"));
    EXPECT_TRUE(WaitFor([&] { return WatchCounts(h) == u"2 new, 1 gone, 2 changed"_s; }, 6000))
        << h.Status().toStdString();
    EXPECT_EQ(FindRow(h.Root(), u"Lab Printer"_s).Mark(), discovery::Mark::Changed);
    EXPECT_EQ(Service(h, u"Lab Printer"_s), QString::fromUtf8(R"(Host name: printer-1.local.
  169.254.10.11
  169.254.10.12
Host port: 631
Network interface: veth-c
txtvers=1
rp=printers/lab
note=alpha	[changed]
adminurl=http://x/
ty=Lab Printer
)"));
    EXPECT_TRUE(ToolTip(h, u"Lab Printer"_s).contains(u"; last changed "_s))
        << ToolTip(h, u"Lab Printer"_s).toStdString();
    EXPECT_EQ(FindRow(h.Root(), u"Café Web"_s).Mark(), discovery::Mark::Changed);
    EXPECT_EQ(Service(h, u"Café Web"_s), QString::fromUtf8(R"(Host name: nas-2.local.
  169.254.10.21
Host port: 8090	[changed]
Network interface: veth-c
path=/
lang=fr
)"));
    std::printf("TXT and port changed: %lld ms\n", static_cast<long long>(clock.elapsed()));

    // The journal has each event once, in the order they came.
    const QStringList journal =
        discovery::JournalText(h.dlg->m_journal.Journal()).split(u'\n', Qt::SkipEmptyParts);
    const QString time = uR"(\d\d:\d\d:\d\d\.\d\d\d)"_s;
    const QStringList expected{
        time + uR"(\tgone\t_http\._tcp\tPrinter Setup\tveth-c)"_s,
        time + uR"(\tnew\t_(http\._tcp\tWiki|smb\._tcp\tBackups)\tveth-c)"_s,
        time + uR"(\tnew\t_(http\._tcp\tWiki|smb\._tcp\tBackups)\tveth-c)"_s,
        time + uR"(\tchanged\t_ipp\._tcp\tLab Printer\tveth-c\tTXT \+note=alpha, -note=zeta)"_s,
        time + u"\\tchanged\\t_http\\._tcp\\tCafé Web\\tveth-c\\tport 8080 \u2192 8090"_s,
    };
    std::printf("the journal:\n%s\n", qPrintable(journal.join(u'\n')));
    ASSERT_EQ(journal.size(), expected.size()) << journal.join(u'\n').toStdString();
    for (qsizetype i = 0; i < journal.size(); ++i) {
        EXPECT_TRUE(QRegularExpression(u'^' + expected[i] + u'$').match(journal[i]).hasMatch())
            << journal[i].toStdString();
    }
    EXPECT_NE(journal[1], journal[2]);

    // Check now on a service that is there: its host answers.
    clock.restart();
    EXPECT_TRUE(CheckNow(h, u"nas-2"_s).startsWith(u"nas-2 answered at "_s))
        << h.Status().toStdString();
    EXPECT_TRUE(ToolTip(h, u"nas-2"_s).contains(u"answered at "_s))
        << ToolTip(h, u"nas-2"_s).toStdString();
    std::printf("Check now, answered: %lld ms\n", static_cast<long long>(clock.elapsed()));

    if (daemon) {
        // avahi-daemon restarting: the window says it stopped answering, then browses anew
        // through whichever service answers and goes on watching.
        const auto times = [&h] {
            const QString tip = ToolTip(h, u"Lab Printer"_s);
            return tip.mid(tip.indexOf(u"first seen "_s));
        };
        const QString timesBefore = times();
        clock.restart();
        ASSERT_TRUE(lab.Run("stop-daemon"));
        EXPECT_TRUE(WaitFor([&] { return h.Status().contains(u"stopped answering at"_s); }, 3000))
            << h.Status().toStdString();
        EXPECT_TRUE(h.Status().startsWith(u"avahi-daemon stopped answering at "_s))
            << h.Status().toStdString();
        EXPECT_TRUE(h.Status().endsWith(u"; watching again once a DNS-SD service answers"_s));
        ASSERT_TRUE(lab.Run("start-daemon"));
        EXPECT_TRUE(WaitFor([&] { return !WatchCounts(h).isEmpty(); }, 20000))
            << h.Status().toStdString();
        EXPECT_TRUE(h.Engine().Watching());
        // Swept anew, it marks against what it watched last: nothing changed, nothing is news.
        EXPECT_EQ(h.dlg->m_journal.Journal().Events().size(), size_t(expected.size()));
        // A service that stayed keeps when it was first seen and last changed.
        EXPECT_TRUE(timesBefore.contains(u"; last changed "_s)) << timesBefore.toStdString();
        EXPECT_EQ(times(), timesBefore);
        std::printf("avahi-daemon restarted: watching again through %s after %lld ms\n",
                    h.Engine().Record().service.c_str(), static_cast<long long>(clock.elapsed()));
        // What goes now is news again, counted from the new sweep.
        ASSERT_TRUE(lab.Responder(R"({"op":"remove","name":"printer-1","type":"_ssh._tcp"})"));
        EXPECT_TRUE(WaitFor([&] { return WatchCounts(h) == u"0 new, 1 gone, 0 changed"_s; }, 5000))
            << h.Status().toStdString();
        EXPECT_EQ(FindRow(h.Root(), u"printer-1"_s).Mark(), discovery::Mark::Gone);
    }

    // Unplugged without goodbyes: the caches still list it, but its host does not answer.
    clock.restart();
    ASSERT_TRUE(lab.Run("stop-responder --silent"));
    QTest::qWait(500);
    EXPECT_TRUE(FindRow(h.Root(), u"Lab Printer"_s)) << h.Tree().toStdString();
    EXPECT_NE(FindRow(h.Root(), u"Lab Printer"_s).Mark(), discovery::Mark::Gone);
    EXPECT_TRUE(
        CheckNow(h, u"Lab Printer"_s).startsWith(u"Lab Printer is not answering (asked at "_s))
        << h.Status().toStdString();
    EXPECT_TRUE(ToolTip(h, u"Lab Printer"_s).contains(u"; not answering at "_s))
        << ToolTip(h, u"Lab Printer"_s).toStdString();
    std::printf("unplugged, Check now: %lld ms\n", static_cast<long long>(clock.elapsed()));
    EXPECT_TRUE(h.alerts.isEmpty()) << h.alerts.join(u'|').toStdString();
}

}  // namespace
