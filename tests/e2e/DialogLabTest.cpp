// SPDX-License-Identifier: MIT
// The whole program's engine and dialog over the backend the program chooses: what a user sees
// after one sweep of the small fixture network, through avahi-daemon or, in a lab whose daemon
// is stopped, through the built-in stack (DROMLET_EXPECT_BACKEND names the one expected); and
// what a machine with nothing but loopback shows, what hosts named in UTF-8 and punctuation
// show, what a network of hostile names does, and every address of a dual-stack network.
// Runs only in a namespace made with `ip netns add` (the lab's client namespace, or its own).
#include <gtest/gtest.h>
#include <poll.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "dnssd/SystemLibraryBackend.h"
#include "platform/Settings.h"
#include "tests/e2e/LabDialog.h"
#include "tests/support/ObservedBackend.h"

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
// the window over the built-in stack keeps saying what it is waiting for, shows no error, and
// costs nothing meanwhile. (The program itself starts no stack there and fails to start at
// once: tests/e2e/start_failures.py.)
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
    for (const auto& [request, socket] : h.Engine().RequestSockets())
        fds.push_back({socket, POLLIN, 0});
    ASSERT_EQ(fds.size(), 1u) << "only the enumeration is open";
    EXPECT_EQ(poll(fds.data(), fds.size(), 0), 0) << "nothing waits to be read";
}

}  // namespace

namespace {

// Notes the status line whenever the engine, reading a reply, opened an address lookup: the
// "Looking up" text it set then, which later replies overwrite.
class LookupStatusWatch final : public dnssd::ObservedBackend {
public:
    explicit LookupStatusWatch(std::unique_ptr<dnssd::Backend> inner)
        : ObservedBackend(std::move(inner)) {}

    DNSServiceErrorType ProcessResult(DNSServiceRef sdRef) override {
        m_lookups = 0;
        const DNSServiceErrorType result = ObservedBackend::ProcessResult(sdRef);
        if (m_lookups > 0 && status) texts << status();
        return result;
    }

    std::function<QString()> status;
    QStringList texts;

protected:
    void OnOpened(size_t, Kind kind, const char*, DNSServiceRef ref) override {
        if (kind == Kind::GetAddrInfo && ref) ++m_lookups;
    }
    void OnReply(size_t, DNSServiceRef, DNSServiceFlags) override {}

private:
    int m_lookups = 0;
};

// Host names as responders we did not write send them (fixtures/names.json), in the tree.
const char* const kNamesTree = R"(_http._tcp
  Bridge 2
    Host name: hb-bridge-(2).local.
      169.254.40.2
    Host port: 51826
    Network interface: veth-c
  Speaker
    Host name: Living\032Room.local.
      169.254.40.5
    Host port: 8009
    Network interface: veth-c
  名前のNAS
    Host name: 名前のNAS.local.
      169.254.40.4
    Host port: 5000
    Network interface: veth-c
    path=/
_ipp._tcp
  Drucker Küche
    Host name: Küche-Drucker.local.
      169.254.40.1
    Host port: 631
    Network interface: veth-c
    txtvers=1
    ty=Küche
_ssh._tcp
  o'brien-laptop
    Host name: o'brien-laptop.local.
      169.254.40.3
      169.254.40.33
    Host port: 22
    Network interface: veth-c
  rack 3
    Host name: rack\.3.local.
      169.254.40.6
    Host port: 22
    Network interface: veth-c
)";

const QStringList kNamesHosts = {
    u"Küche-Drucker.local."_s,  u"Living\\032Room.local."_s, u"hb-bridge-(2).local."_s,
    u"o'brien-laptop.local."_s, u"rack\\.3.local."_s,        u"名前のNAS.local."_s,
};

QStringList Sorted(QStringList list) {
    list.sort();
    return list;
}

}  // namespace

// Every host name shows as the network sent it, in dns_sd.h's presentation, wherever the engine
// shows one (the host-name node, the status line), and its lookup finds the host's addresses.
TEST(DialogOnNamesLab, HostNamesShowAsSentWithTheirAddresses) {
    auto backend = RealBackend();
    ASSERT_TRUE(backend);
    auto watch = std::make_unique<LookupStatusWatch>(std::move(backend));
    LookupStatusWatch* statuses = watch.get();
    Harness h(std::move(watch));
    h.UseOsInterfaceTable();
    statuses->status = [&h] { return h.Status(); };
    h.Open();
    QElapsedTimer clock;
    clock.start();
    while (h.dlg->Polling() && clock.elapsed() < 30000) QTest::qWait(50);

    EXPECT_EQ(h.Status(), "Done browsing");
    EXPECT_TRUE(h.alerts.isEmpty()) << h.alerts.join(u'|').toStdString();
    EXPECT_EQ(WithAddressesSorted(h.Tree()), QString::fromUtf8(kNamesTree));
    QStringList lookingUp;
    for (const QString& host : kNamesHosts) lookingUp << u"Looking up "_s + host + u" on veth-c"_s;
    EXPECT_EQ(Sorted(statuses->texts), Sorted(lookingUp));
}

namespace {

void KeepHostTarget(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error,
                    const char*, const char* hosttarget, uint16_t, uint16_t, const unsigned char*,
                    void* context) {
    auto* kept = static_cast<QString*>(context);
    if (kept->isEmpty())
        *kept = error == kDNSServiceErr_NoError ? QString::fromUtf8(hosttarget) : u"error"_s;
}

}  // namespace

