// SPDX-License-Identifier: MIT
// Browsing again, many times over: the real dialog over the real backend sweeps the network,
// and after each "Done browsing" browses again, as F5 does. After every sweep it prints what
// the process holds: resident memory, and open descriptors as the sweep starts (the previous
// sweep's requests closed) and ends (less one per request the sweep opened, each of which holds
// one). Run it where avahi-daemon runs (in the lab: lab.sh exec, or in_own_lab.sh).
//
//   dromlet_again [--sweeps N] [--timeout SECONDS] [--wait-first SECONDS]
//
// --wait-first lets a churning network fill up before the first sweep, so that the first
// sweep's figures are those of the network the later sweeps meet.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "bench/DialogApp.h"
#include "dnssd/Backend.h"
#include "dnssd/avahi/StackSockets.h"
#include "platform/Afx.h"
#include "tests/support/ObservedBackend.h"
#include "ui/DromletDlg.h"

namespace {

// Counts the requests opened and closed; passes everything on, and keeps nothing for a request
// once it is closed, so it adds nothing to the figures.
class Counting final : public dnssd::ObservedBackend {
public:
    explicit Counting(std::unique_ptr<dnssd::Backend> inner) : ObservedBackend(std::move(inner)) {}
    void RefDeallocate(DNSServiceRef sdRef) override {
        ++closed;
        ObservedBackend::RefDeallocate(sdRef);
    }

    long opened = 0;
    long closed = 0;

private:
    void OnOpened(size_t, Kind, const char*, DNSServiceRef ref) override {
        if (ref) ++opened;
    }
    void OnReply(size_t, DNSServiceRef, DNSServiceFlags) override {}
};

class AgainDlg final : public CDromletDlg {
public:
    using CDromletDlg::BrowseAgain;
    using CDromletDlg::m_status;
    using CDromletDlg::m_tree;
    bool Polling() const { return HasTimer(kPollTimer); }
};

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int CountNodes(const platform::TreeNode& node) {
    int count = int(node.children.size());
    for (const auto& child : node.children) count += CountNodes(*child);
    return count;
}

// Runs the event loop until the dialog stops polling or `limitMs` passes.
qint64 WaitForDone(AgainDlg& dlg, qint64 limitMs) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!dlg.Polling() || clock.elapsed() > limitMs) loop.quit();
    });
    check.start(10);
    loop.exec();
    return clock.elapsed();
}

}  // namespace

int main(int argc, char** argv) {
    int sweeps = 200;
    int timeoutSeconds = 120;
    int waitFirstSeconds = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sweeps") == 0 && i + 1 < argc) {
            sweeps = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            timeoutSeconds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--wait-first") == 0 && i + 1 < argc) {
            waitFirstSeconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: dromlet_again [--sweeps N] [--timeout SECONDS] "
                         "[--wait-first SECONDS]\n");
            return 2;
        }
    }
    DialogApp app(argc, argv, "dromlet_again");
    auto chosen = dnssd::ChooseBackend();
    if (!chosen) {
        std::fprintf(stderr, "dromlet_again: no DNS-SD backend answers\n");
        return 1;
    }
    const std::string backendName = chosen->Name();
    auto counting = std::make_unique<Counting>(std::move(chosen));
    const Counting& counter = *counting;
    dnssd::InstallBackend(std::move(counting));
    if (waitFirstSeconds > 0) {
        QEventLoop wait;
        QTimer::singleShot(waitFirstSeconds * 1000, &wait, &QEventLoop::quit);
        wait.exec();
    }

    auto dlg = std::make_unique<AgainDlg>();
    long firstKb = 0, maxKb = 0, lastKb = 0;
    int firstFds = 0, firstStartFds = 0, maxBase = 0, minBase = 1 << 30, unfinished = 0;
    int startFdsOther = 0;  // sweeps that started with another count than the first
    qint64 slowestMs = 0, totalMs = 0;
    for (int sweep = 1; sweep <= sweeps; ++sweep) {
        const long openedBefore = counter.opened;
        if (sweep == 1) {
            dlg->Create();
            if (dlg->GetSafeHwnd()) dlg->GetSafeHwnd()->show();
        } else {
            dlg->BrowseAgain();
        }
        // Only the new enumeration is open now.
        const int startFds =
            int(dnssd::avahi::OpenDescriptors().size()) - int(counter.opened - openedBefore);
        if (sweep == 1) firstStartFds = startFds;
        startFdsOther += startFds != firstStartFds;
        const qint64 ms = WaitForDone(*dlg, qint64(timeoutSeconds) * 1000);
        // A sweep after the first adds what changed after "Done browsing".
        const bool done = !dlg->Polling() &&
                          dlg->m_status.GetWindowText().startsWith(QStringLiteral("Done browsing"));
        unfinished += !done;
        const int nodes = CountNodes(dlg->Model().Root());
        lastKb = ResidentKb();
        const int fds = int(dnssd::avahi::OpenDescriptors().size());
        const long opened = counter.opened - openedBefore;
        // Every request of the sweep holds its descriptor until the next browse again.
        const int base = fds - int(opened);
        if (sweep == 1) {
            firstKb = lastKb;
            firstFds = fds;
        }
        maxKb = std::max(maxKb, lastKb);
        maxBase = std::max(maxBase, base);
        minBase = std::min(minBase, base);
        slowestMs = std::max(slowestMs, ms);
        totalMs += ms;
        std::printf(
            "sweep=%d done=%d ms=%lld nodes=%d requests=%ld rss_kb=%ld fds_at_start=%d fds=%d "
            "fds_less_requests=%d closed_so_far=%ld\n",
            sweep, done ? 1 : 0, static_cast<long long>(ms), nodes, opened, lastKb, startFds, fds,
            base, counter.closed);
        std::fflush(stdout);
    }
    std::printf(
        "backend=%s sweeps=%d unfinished=%d alerts=%d mean_ms=%lld slowest_ms=%lld "
        "first_rss_kb=%ld last_rss_kb=%ld max_rss_kb=%ld last_minus_first_kb=%ld "
        "max_minus_first_kb=%ld fds_at_first_start=%d sweeps_starting_with_other_fds=%d "
        "first_fds=%d fds_less_requests_min=%d max=%d opened=%ld closed=%ld\n",
        backendName.c_str(), sweeps, unfinished, app.Alerts(),
        static_cast<long long>(sweeps ? totalMs / sweeps : 0), static_cast<long long>(slowestMs),
        firstKb, lastKb, maxKb, lastKb - firstKb, maxKb - firstKb, firstStartFds, startFdsOther,
        firstFds, minBase, maxBase, counter.opened, counter.closed);
    std::fflush(stdout);

    // Open requests end with the backend, after the dialog that used them.
    dlg.reset();
    dnssd::InstallBackend(nullptr);
    return unfinished == 0 && app.Alerts() == 0 ? 0 : 1;
}
