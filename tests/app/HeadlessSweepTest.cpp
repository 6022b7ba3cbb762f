// SPDX-License-Identifier: MIT
// `dromlet --json` over the scripted backend: one sweep by the real engine and poll tick with no
// window, ended by "Done browsing", a failed start, the timeout or a signal, each with its exit
// status and what was found written out; and the files it must read or write checked before
// anything is asked of the network. `dromlet --watch` likewise: the sweep on one line as soon as
// it is done, then a line for each event, ended on a whole line.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <functional>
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
    // What the enumerations opened from now on answer.
    void SetTypes(std::vector<std::string> types) { m_types = std::move(types); }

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

// A sweep saved on 2025-03-01 that found "Old Printer" (_ipp._tcp); its path, or empty.
QString SaveOldPrinterSweep(const QTemporaryDir& dir) {
    discovery::SweepRecord saved;
    saved.started = QDateTime::fromString(u"2025-03-01T10:00:00.000Z"_s, Qt::ISODateWithMs);
    saved.done = saved.started;
    saved.types.push_back({.name = "_ipp._tcp", .browseEnded = true});
    saved.types[0].instances.push_back({.name = "Old Printer",
                                        .type = "_ipp._tcp.",
                                        .domain = "local.",
                                        .interfaceIndex = 1,
                                        .interfaceName = "lab1"});
    const QString path = dir.filePath(u"before.json"_s);
    return discovery::SaveWhole(path, discovery::SweepToJson(saved)) ? QString() : path;
}

TEST(HeadlessSweep, ComparesWithASavedSweep) {
    QTemporaryDir dir;
    const QString before = SaveOldPrinterSweep(dir);
    ASSERT_FALSE(before.isEmpty());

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

// A DNS-SD service that cannot share one connection among requests, as the system's dns_sd
// library: every request is the scripted backend's.
class NoSharing final : public dnssd::Backend {
public:
    const char* Name() const override { return "dns_sd library"; }
    DNSServiceErrorType CreateConnection(DNSServiceRef*) override {
        return kDNSServiceErr_Unsupported;
    }
    DNSServiceErrorType Browse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                               const char* regtype, const char* domain,
                               DNSServiceBrowseReply callBack, void* context) override {
        return m_inner.Browse(sdRef, flags, interfaceIndex, regtype, domain, callBack, context);
    }
    DNSServiceErrorType Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                uint32_t interfaceIndex, const char* name, const char* regtype,
                                const char* domain, DNSServiceResolveReply callBack,
                                void* context) override {
        return m_inner.Resolve(sdRef, flags, interfaceIndex, name, regtype, domain, callBack,
                               context);
    }
    DNSServiceErrorType GetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                    uint32_t interfaceIndex, DNSServiceProtocol protocol,
                                    const char* hostname, DNSServiceGetAddrInfoReply callBack,
                                    void* context) override {
        return m_inner.GetAddrInfo(sdRef, flags, interfaceIndex, protocol, hostname, callBack,
                                   context);
    }
    dnssd_sock_t RefSockFD(DNSServiceRef sdRef) override { return m_inner.RefSockFD(sdRef); }
    DNSServiceErrorType ProcessResult(DNSServiceRef sdRef) override {
        return m_inner.ProcessResult(sdRef);
    }
    void RefDeallocate(DNSServiceRef sdRef) override { m_inner.RefDeallocate(sdRef); }

private:
    dnssd::ScriptedBackend m_inner;
};

// A watch that cannot be is refused at once, before anything is written; one whose start fails
// writes the sweep that says so, on one line, as --json does.
TEST(HeadlessSweep, AWatchThatCannotBeEndsAtOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"watch.jsonl"_s);
    {
        EngineHarness h(std::make_unique<NoSharing>());
        const Ended run = Sweep({.output = path, .compare = {}, .watch = true});
        EXPECT_EQ(run.status, app::kExitStartFailed);
        EXPECT_LT(run.ms, 1000);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray());
    }
    {
        EngineHarness h;
        h.scripted->SetOpenResult([](const auto&) { return kDNSServiceErr_ServiceNotRunning; });
        EXPECT_EQ(Sweep({.output = path, .compare = {}, .watch = true}).status,
                  app::kExitStartFailed);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray line = file.readAll();
        EXPECT_EQ(line.count('\n'), 1);
        EXPECT_TRUE(line.endsWith('\n'));
        const QJsonObject sweep = QJsonDocument::fromJson(line).object();
        EXPECT_TRUE(sweep[u"startFailed"_s].toBool());
        EXPECT_EQ(sweep[u"alerts"_s].toArray(), QJsonArray{u"Error starting discovery: -65563"_s});
    }
}

