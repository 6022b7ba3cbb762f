// The whole program's engine and dialog against avahi-daemon in the lab: what a user sees after
// one sweep of the small fixture network. Runs inside the lab's client namespace.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdlib>

#include "tests/support/DialogHarness.h"

using testing_support::Harness;

namespace {

// Address nodes stand in the order the network answered; put each host's in order so the
// outline can be compared whole.
QString WithAddressesSorted(const QString& outline) {
    QStringList lines = outline.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].trimmed().startsWith(QStringLiteral("Host name: "))) continue;
        qsizetype end = i + 1;
        const qsizetype depth = lines[i].indexOf(u'H') + 2;
        while (end < lines.size() && lines[end].size() > depth && lines[end][depth - 1] == u' ' &&
               lines[end][depth] != u' ')
            ++end;
        std::sort(lines.begin() + i + 1, lines.begin() + end);
    }
    return lines.join(u'\n');
}

std::unique_ptr<dnssd::Backend> RealBackend() {
    auto backend = dnssd::ChooseBackend();
    if (!backend || std::string(backend->Name()) != "avahi-daemon") {
        ADD_FAILURE() << "avahi-daemon does not answer: run inside the lab (tests/lab/lab.sh exec)";
    }
    return backend;
}

TEST(DialogOnLab, SmallNetworkSweepsToDoneWithTheWholeTree) {
    Harness h(RealBackend());
    h.UseOsInterfaceTable();
    h.Open();
    QElapsedTimer clock;
    clock.start();
    // The real poll timer drives the sweep, as in the program.
    while (h.dlg->Polling() && clock.elapsed() < 30000) QTest::qWait(50);
    const qint64 sweepMs = clock.elapsed();

    EXPECT_EQ(h.Status(), "Done browsing");
    EXPECT_TRUE(h.alerts.isEmpty()) << h.alerts.join(u'|').toStdString();
    const QString expected = QString::fromUtf8(R"(_http._tcp
  Café Web
    Host name: nas-2.local.
      169.254.10.21
    Host port: 8080
    Network interface: veth-c
    path=/
    lang=fr
  Printer Setup
    Host name: printer-1.local.
      169.254.10.11
      169.254.10.12
    Host port: 80
    Network interface: veth-c
    path=/setup
_ipp._tcp
  Lab Printer
    Host name: printer-1.local.
      169.254.10.11
      169.254.10.12
    Host port: 631
    Network interface: veth-c
    txtvers=1
    rp=printers/lab
    note=zeta
    adminurl=http://x/
    ty=Lab Printer
_ssh._tcp
  nas-2
    Host name: nas-2.local.
      169.254.10.21
    Host port: 2222
    Network interface: veth-c
  printer-1
    Host name: printer-1.local.
      169.254.10.11
      169.254.10.12
    Host port: 22
    Network interface: veth-c
)");
    EXPECT_EQ(WithAddressesSorted(h.Tree()), expected);
    std::printf("sweep to Done browsing: %lld ms\n", static_cast<long long>(sweepMs));
}

}  // namespace
