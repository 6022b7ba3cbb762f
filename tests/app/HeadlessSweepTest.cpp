// SPDX-License-Identifier: MIT
// `dromlet --json` over the scripted backend: one sweep by the real engine and poll tick with no
// window, ended by "Done browsing", a failed start, the timeout or a signal, each with its exit
// status and what was found written out; and the files it must read or write checked before
// anything is asked of the network.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <set>
#include <string>

#include "app/HeadlessSweep.h"
#include "discovery/SweepJson.h"
#include "tests/support/DialogHarness.h"

using namespace Qt::StringLiterals;
using testing_support::EngineHarness;
using Kind = dnssd::ScriptedBackend::Kind;
constexpr DNSServiceFlags kAdd = kDNSServiceFlagsAdd;
constexpr DNSServiceFlags kMore = kDNSServiceFlagsMoreComing;

namespace {

// A small network for the scripted backend: every request the engine opens is answered once, as
// soon as it is open: the enumeration with `types`, each type's browse with one instance (but a
// silent type's, which never answers), each resolve and each address lookup.
class LittleNetwork {
public:
    LittleNetwork(dnssd::ScriptedBackend& backend, std::vector<std::string> types,
                  std::set<std::string> silent = {})
        : m_backend(backend), m_types(std::move(types)), m_silent(std::move(silent)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Answer(); });
        m_timer.start(5);
    }

private:
    void Answer() {
        for (const auto& owned : m_backend.Requests()) {
            auto* r = owned.get();
            if (!m_answered.insert(r).second) continue;
            if (r->kind == Kind::Browse && r->type == "_services._dns-sd._udp") {
                for (size_t i = 0; i < m_types.size(); ++i) {
                    const std::string app = m_types[i].substr(0, m_types[i].find('.'));
                    const bool last = i + 1 == m_types.size();
                    m_backend.QueueBrowse(r, last ? kAdd : kAdd | kMore, 1, 0, app, "_tcp.local.");
                }
            } else if (r->kind == Kind::Browse && !m_silent.count(r->type)) {
                m_backend.QueueBrowse(r, kDNSServiceFlagsAdd, 1, 0, "Printer " + r->type,
                                      r->type + ".");
            } else if (r->kind == Kind::Resolve) {
                m_backend.QueueResolve(r, 0, 1, 0, "printer.local.", htons(631), "\x07rp=lab");
            } else if (r->kind == Kind::GetAddrInfo) {
                if (r->AsksFor(AF_INET6)) m_backend.QueueAddress(r, kAdd | kMore, 0, "fe80::1");
                m_backend.QueueAddress(r, kDNSServiceFlagsAdd, 0, "10.0.0.1");
            }
        }
    }

    dnssd::ScriptedBackend& m_backend;
    std::vector<std::string> m_types;
    std::set<std::string> m_silent;
    std::set<dnssd::ScriptedBackend::Request*> m_answered;
    QTimer m_timer;
};

QJsonObject ReadJson(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}

QStringList TypesIn(const QJsonObject& sweep) {
    QStringList types;
    for (const QJsonValue& type : sweep[u"types"_s].toArray())
        types << type[u"type"_s].toString() + u':' +
                     QString::number(type[u"instances"_s].toArray().size());
    return types;
}

struct Ended {
    int status = -1;
    qint64 ms = 0;
};

Ended Sweep(const app::JsonOptions& options) {
    QElapsedTimer clock;
    clock.start();
    const int status = app::RunHeadlessSweep(options);
    return {status, clock.elapsed()};
}

