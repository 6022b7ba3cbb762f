// SPDX-License-Identifier: MIT
// Watching with no window, for figures: the engine over the backend the program would choose,
// the window's model with no widget, and a journal. Prints each event as it is told, with the
// CLOCK_MONOTONIC time, and now and then the process's resident memory and open descriptors.
// Run it in the lab (lab.sh exec); watch_events.sh drives it.
//
//   dromlet_watch_events [--seconds N] [--memory-every SECONDS] [--journal-capacity N] [--quiet]
//
// Lines, tab-separated:
//   backend  NAME
//   watching T
//   event    T  new|gone|changed  TYPE  NAME  HOST  PORT  TXT (entries joined by ;)  ADDRESSES
//   memory   T  rss_kb  fds  journal_events  dropped  services_in_record  rows
#include <dirent.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "discovery/DiscoveryEngine.h"
#include "discovery/DiscoveryView.h"
#include "discovery/Journal.h"
#include "dnssd/Backend.h"
#include "platform/TreeItems.h"

namespace {

// Seconds on the same CLOCK_MONOTONIC clock for every printed line, so differences between lines
// are intervals: tv_sec 12 and tv_nsec 500000000 give 12.5.
double Monotonic() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Scans every line of /proc/self/status and keeps the number after "VmRSS:", which strtol reads
// past its leading spaces; -1 when the file cannot be opened or no such line is found.
long ResidentKb() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kb;
}

// Counts the entries of /proc/self/fd, skipping the "." and ".." entries; -1 when the directory
// cannot be opened.
int OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    // The descriptor opendir holds is listed among the entries while they are read, so it is taken
    // off the count.
    return count - 1;  // the directory's own
}

// Names from the network, on one line of one field.
std::string Field(const std::string& bytes) {
    std::string out;
    // Tabs, newlines and carriage returns become spaces, so a name can neither split its line nor
    // shift the tab-separated fields after it; every other byte is passed through as it is.
    for (const char c : bytes) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

// The window's model with no widget, plus a QTimer standing in for the poll timer and a journal of
// every event told; only alerts, the start of watching and events are printed.
class BenchView final : public discovery::ModelView {
public:
    explicit BenchView(size_t capacity, bool quiet) : m_journal(capacity), m_quiet(quiet) {
        // Each timeout passes the engine the id from the latest SetPollTimer; ticks before main
        // sets engine do nothing.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (engine) engine->OnTimer(m_timerId);
        });
    }

    CDiscoveryEngine* engine = nullptr;
    const discovery::Journal& Journal() const { return m_journal; }

    void SetStatus(const QString&) override {}
    void ShowAlert(const QString& text) override {
        std::printf("alert\t%.6f\t%s\n", Monotonic(), text.toStdString().c_str());
        std::fflush(stdout);
    }
    void RepaintTree() override {}
    // QTimer::start restarts a running timer, so a second call only changes the id and the period.
    void SetPollTimer(UINT_PTR id, UINT periodMs) override {
        m_timerId = id;
        m_timer.start(int(periodMs));
    }
    void KillPollTimer(UINT_PTR) override { m_timer.stop(); }
    void WatchStarted(const std::shared_ptr<const discovery::SweepRecord>& sweep,
                      std::shared_ptr<const discovery::SweepRecord> from) override {
        // The base call lets the model mark rows against `from` before the line is printed.
        ModelView::WatchStarted(sweep, std::move(from));
        std::printf("watching\t%.6f\n", Monotonic());
        std::fflush(stdout);
    }
    void ServiceEvent(const discovery::SweepEvent& event) override {
        // Taken before any formatting, so the printed time is when the engine told the event.
        const double at = Monotonic();
        if (!m_quiet) {
            const discovery::Instance& service = event.service;
            std::string host, port, txt, addresses;
            // Only the first resolved answer is printed; a service with none prints empty host,
            // port, TXT and address fields.
            if (!service.resolved.empty()) {
                const discovery::Resolved& answer = service.resolved.front();
                host = Field(answer.host);
                port = std::to_string(answer.port);
                for (const std::string& entry : answer.txt)
                    txt += (txt.empty() ? "" : ";") + Field(entry);
                for (const discovery::IpAddress& address : answer.addresses)
                    addresses += (addresses.empty() ? "" : ",") + discovery::AddressText(address);
            }
            std::printf("event\t%.6f\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", at,
                        discovery::EventName(event.kind), Field(event.type).c_str(),
                        Field(service.name).c_str(), host.c_str(), port.c_str(), txt.c_str(),
                        addresses.c_str());
            std::fflush(stdout);
        }
        // Recorded even with --quiet, so memory lines count events either way.
        m_journal.Add(event);
    }