// The lines written to `path` so far, each whole: what follows the last newline is not a line.
QList<QJsonObject> Lines(const QString& path, bool* partial = nullptr) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = file.readAll();
    if (partial) *partial = !text.isEmpty() && !text.endsWith('\n');
    QList<QJsonObject> lines;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty()) lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// Acts on the stream as it grows: `step` is called with the lines so far every 20 ms until it
// returns true, then the next one is.
class StreamScript {
public:
    StreamScript(QString path, std::vector<std::function<bool(const QList<QJsonObject>&)>> steps)
        : m_path(std::move(path)), m_steps(std::move(steps)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_done < m_steps.size() && m_steps[m_done](Lines(m_path))) ++m_done;
        });
        m_timer.start(20);
    }
    size_t Done() const { return m_done; }

private:
    QString m_path;
    std::vector<std::function<bool(const QList<QJsonObject>&)>> m_steps;
    size_t m_done = 0;
    QTimer m_timer;
};

QStringList EventsIn(const QList<QJsonObject>& lines) {
    QStringList events;
    for (const QJsonObject& line : lines.mid(1))
        events << line[u"event"_s].toString() + u' ' + line[u"service"_s][u"name"_s].toString();
    return events;
}

// The sweep first, on one line, then each service that comes, goes or changes as it happens; a
// stop signal ends the stream after a whole line, with status 0.
TEST(HeadlessSweep, AWatchWritesTheSweepThenEachEventAsALine) {
    EngineHarness h;
    LittleNetwork network(*h.scripted, {"_ipp._tcp", "_http._tcp"});
    QTemporaryDir dir;
    const QString path = dir.filePath(u"watch.jsonl"_s);
    ASSERT_EQ(discovery::SaveWhole(path, "{\"an earlier watch\": true}\n"), std::nullopt);
    using Step = std::function<bool(const QList<QJsonObject>&)>;
    StreamScript script(
        path, {Step([&](const auto& lines) {
                   if (lines.size() < 2) return false;
                   auto* ipp = h.Browse("_ipp._tcp");
                   h.scripted->QueueAddedLater(ipp, "New Printer", "_ipp._tcp.", 1);
                   h.scripted->QueueRemovedLater(h.Browse("_http._tcp"), "Printer _http._tcp",
                                                 "_http._tcp.", 1);
                   return true;
               }),
               Step([&](const auto& lines) {
                   if (lines.size() < 4) return false;
                   h.scripted->QueueResolveLater(h.Resolve("New Printer"), "printer.local.",
                                                 htons(632), "\x07rp=lab");
                   return true;
               }),
               Step([&](const auto& lines) {
                   if (lines.size() < 5) return false;
                   std::raise(SIGTERM);
                   return true;
               })});
    const Ended run = Sweep({.output = path, .compare = {}, .watch = true, .watchMs = 20000});
    EXPECT_EQ(run.status, app::kExitDone);
    EXPECT_EQ(script.Done(), 3u);
    EXPECT_LT(run.ms, 20000) << "ended by the signal";

    bool partial = true;
    const QList<QJsonObject> lines = Lines(path, &partial).mid(1);
    EXPECT_FALSE(partial);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0][u"done"_s].toBool());
    EXPECT_EQ(TypesIn(lines[0]), (QStringList{u"_http._tcp:1"_s, u"_ipp._tcp:1"_s}));
    const QStringList events = EventsIn(lines);
    EXPECT_EQ(QSet(events.begin(), events.begin() + 2),
              (QSet<QString>{u"new New Printer"_s, u"gone Printer _http._tcp"_s}));
    EXPECT_EQ(events[2], u"changed New Printer"_s);
    const QJsonObject changed = lines[3];
    EXPECT_EQ(changed[u"changes"_s].toArray(), QJsonArray{u"port"_s});
    EXPECT_EQ(changed[u"before"_s][u"port"_s].toInt(), 631);
    EXPECT_EQ(changed[u"service"_s][u"port"_s].toInt(), 632);
    EXPECT_EQ(changed[u"service"_s][u"type"_s].toString(), u"_ipp._tcp"_s);
    EXPECT_EQ(changed[u"families"_s].toArray(), QJsonArray{u"ipv4"_s});
    const QJsonObject added = lines[1][u"event"_s] == u"new"_s ? lines[1] : lines[2];
    EXPECT_EQ(added[u"service"_s][u"addresses"_s].toArray(), QJsonArray{u"10.0.0.1"_s})
        << "news once resolved and looked up";
}