TEST(HeadlessSweep, ADoneSweepIsWrittenWholeAndExitsZero) {
    EngineHarness h;
    LittleNetwork network(*h.scripted, {"_ipp._tcp", "_http._tcp"});
    QTemporaryDir dir;
    const QString path = dir.filePath(u"sweep.json"_s);
    const Ended run = Sweep({.output = path, .compare = {}, .timeoutMs = 10000});
    EXPECT_EQ(run.status, app::kExitDone);

    const discovery::SweepReading reading = discovery::LoadSweep(path);
    ASSERT_TRUE(reading.sweep) << reading.error.toStdString();
    const discovery::SweepRecord& sweep = *reading.sweep;
    EXPECT_TRUE(sweep.done);
    EXPECT_EQ(sweep.service, "scripted");
    ASSERT_EQ(sweep.types.size(), 2u);
    EXPECT_EQ(sweep.types[0].name, "_http._tcp") << "in the tree's order";
    const discovery::Resolved& printer = sweep.types[1].instances.at(0).resolved.at(0);
    EXPECT_EQ(printer.host, "printer.local.");
    EXPECT_EQ(printer.txt, std::vector<std::string>{"rp=lab"});
    EXPECT_EQ(printer.addresses, (std::vector<discovery::IpAddress>{{10, 0, 0, 1}}));
    EXPECT_TRUE(sweep.alerts.empty());
}

// --ipv6 and --type: the sweep asks for both families and for the type by name, and says so.
TEST(HeadlessSweep, AsksForIpv6AddressesAndTypesByNameWhenToldTo) {
    EngineHarness h;
    LittleNetwork network(*h.scripted, {"_ipp._tcp"});
    QTemporaryDir dir;
    const QString path = dir.filePath(u"sweep.json"_s);
    const Ended run = Sweep({.output = path,
                             .compare = {},
                             .timeoutMs = 10000,
                             .ipv6 = true,
                             .types = {"_matter._tcp"}});
    EXPECT_EQ(run.status, app::kExitDone);
    const QJsonObject sweep = ReadJson(path);
    EXPECT_EQ(sweep[u"families"_s].toArray(), (QJsonArray{u"ipv4"_s, u"ipv6"_s}));
    EXPECT_EQ(TypesIn(sweep), (QStringList{u"_ipp._tcp:1"_s, u"_matter._tcp:1"_s}));
    const QJsonArray types = sweep[u"types"_s].toArray();
    EXPECT_FALSE(types[0][u"asked"_s].toBool());
    EXPECT_TRUE(types[1][u"asked"_s].toBool());
    // The IPv4 address first, then the link-local one with its interface.
    const QJsonArray addresses = types[0][u"instances"_s][0][u"addresses"_s].toArray();
    ASSERT_EQ(addresses.size(), 2);
    EXPECT_EQ(addresses[0].toString(), u"10.0.0.1"_s);
    EXPECT_EQ(addresses[1][u"address"_s].toString(), u"fe80::1"_s);
    EXPECT_EQ(addresses[1][u"zone"_s][u"index"_s].toInt(), 1);
    EXPECT_EQ(addresses[1][u"zone"_s][u"name"_s].toString(), u"lab1"_s);
}

TEST(HeadlessSweep, AStartThatFailsIsWrittenWithItsAlertAndExitsOne) {
    EngineHarness h;
    h.scripted->SetOpenResult([](const auto&) { return kDNSServiceErr_ServiceNotRunning; });
    QTemporaryDir dir;
    const QString path = dir.filePath(u"sweep.json"_s);
    EXPECT_EQ(Sweep({.output = path, .compare = {}, .timeoutMs = 10000}).status,
              app::kExitStartFailed);
    const QJsonObject sweep = ReadJson(path);
    EXPECT_TRUE(sweep[u"startFailed"_s].toBool());
    EXPECT_FALSE(sweep[u"done"_s].toBool());
    EXPECT_EQ(sweep[u"alerts"_s].toArray(), QJsonArray{u"Error starting discovery: -65563"_s});
}