private:
    discovery::Journal m_journal;
    bool m_quiet;
    QTimer m_timer;
    UINT_PTR m_timerId = 0;
};

// Every instance in the record, across all types.
size_t Services(const discovery::SweepRecord& record) {
    size_t count = 0;
    for (const discovery::ServiceType& type : record.types) count += type.instances.size();
    return count;
}

// Every row below `node`, `node` itself not counted: a root with 2 types of 3 instances each gives
// 2 + 6 = 8.
size_t Rows(const platform::TreeNode& node) {
    size_t count = node.children.size();
    for (const auto& child : node.children) count += Rows(*child);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    // A 60-second run with no memory lines unless the options say otherwise.
    double seconds = 60, memoryEvery = 0;
    size_t capacity = discovery::Journal::kCapacity;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option whose value is missing falls through to the usage message and exit code 2.
        if (arg == "--seconds" && i + 1 < argc) {
            // atof gives 0 for text that is not a number, and the quit timer then fires as soon as
            // the loop runs.
            seconds = std::atof(argv[++i]);
        } else if (arg == "--memory-every" && i + 1 < argc) {
            memoryEvery = std::atof(argv[++i]);
        } else if (arg == "--journal-capacity" && i + 1 < argc) {
            capacity = size_t(std::atol(argv[++i]));
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            std::fprintf(stderr,
                         "usage: dromlet_watch_events [--seconds N] [--memory-every SECONDS] "
                         "[--journal-capacity N] [--quiet]\n");
            return 2;
        }
    }
    // Made only after the arguments are parsed, so a usage error returns before Qt starts.
    QCoreApplication app(argc, argv);
    // The chooser is installed first so Choose has it to run; with no backend chosen, "none" is
    // printed.
    dnssd::InstallChooser([] { return dnssd::ChooseBackend(); });
    dnssd::Choose();
    const dnssd::Backend* backend = dnssd::CurrentBackend();
    std::printf("backend\t%s\n", backend ? backend->Name() : "none");
    std::fflush(stdout);

    BenchView view(capacity, quiet);
    CDiscoveryEngine engine(view);
    // Set before StartBrowsing starts the poll timer, so its first tick reaches the engine.
    view.engine = &engine;
    // Asked before the first sweep opens, so that sweep is one that may watch.
    engine.AskToWatch(true);
    engine.StartBrowsing();

    QTimer memory;
    QObject::connect(&memory, &QTimer::timeout, [&] {
        std::printf("memory\t%.6f\t%ld\t%d\t%zu\t%zu\t%zu\t%zu\n", Monotonic(), ResidentKb(),
                    OpenDescriptors(), view.Journal().Events().size(), view.Journal().Dropped(),
                    Services(engine.Record()), Rows(view.Model().Root()));
        std::fflush(stdout);
    });
    // Milliseconds: --memory-every 2.5 gives 2500.
    if (memoryEvery > 0) memory.start(int(memoryEvery * 1000));
    QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    const int code = app.exec();
    // Closes every request once the loop has returned.
    engine.StopWatching();
    return code;
}
