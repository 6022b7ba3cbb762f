// The whole program's engine and dialog over the backend the program chooses: what a user sees
// after one sweep of the small fixture network, through avahi-daemon or, in a lab whose daemon
// is stopped, through the built-in stack (DROMLET_EXPECT_BACKEND names the one expected); and
// what a machine with nothing but loopback shows. Runs only in a namespace made with
// `ip netns add` (the lab's client namespace, or one of its own).
#include <gtest/gtest.h>
#include <poll.h>

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "tests/backend/OwnNamespace.h"
#include "tests/support/DialogHarness.h"

using testing_support::Harness;

namespace {

std::string ExpectedBackend() {
    const char* name = std::getenv("DROMLET_EXPECT_BACKEND");
    return name && *name ? name : "avahi-daemon";
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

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
    if (!testing_support::InOwnNetworkNamespace()) {
        ADD_FAILURE()
            << "not in a namespace of its own: run inside the lab (tests/lab/lab.sh exec)";
        return nullptr;
    }
    auto backend = dnssd::ChooseBackend();
    const std::string chosen = backend ? backend->Name() : "nothing";
    if (chosen != ExpectedBackend()) {
        ADD_FAILURE() << "wanted DNS-SD through " << ExpectedBackend() << ", got " << chosen;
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
    std::printf("sweep to Done browsing through %s: %lld ms\n", ExpectedBackend().c_str(),
                static_cast<long long>(sweepMs));
}

// Nothing answers where there is only loopback, so the enumeration's first batch never ends:
// the window keeps saying what it is waiting for, shows no error, and costs nothing meanwhile.
TEST(DialogAlone, OnlyLoopbackKeepsBrowsingForTypesQuietly) {
    Harness h(RealBackend());
    h.UseOsInterfaceTable();
    h.Open();
    // Past the stack's first "all for now", a second after its first query.
    QTest::qWait(1200);
    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2000) QTest::qWait(50);
    const double cpu = ProcessCpuSeconds() - cpuBefore;

    EXPECT_EQ(h.Status(), "Browsing for service types using _services._dns-sd._udp");
    EXPECT_EQ(h.Tree(), "");
    EXPECT_TRUE(h.alerts.isEmpty()) << h.alerts.join(u'|').toStdString();
    EXPECT_TRUE(h.dlg->Polling());
    // A descriptor left readable, or a worker thread that spins, would show here.
    EXPECT_LT(cpu, 0.5);
    std::printf("CPU over 2 s of waiting: %.3f s\n", cpu);
    std::vector<pollfd> fds;
    for (const auto& [request, socket] : h.dlg->m_requestSockets)
        fds.push_back({socket, POLLIN, 0});
    ASSERT_EQ(fds.size(), 1u) << "only the enumeration is open";
    EXPECT_EQ(poll(fds.data(), fds.size(), 0), 0) << "nothing waits to be read";
}

}  // namespace
