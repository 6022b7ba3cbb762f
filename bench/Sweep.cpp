// SPDX-License-Identifier: MIT
// One sweep of the network by the real dialog over the real backend, as the program does it,
// reduced to one line of figures. Run it where avahi-daemon runs (in the lab: lab.sh exec).
//
//   dromlet_sweep [--timeout SECONDS] [--extra-tick-ms MS] [--hidden] [--outline] [--ipv6]
//
// --extra-tick-ms also runs the poll tick every MS milliseconds besides the dialog's own timer:
// the difference it makes is the share of the sweep spent waiting for the next tick.
// The dialog starts as on a first start, from settings of its own; --ipv6 turns on "Show IPv6
// addresses" in them, so that each host's lookup asks for both families.
#include <poll.h>
#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/DialogApp.h"
#include "dnssd/Backend.h"
#include "platform/Afx.h"
#include "platform/Settings.h"
#include "platform/TreeCopy.h"
#include "tests/support/ObservedBackend.h"
#include "ui/DromletDlg.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

enum Stage { kTypes, kBrowse, kResolve, kLookup, kStages };
constexpr const char* kStageNames[kStages] = {"types", "browse", "resolve", "lookup"};

// When each request opened and when its batch ended, as the engine saw it (the end is the
// dispatch of its first reply without MoreComing).
struct Trace {
    Stage stage;
    std::string what;
    Clock::time_point opened;
    std::optional<Clock::time_point> ended;
};

// Counts what the engine asks of the backend and times each request from its opening to the
// end of its batch.
class CountingBackend final : public dnssd::ObservedBackend {
public:
    explicit CountingBackend(std::unique_ptr<dnssd::Backend> inner)
        : ObservedBackend(std::move(inner)) {}

    DNSServiceErrorType ProcessResult(DNSServiceRef sdRef) override {
        ++dispatches;
        const int before = delivered;
        const Clock::time_point start = Clock::now();
        const DNSServiceErrorType error = ObservedBackend::ProcessResult(sdRef);
        longestDispatch = std::max(longestDispatch, Clock::now() - start);
        mostReplies = std::max(mostReplies, delivered - before);
        if (logCalls) {
            const auto it = m_byRef.find(sdRef);
            const Trace* trace = it == m_byRef.end() ? nullptr : &m_traces[it->second];
            calls += ' ';
            calls += trace ? kStageNames[trace->stage] + (':' + trace->what) : "?";
            calls += '/' + std::to_string(delivered - before);
            if (trace && trace->ended && *trace->ended >= start) calls += "/end";
        }
        return error;
    }

    int Opened(Stage stage) const {
        int count = 0;
        for (const Trace& trace : m_traces) count += trace.stage == stage;
        return count;
    }
    // The last end of a batch of that kind, from `start`; -1 when none ended.
    double LastEndMs(Stage stage, Clock::time_point start) const {
        double last = -1;
        for (const Trace& trace : m_traces)
            if (trace.stage == stage && trace.ended)
                last = std::max(last, Ms(*trace.ended - start));
        return last;
    }
    // The longest time from opening to the end of the batch, over requests of that kind.
    double LongestWaitMs(Stage stage) const {
        double longest = -1;
        for (const Trace& trace : m_traces)
            if (trace.stage == stage && trace.ended)
                longest = std::max(longest, Ms(*trace.ended - trace.opened));
        return longest;
    }

    int dispatches = 0;
    Clock::duration longestDispatch{};
    int mostReplies = 0;  // in one dispatch
    int delivered = 0;    // replies handed to the engine, by every request
    // With logCalls, each dispatch as "kind:what/replies", "/end" when it ended the batch.
    bool logCalls = false;
    std::string calls;

private:
    void OnOpened(size_t, Kind kind, const char* what, DNSServiceRef ref) override {
        Stage stage = kLookup;
        if (kind == Kind::Browse)
            stage = std::strcmp(what, "_services._dns-sd._udp") == 0 ? kTypes : kBrowse;
        if (kind == Kind::Resolve) stage = kResolve;
        if (ref) m_byRef[ref] = m_traces.size();
        m_traces.push_back(Trace{stage, what ? what : "", Clock::now(), {}});
    }
    void OnReply(size_t request, DNSServiceRef, DNSServiceFlags flags) override {
        ++delivered;
        Trace& trace = m_traces[request];
        if (!trace.ended && !(flags & kDNSServiceFlagsMoreComing)) trace.ended = Clock::now();
    }

    std::vector<Trace> m_traces;
    std::unordered_map<DNSServiceRef, size_t> m_byRef;
};

struct TickFigures {
    int ticks = 0;
    int busyTicks = 0;    // ticks that dispatched anything
    int cappedTicks = 0;  // ticks that stopped at the dispatch limit with work left
    size_t maxReady = 0;  // most descriptors readable when a tick began
    size_t maxOpen = 0;   // most requests in the registry
    Clock::duration longest{};
    // The processor time of the longest tick: its wall time less what it spent waiting for a
    // core (the lab's daemon and responder run on the same machine).
    std::chrono::nanoseconds longestCpu{};
    std::vector<Clock::duration> busy;  // how long each tick that dispatched took
};

