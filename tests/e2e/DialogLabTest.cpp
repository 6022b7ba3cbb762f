// SPDX-License-Identifier: MIT
// The whole program's engine and dialog over the backend the program chooses: what a user sees
// after one sweep of the small fixture network, through avahi-daemon or, in a lab whose daemon
// is stopped, through the built-in stack (DROMLET_EXPECT_BACKEND names the one expected); and
// what a machine with nothing but loopback shows, and what a network of hostile names does.
// Runs only in a namespace made with `ip netns add` (the lab's client namespace, or its own).
#include <gtest/gtest.h>
#include <poll.h>

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "tests/e2e/LabDialog.h"

using namespace Qt::StringLiterals;
using testing_support::Harness;
using namespace lab_dialog;

namespace {

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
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
    EXPECT_EQ(WithAddressesSorted(h.Tree()), SmallNetworkTree());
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
    for (const auto& [request, socket] : h.dlg->Registry().sockets)
        fds.push_back({socket, POLLIN, 0});
    ASSERT_EQ(fds.size(), 1u) << "only the enumeration is open";
    EXPECT_EQ(poll(fds.data(), fds.size(), 0), 0) << "nothing waits to be read";
}

}  // namespace

// Names and TXT records that try to be format strings, carry control characters or broken
// UTF-8, or lie about their lengths: the sweep still ends, nothing is alerted, and what arrives
// is shown literally.
TEST(DialogOnHostileLab, OddNamesAndRecordsShowLiterallyAndTheSweepEnds) {
    Harness h(RealBackend());
    h.UseOsInterfaceTable();
    h.Open();
    QElapsedTimer clock;
    clock.start();
    // Resolves of a host whose name is not UTF-8, or of a record whose lengths run past its end,
    // are refused by the daemon only when they time out.
    while (h.dlg->Polling() && clock.elapsed() < 60000) QTest::qWait(50);

    EXPECT_EQ(h.Status(), "Done browsing");
    EXPECT_TRUE(h.alerts.isEmpty()) << h.alerts.join(u'|').toStdString();
    const QStringList lines = h.Tree().split(u'\n');
    auto has = [&](const QString& line) { return lines.contains(line); };

    // Types enumerated in other domains (_ipp._tcp.a.b., _evil2._tcp.corp.) are not types of
    // the network's domain: no root node, no browse, no alert.
    QStringList roots;
    for (const QString& line : lines)
        if (!line.isEmpty() && !line.startsWith(u' ')) roots << line;
    EXPECT_EQ(roots, (QStringList{u"_http._tcp"_s, u"_ipp._tcp"_s, u"_ssh._tcp"_s}));

    EXPECT_TRUE(has(QStringLiteral("  %s %d %1 %2 %n")));
    EXPECT_TRUE(has(QStringLiteral("    path=/%1")));
    EXPECT_TRUE(
        has(QString::fromUtf8("  Tab\there\x01"
                              "bell\x7f")));
    EXPECT_TRUE(has(QStringLiteral("  dotted.name v1.2")));
    EXPECT_TRUE(has(QStringLiteral("  ") + QString(63, u'L')));

    // "zero=a\0b" and ff 00 fe are cut at their zero bytes; Avahi's TXT parser
    // (avahi_string_list_parse, in the daemon and the built-in stack) skips the empty entry that
    // follows, so the rest of the record is shown too.
    const qsizetype odd = lines.indexOf(QStringLiteral("  Odd TXT"));
    ASSERT_GE(odd, 0) << h.Tree().toStdString();
    // The built-in stack's resolver now and then gives up on this record (a long one, answered
    // a record per packet) and the instance stays without details; the daemon resolves it every
    // time. Whatever is shown of it must be literal.
    const bool resolved = lines.value(odd + 1).startsWith(u"    ");
    if (ExpectedBackend() == "avahi-daemon") {
        EXPECT_TRUE(resolved);
    }
    if (resolved) {
        const qsizetype txtStart = odd + 5;  // host name, its address, port, interface
        ASSERT_LT(txtStart + 1, lines.size());
        EXPECT_EQ(lines[odd + 3], QStringLiteral("    Host port: 632"));
        EXPECT_EQ(lines[txtStart - 1].left(22), QStringLiteral("    Network interface:"));
        EXPECT_EQ(lines[txtStart], QStringLiteral("    zero=a"));
        EXPECT_EQ(lines[txtStart + 1], QStringLiteral("    ") + QChar(QChar::ReplacementCharacter));
        EXPECT_EQ(lines[txtStart + 2], QStringLiteral("    =novalue"));
        EXPECT_EQ(lines[txtStart + 3], QStringLiteral("    dup=1"));
        EXPECT_EQ(lines[txtStart + 4], QStringLiteral("    dup=2"));
    }
    // A record whose lengths run past its end is refused by Avahi: the instance is shown,
    // its resolve ends without details.
    const qsizetype bad = lines.indexOf(QStringLiteral("  Bad TXT Length"));
    ASSERT_GE(bad, 0);
    EXPECT_FALSE(lines[bad + 1].startsWith(QStringLiteral("    ")));
}