// A type whose instances never answer keeps the sweep from ending: the timeout, SIGINT and
// SIGTERM each end it, with what was found written and marked not done.
TEST(HeadlessSweep, ATimeoutOrAStopSignalEndsASweepThatWouldNotEnd) {
    const struct Case {
        const char* what;
        int signal;  // 0: none, the timeout ends it
    } cases[] = {{"timeout", 0}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness h;
        LittleNetwork network(*h.scripted, {"_ipp._tcp", "_silent._tcp"}, {"_silent._tcp"});
        QTemporaryDir dir;
        const QString path = dir.filePath(u"sweep.json"_s);
        // Past the printer's lookup, which takes four ticks.
        if (c.signal) QTimer::singleShot(1500, [&c] { std::raise(c.signal); });
        const Ended run =
            Sweep({.output = path, .compare = {}, .timeoutMs = c.signal ? 60000 : 1500});
        EXPECT_EQ(run.status, app::kExitNotDone);
        EXPECT_LT(run.ms, 5000);
        const QJsonObject sweep = ReadJson(path);
        EXPECT_FALSE(sweep[u"done"_s].toBool());
        EXPECT_FALSE(sweep.contains(u"finished"_s));
        EXPECT_EQ(TypesIn(sweep), (QStringList{u"_ipp._tcp:1"_s, u"_silent._tcp:0"_s}));
        EXPECT_EQ(sweep[u"types"_s][1][u"browse"_s].toString(), u"open"_s);
        EXPECT_EQ(sweep[u"types"_s][0][u"instances"_s][0][u"addresses"_s].toArray(),
                  QJsonArray{u"10.0.0.1"_s});
        // The program's own handling ends with the sweep.
        struct sigaction now {};
        sigaction(c.signal ? c.signal : SIGINT, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}

TEST(HeadlessSweep, ComparesWithASavedSweep) {
    discovery::SweepRecord saved;
    saved.started = QDateTime::fromString(u"2025-03-01T10:00:00.000Z"_s, Qt::ISODateWithMs);
    saved.done = saved.started;
    saved.types.push_back({.name = "_ipp._tcp", .browseEnded = true});
    saved.types[0].instances.push_back({.name = "Old Printer",
                                        .type = "_ipp._tcp.",
                                        .domain = "local.",
                                        .interfaceIndex = 1,
                                        .interfaceName = "lab1"});
    QTemporaryDir dir;
    const QString before = dir.filePath(u"before.json"_s);
    ASSERT_EQ(discovery::SaveWhole(before, discovery::SweepToJson(saved)), std::nullopt);

    EngineHarness h;
    LittleNetwork network(*h.scripted, {"_ipp._tcp"});
    const QString path = dir.filePath(u"changes.json"_s);
    EXPECT_EQ(Sweep({.output = path, .compare = before, .timeoutMs = 10000}).status,
              app::kExitDone);
    const QJsonObject changes = ReadJson(path);
    EXPECT_EQ(changes[u"since"_s][u"started"_s].toString(), u"2025-03-01T10:00:00.000Z"_s);
    EXPECT_EQ(changes[u"new"_s][0][u"name"_s].toString(), u"Printer _ipp._tcp"_s);
    EXPECT_EQ(changes[u"gone"_s][0][u"name"_s].toString(), u"Old Printer"_s);
    EXPECT_TRUE(changes[u"changed"_s].toArray().isEmpty());
}

// Neither a file to compare with that is not a saved sweep nor an output that cannot be written
// is found out after a sweep: nothing is asked of the network.
TEST(HeadlessSweep, FilesThatWillNotDoFailBeforeTheSweep) {
    QTemporaryDir dir;
    const QString notASweep = dir.filePath(u"notes.txt"_s);
    ASSERT_EQ(discovery::SaveWhole(notASweep, "printers: 3"), std::nullopt);
    const struct Case {
        app::JsonOptions options;
        int status;
    } cases[] = {
        {{.output = dir.filePath(u"a.json"_s), .compare = notASweep, .timeoutMs = 10000},
         app::kExitNoInput},
        {{.output = dir.filePath(u"a.json"_s),
          .compare = dir.filePath(u"none.json"_s),
          .timeoutMs = 10000},
         app::kExitNoInput},
        {{.output = dir.filePath(u"no/such/dir/a.json"_s), .compare = {}, .timeoutMs = 10000},
         app::kExitIoError},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        EXPECT_EQ(app::RunHeadlessSweep(c.options), c.status);
        EXPECT_TRUE(h.scripted->Requests().empty());
        EXPECT_FALSE(QFile::exists(dir.filePath(u"a.json"_s)));
    }
}

}  // namespace