// This thread's processor time.
std::chrono::nanoseconds ThreadCpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The given share's percentile of the durations (nearest rank), 0 when there are none.
double PercentileMs(std::vector<Clock::duration> durations, double share) {
    if (durations.empty()) return 0;
    std::sort(durations.begin(), durations.end());
    const size_t rank = size_t(std::ceil(share * double(durations.size())));
    return Ms(durations[std::clamp<size_t>(rank, 1, durations.size()) - 1]);
}

// How long the event loop was kept from running a precise timer of `period`: what holds the
// window, ticks and the repaints and layouts after them alike.
class StallMeter {
public:
    explicit StallMeter(std::chrono::milliseconds period) : m_period(period) {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            if (m_last != Clock::time_point{}) m_stalls.push_back(now - m_last - m_period);
            m_last = now;
        });
        m_timer.start(int(period.count()));
    }
    void Stop() { m_timer.stop(); }
    double LongestMs() const {
        return m_stalls.empty() ? 0 : Ms(*std::max_element(m_stalls.begin(), m_stalls.end()));
    }
    double PercentileMs(double share) const { return ::PercentileMs(m_stalls, share); }

private:
    std::chrono::milliseconds m_period;
    QTimer m_timer;
    Clock::time_point m_last{};
    std::vector<Clock::duration> m_stalls;
};

class SweepDlg final : public CDromletDlg {
public:
    SweepDlg(CountingBackend& counter, QEventLoop& loop) : m_counter(counter), m_loop(loop) {}

    using CDromletDlg::m_status;
    using CDromletDlg::m_tree;
    bool Polling() const { return HasTimer(kPollTimer); }
    void ExtraTick() {
        if (Polling()) OnTimer(kPollTimer);
    }

    TickFigures figures;
    Clock::time_point doneAt{};
    // One line a tick: ms since the start, requests readable and open before it, dispatches.
    FILE* trace = nullptr;
    Clock::time_point started{};

protected:
    void OnTimer(UINT_PTR id) override {
        if (id != kPollTimer || !Polling()) return CDromletDlg::OnTimer(id);
        const size_t ready = ReadyNow();
        const size_t open = Engine().RequestSockets().size();
        figures.maxReady = std::max(figures.maxReady, ready);
        figures.maxOpen = std::max(figures.maxOpen, open);

        const int before = m_counter.dispatches;
        const Clock::time_point start = Clock::now();
        const auto cpuStart = ThreadCpu();
        CDromletDlg::OnTimer(id);
        const Clock::duration took = Clock::now() - start;
        const auto cpu = ThreadCpu() - cpuStart;

        const int dispatched = m_counter.dispatches - before;
        ++figures.ticks;
        if (dispatched > 0) {
            ++figures.busyTicks;
            figures.busy.push_back(took);
        }
        // The engine returns after its last allowed dispatch; anything still open waits a period.
        if (dispatched >= CDiscoveryEngine::kMaxDispatchesPerTick && Polling())
            ++figures.cappedTicks;
        if (took > figures.longest) {
            figures.longest = took;
            figures.longestCpu = cpu;
        }
        if (trace)
            std::fprintf(trace, "%.1f ready=%zu open=%zu dispatched=%d took=%.2f cpu=%.2f%s\n",
                         Ms(start - started), ready, open, dispatched, Ms(took), Ms(cpu),
                         m_counter.calls.c_str());
        m_counter.calls.clear();
        if (!Polling()) {
            doneAt = Clock::now();
            m_loop.quit();
        }
    }

private:
    size_t ReadyNow() const {
        std::vector<pollfd> fds;
        for (const auto& [request, socket] : Engine().RequestSockets())
            if (socket >= 0) fds.push_back(pollfd{socket, POLLIN, 0});
        if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return 0;
        size_t ready = 0;
        for (const pollfd& fd : fds) ready += (fd.revents & POLLIN) != 0;
        return ready;
    }

    CountingBackend& m_counter;
    QEventLoop& m_loop;
};

int CountNodes(const platform::TreeNode& node) {
    int count = int(node.children.size());
    for (const auto& child : node.children) count += CountNodes(*child);
    return count;
}

double PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