// The platform's dns_sd library, on Debian Avahi's compatibility layer over the same daemon,
// hands over host names the way Avahi writes them; they reach the engine as dns_sd.h writes them.
TEST(DialogOnNamesLab, TheDnsSdLibraryGivesTheSameHostTargets) {
    if (ExpectedBackend() != "avahi-daemon") GTEST_SKIP() << "a layer over the daemon";
    dnssd::SystemLibraryBackend library;
    ASSERT_TRUE(library.IsLoaded()) << "libdns_sd.so.1 (libavahi-compat-libdnssd1) is missing";
    const std::pair<const char*, const char*> instances[] = {
        {"Drucker Küche", "_ipp._tcp."},  {"Bridge 2", "_http._tcp."},
        {"o'brien-laptop", "_ssh._tcp."}, {"名前のNAS", "_http._tcp."},
        {"Speaker", "_http._tcp."},       {"rack 3", "_ssh._tcp."},
    };
    std::vector<QString> hosts(std::size(instances));
    std::vector<DNSServiceRef> refs;
    for (size_t i = 0; i < hosts.size(); ++i) {
        DNSServiceRef ref = nullptr;
        ASSERT_EQ(library.Resolve(&ref, 0, 0, instances[i].first, instances[i].second, "local.",
                                  KeepHostTarget, &hosts[i]),
                  kDNSServiceErr_NoError)
            << instances[i].first;
        refs.push_back(ref);
    }
    QElapsedTimer clock;
    clock.start();
    while (std::any_of(hosts.begin(), hosts.end(), [](const QString& h) { return h.isEmpty(); }) &&
           clock.elapsed() < 10000) {
        std::vector<pollfd> fds;
        for (DNSServiceRef ref : refs) fds.push_back({library.RefSockFD(ref), POLLIN, 0});
        if (poll(fds.data(), fds.size(), 50) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN) library.ProcessResult(refs[i]);
    }
    for (DNSServiceRef ref : refs) library.RefDeallocate(ref);
    EXPECT_EQ(Sorted(QStringList(hosts.begin(), hosts.end())), Sorted(kNamesHosts));
}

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

namespace {

// The settings a user left: IPv6 addresses shown, and a type the network does not list asked
// for by name.
struct Ipv6AndMatterAsked {
    Ipv6AndMatterAsked() {
        platform::AppSettings()->setValue(u"Browse/ipv6"_s, true);
        platform::AppSettings()->setValue(u"Browse/types"_s, QStringList{u"_matter._tcp"_s});
    }
    ~Ipv6AndMatterAsked() { platform::AppSettings()->remove(u"Browse"_s); }
};

QStringList MenuOver(Harness& h, const testing_support::Row& row) {
    QMenu menu;
    h.dlg->AddMenuItems(menu, row.Index());
    return testing_support::MenuTexts(&menu);
}

QString CopiedWithDetails(Harness& h, const testing_support::Row& row) {
    QMenu menu;
    h.dlg->AddMenuItems(menu, row.Index());
    for (QAction* action : menu.actions())
        if (action->text() == u"Copy with &details"_s) action->trigger();
    return QGuiApplication::clipboard()->text();
}

}  // namespace

// A dual-stack host shows its IPv4 address first, then its IPv6 ones, the link-local one with its
// interface; an IPv6-only host opens by its global address in brackets; a type no host
// enumerates is found because it was asked for by name.
TEST(DialogOnIpv6Lab, EveryAddressOfAHostAndATypeAskedForByName) {
    Ipv6AndMatterAsked settings;
    auto backend = RealBackend();
    ASSERT_TRUE(backend);
    Harness h(std::move(backend));
    h.UseOsInterfaceTable();
    h.Open();
    QElapsedTimer clock;
    clock.start();
    while (h.dlg->Polling() && clock.elapsed() < 30000) QTest::qWait(50);
    EXPECT_EQ(h.Status(), "Done browsing");
    EXPECT_TRUE(h.alerts.isEmpty()) << h.alerts.join(u'|').toStdString();

    const testing_support::Row nas = testing_support::FindRow(h.Root(), u"NAS Admin"_s);
    ASSERT_TRUE(nas);
    const QString copied = CopiedWithDetails(h, nas);
    std::printf("Copy with details of NAS Admin:\n%s", qPrintable(copied));
    QStringList lines = copied.split(u'\n');
    ASSERT_GE(lines.size(), 5) << copied.toStdString();
    EXPECT_EQ(lines[1], u"  Host name: dual-nas.local."_s);
    EXPECT_EQ(lines[2], u"    169.254.30.21"_s) << "IPv4 first";
    QStringList ipv6{lines[3], lines[4]};
    ipv6.sort();
    EXPECT_EQ(ipv6, (QStringList{u"    2001:db8::30:21"_s, u"    fe80::30:21%veth-c"_s}));
    EXPECT_TRUE(MenuOver(h, nas).contains(u"&Open http://169.254.30.21:5000/admin"_s))
        << MenuOver(h, nas).join(u'|').toStdString();

    const testing_support::Row light = testing_support::FindRow(h.Root(), u"Light Setup"_s);
    ASSERT_TRUE(light);
    EXPECT_TRUE(MenuOver(h, light).contains(u"&Open http://[2001:db8::30:11]/"_s))
        << MenuOver(h, light).join(u'|').toStdString();

    const testing_support::Row matter = testing_support::FindRow(h.Root(), u"_matter._tcp"_s);
    ASSERT_TRUE(matter);
    EXPECT_EQ(matter.Index().data(Qt::AccessibleDescriptionRole).toString(), u"added by you"_s);
    QStringList names;
    for (int i = 0; i < matter->childCount(); ++i) names << matter->child(i)->text(0);
    EXPECT_EQ(names, (QStringList{u"Matter Bridge"_s, u"Matter Light"_s}));
    std::printf("Copy with details of _matter._tcp:\n%s", qPrintable(CopiedWithDetails(h, matter)));
}
