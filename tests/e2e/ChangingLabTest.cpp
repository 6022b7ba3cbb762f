// SPDX-License-Identifier: MIT
// A network that changes between two sweeps, through the DNS-SD service the program chooses
// (avahi-daemon, or the built-in stack in a lab whose daemon is stopped): a web site withdrawn
// with goodbyes, a camera unplugged without any, a service added, a TXT record and a port
// changed. The second sweep marks what the network now says, and counts it.
// Runs in a lab of its own on fixtures/changing-before.json, whose responder it restarts.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/e2e/LabDialog.h"

using namespace Qt::StringLiterals;
using testing_support::Harness;
using testing_support::MarkedOutline;
using namespace lab_dialog;

namespace {

const char* const kFirstSweep = R"(_http._tcp
  Café Web
    Host name: nas-2.local.
      169.254.60.21
    Host port: 8080
    Network interface: veth-c
    path=/
  Printer Setup
    Host name: printer-1.local.
      169.254.60.11
    Host port: 80
    Network interface: veth-c
    path=/setup
_ipp._tcp
  Lab Printer
    Host name: printer-1.local.
      169.254.60.11
    Host port: 631
    Network interface: veth-c
    txtvers=1
    note=before
_rtsp._tcp
  Door Camera
    Host name: door-cam.local.
      169.254.60.31
    Host port: 554
    Network interface: veth-c
    path=/live
_ssh._tcp
  nas-2
    Host name: nas-2.local.
      169.254.60.21
    Host port: 22
    Network interface: veth-c
)";

// The camera went without a word, so a cache that heard it still answers for it as it was: the
// daemon's, and the built-in stack's, which lives as long as the program. Its records stay until
// their time to live runs out: python-zeroconf gives its host's address and the service's host
// and port two minutes, its name and TXT record 75. (Swept again after 130 s, through either
// stack, the camera is listed by name with no details, its resolve timing out after 5 s.)
const char* const kSecondSweep = R"(_http._tcp
  Café Web	[gone]
    Host name: nas-2.local.
      169.254.60.21
    Host port: 8080
    Network interface: veth-c
    path=/
  Printer Setup	[changed]
    Host name: printer-1.local.
      169.254.60.11
    Host port: 8080	[changed]
    Network interface: veth-c
    path=/setup
_ipp._tcp
  Lab Printer	[changed]
    Host name: printer-1.local.
      169.254.60.11
    Host port: 631
    Network interface: veth-c
    txtvers=1
    note=after	[changed]
_rtsp._tcp
  Door Camera
    Host name: door-cam.local.
      169.254.60.31
    Host port: 554
    Network interface: veth-c
    path=/live
_smb._tcp	[new]
  Backups	[new]
    Host name: nas-2.local.
      169.254.60.21
    Host port: 445
    Network interface: veth-c
_ssh._tcp
  nas-2
    Host name: nas-2.local.
      169.254.60.21
    Host port: 22
    Network interface: veth-c
)";

// Sweeps with the real poll timer, as the program does; returns the time taken.
qint64 SweepToDone(Harness& h) {
    QElapsedTimer clock;
    clock.start();
    while (h.dlg->Polling() && clock.elapsed() < 30000) QTest::qWait(50);
    return clock.elapsed();
}

TEST(DialogOnChangingLab, TheSecondSweepMarksWhatChangedAndCountsIt) {
    const char* labScript = std::getenv("DROMLET_LAB_SCRIPT");
    ASSERT_TRUE(labScript && *labScript) << "DROMLET_LAB_SCRIPT must name tests/lab/lab.sh";
    const std::string lab = labScript;
    const std::string fixtures = lab.substr(0, lab.rfind('/')) + "/fixtures/";
    const auto run = [&lab](const std::string& args) {
        const std::string command = lab + " " + args;
        return std::system(command.c_str()) == 0;
    };

    Harness h(RealBackend());
    h.UseOsInterfaceTable();
    h.Open();
    SweepToDone(h);
    ASSERT_EQ(h.Status(), "Done browsing");
    ASSERT_EQ(WithAddressesSorted(h.Tree()), QString::fromUtf8(kFirstSweep));

    // The camera is unplugged. Then the responder publishes the rest and stops with goodbyes,
    // which withdraws the web site for good, and the network as it is now comes up.
    ASSERT_TRUE(run("stop-responder --silent"));
    ASSERT_TRUE(run("start-responder " + fixtures + "changing-unplugged.json"));
    ASSERT_TRUE(run("stop-responder"));
    QElapsedTimer sinceGoodbyes;
    sinceGoodbyes.start();
    ASSERT_TRUE(run("start-responder " + fixtures + "changing-after.json"));
    // A cache drops a record one second after its goodbye (RFC 6762, section 10.1): a sweep
    // within that second still finds the web site, with its details. The user presses F5 later.
    QTest::qWait(int(std::max<qint64>(0, 1500 - sinceGoodbyes.elapsed())));

    h.dlg->BrowseAgain();
    const qint64 ms = SweepToDone(h);
    const auto previous = h.dlg->Engine().PreviousSweep();
    ASSERT_TRUE(previous && previous->done);
    const QString since = previous->done->toLocalTime().toString(u"HH:mm:ss"_s);
    EXPECT_EQ(h.Status(), u"Done browsing. Since "_s + since + u": 1 new, 1 gone, 2 changed"_s);
    EXPECT_TRUE(h.alerts.isEmpty()) << h.alerts.join(u'|').toStdString();
    EXPECT_EQ(WithAddressesSorted(MarkedOutline(h.Root())), QString::fromUtf8(kSecondSweep));
    std::printf("second sweep through %s: %lld ms; %s\n", ExpectedBackend().c_str(),
                static_cast<long long>(ms), h.Status().toStdString().c_str());
}

}  // namespace