struct Options {
    int timeoutSeconds = 120;
    int extraTickMs = 0;
    bool hidden = false;
    bool outline = false;
    bool ipv6 = false;
    const char* trace = nullptr;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--timeout" && hasValue) {
            options.timeoutSeconds = std::atoi(argv[++i]);
        } else if (arg == "--extra-tick-ms" && hasValue) {
            options.extraTickMs = std::atoi(argv[++i]);
        } else if (arg == "--hidden") {
            options.hidden = true;
        } else if (arg == "--trace" && hasValue) {
            options.trace = argv[++i];
        } else if (arg == "--outline") {
            options.outline = true;
        } else if (arg == "--ipv6") {
            options.ipv6 = true;
        } else {
            return false;
        }
    }
    return options.timeoutSeconds > 0 && options.extraTickMs >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: dromlet_sweep [--timeout SECONDS] [--extra-tick-ms MS] [--hidden] "
                     "[--outline] [--trace FILE] [--ipv6]\n");
        return 2;
    }
    // The user's settings (types asked for, watching) would make another sweep of it.
    const QTemporaryDir config;
    if (!config.isValid()) {
        std::fprintf(stderr, "dromlet_sweep: no temporary folder for the settings\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    DialogApp app(argc, argv, "dromlet_sweep");
    if (options.ipv6) platform::AppSettings()->setValue(QStringLiteral("Browse/ipv6"), true);

    const Clock::time_point start = Clock::now();
    auto chosen = dnssd::ChooseBackend();
    if (!chosen) {
        std::fprintf(stderr, "dromlet_sweep: no DNS-SD backend answers\n");
        return 1;
    }
    const std::string backendName = chosen->Name();
    auto counting = std::make_unique<CountingBackend>(std::move(chosen));
    CountingBackend& counter = *counting;
    dnssd::InstallBackend(std::move(counting));
    const Clock::time_point connected = Clock::now();

    QEventLoop loop;
    auto dlg = std::make_unique<SweepDlg>(counter, loop);
    dlg->started = start;
    if (options.trace) dlg->trace = std::fopen(options.trace, "w");
    counter.logCalls = dlg->trace != nullptr;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(options.timeoutSeconds * 1000);
    QTimer extraTick;
    QObject::connect(&extraTick, &QTimer::timeout, [&dlg] { dlg->ExtraTick(); });

    dlg->Create();
    // Shown, so repaints cost what they cost in the program (on the offscreen platform).
    if (!options.hidden && dlg->GetSafeHwnd()) dlg->GetSafeHwnd()->show();
    if (options.extraTickMs > 0) extraTick.start(options.extraTickMs);
    StallMeter stalls(std::chrono::milliseconds(4));
    if (dlg->Polling()) loop.exec();
    stalls.Stop();
    extraTick.stop();

    const QString status = dlg->m_status.GetWindowText();
    const bool done = !dlg->Polling() && status == QStringLiteral("Done browsing");
    const int nodes = CountNodes(dlg->Model().Root());
    const int types = int(dlg->Model().Root().children.size());
    const double doneMs = done ? Ms(dlg->doneAt - start) : -1;

    std::string stages;
    for (int kind = 0; kind < kStages; ++kind) {
        const auto k = static_cast<Stage>(kind);
        char field[128];
        std::snprintf(field, sizeof field, " %s_opened=%d %s_end_ms=%.0f %s_longest_ms=%.0f",
                      kStageNames[kind], counter.Opened(k), kStageNames[kind],
                      counter.LastEndMs(k, start), kStageNames[kind], counter.LongestWaitMs(k));
        stages += field;
    }
    std::printf(
        "backend=%s done=%d done_ms=%.0f nodes=%d types=%d ipv6=%d alerts=%d peak_rss_mb=%.1f "
        "longest_tick_ms=%.2f longest_tick_cpu_ms=%.2f p99_tick_ms=%.2f longest_stall_ms=%.2f "
        "p99_stall_ms=%.2f "
        "ticks=%d busy_ticks=%d capped_ticks=%d dispatches=%d "
        "longest_dispatch_ms=%.2f most_replies_per_dispatch=%d replies=%d max_ready=%zu "
        "max_open=%zu connect_ms=%.1f%s\n",
        backendName.c_str(), done ? 1 : 0, doneMs, nodes, types,
        dlg->Engine().Record().families.ipv6 ? 1 : 0, app.Alerts(), PeakRssMb(),
        Ms(dlg->figures.longest), Ms(dlg->figures.longestCpu),
        PercentileMs(dlg->figures.busy, 0.99), stalls.LongestMs(), stalls.PercentileMs(0.99),
        dlg->figures.ticks, dlg->figures.busyTicks, dlg->figures.cappedTicks, counter.dispatches,
        Ms(counter.longestDispatch), counter.mostReplies, counter.delivered, dlg->figures.maxReady,
        dlg->figures.maxOpen, Ms(connected - start), stages.c_str());
    if (!done)
        std::fprintf(stderr, "dromlet_sweep: no \"Done browsing\" within %d s; status: %s\n",
                     options.timeoutSeconds, status.toUtf8().constData());
    if (options.outline) {
        const QByteArray outline = platform::RowsAsText(&dlg->Model()).toUtf8();
        std::fwrite(outline.constData(), 1, size_t(outline.size()), stdout);
    }
    std::fflush(stdout);
    if (dlg->trace) std::fclose(dlg->trace);

    // Open requests end with the backend, after the dialog that used them.
    dlg.reset();
    dnssd::InstallBackend(nullptr);
    return done && app.Alerts() == 0 ? 0 : 1;
}