// The watch's --timeout ends it normally once the sweep was written; a DNS-SD service that stops
// answering is followed by a sweep anew once it answers, and what changed meanwhile is written as
// events.
TEST(HeadlessSweep, AWatchSweepsAnewAfterItsServiceCameBack) {
    EngineHarness h;
    LittleNetwork network(*h.scripted, {"_ipp._tcp", "_http._tcp"});
    QTemporaryDir dir;
    const QString path = dir.filePath(u"watch.jsonl"_s);
    using Step = std::function<bool(const QList<QJsonObject>&)>;
    StreamScript script(path, {Step([&](const auto& lines) {
                            if (lines.empty()) return false;
                            h.scripted->LoseService();
                            network.SetTypes({"_ipp._tcp"});
                            // Before the engine asks again, 2 s after it lost the service.
                            QTimer::singleShot(600, [&] { h.scripted->RestoreService(); });
                            return true;
                        })});
    const Ended run = Sweep({.output = path, .compare = {}, .watch = true, .watchMs = 6000});
    EXPECT_EQ(run.status, app::kExitDone);
    EXPECT_GE(run.ms, 6000);
    const QList<QJsonObject> lines = Lines(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(EventsIn(lines), QStringList{u"gone Printer _http._tcp"_s});
}

// With --compare the first line is what changed since the saved sweep, on one line.
TEST(HeadlessSweep, AWatchComparedWithASavedSweepStartsWithWhatChanged) {
    QTemporaryDir dir;
    const QString before = SaveOldPrinterSweep(dir);
    ASSERT_FALSE(before.isEmpty());

    EngineHarness h;
    LittleNetwork network(*h.scripted, {"_ipp._tcp"});
    const QString path = dir.filePath(u"watch.jsonl"_s);
    using Step = std::function<bool(const QList<QJsonObject>&)>;
    StreamScript script(path, {Step([](const auto& lines) {
                            if (lines.empty()) return false;
                            std::raise(SIGINT);
                            return true;
                        })});
    const Ended run = Sweep({.output = path, .compare = before, .watch = true, .watchMs = 20000});
    EXPECT_EQ(run.status, app::kExitDone);
    EXPECT_LT(run.ms, 20000) << "ended by the signal";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_EQ(text.count('\n'), 1);
    const QJsonObject changes = QJsonDocument::fromJson(text).object();
    EXPECT_EQ(changes[u"since"_s][u"started"_s].toString(), u"2025-03-01T10:00:00.000Z"_s);
    EXPECT_EQ(changes[u"new"_s][0][u"name"_s].toString(), u"Printer _ipp._tcp"_s);
    EXPECT_EQ(changes[u"gone"_s][0][u"name"_s].toString(), u"Old Printer"_s);
}

// A watch whose sweep is never done ends as --json does when its timeout comes: what was found,
// not done, on one line, and status 2.
TEST(HeadlessSweep, AWatchWhoseSweepNeverEndsEndsAsJsonDoes) {
    EngineHarness h;
    LittleNetwork network(*h.scripted, {"_ipp._tcp", "_silent._tcp"}, {"_silent._tcp"});
    QTemporaryDir dir;
    const QString path = dir.filePath(u"watch.jsonl"_s);
    const Ended run = Sweep({.output = path, .compare = {}, .watch = true, .watchMs = 1500});
    EXPECT_EQ(run.status, app::kExitNotDone);
    bool partial = true;
    const QList<QJsonObject> lines = Lines(path, &partial);
    EXPECT_FALSE(partial);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_FALSE(lines[0][u"done"_s].toBool());
    EXPECT_EQ(TypesIn(lines[0]), (QStringList{u"_ipp._tcp:1"_s, u"_silent._tcp:0"_s}));
}

}  // namespace
