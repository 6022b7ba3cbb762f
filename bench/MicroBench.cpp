// SPDX-License-Identifier: MIT
// Micro-benchmarks of the two per-reply costs that grow with the network: placing a node among
// its sorted siblings, and walking a TXT record.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QString>
#include <QTreeWidget>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "discovery/ReplyText.h"
#include "dnssd/Backend.h"
#include "platform/Afx.h"
#include "tests/support/ScriptedBackend.h"
#include "ui/DromletDlg.h"

namespace {

// The real dialog and its tree control; the scripted backend never answers, so nothing but the
// benchmark touches the tree.
class BenchDlg final : public CDromletDlg {
public:
    using CDromletDlg::m_status;
    using CDromletDlg::m_tree;
};

BenchDlg& Dialog() {
    static BenchDlg* dlg = [] {
        dnssd::InstallBackend(std::make_unique<dnssd::ScriptedBackend>());
        auto* made = new BenchDlg;
        made->Create();
        made->KillTimer(CDromletDlg::kPollTimer);
        // Shown, as the program's window is: a shown widget's updates cost more.
        if (made->GetSafeHwnd()) made->GetSafeHwnd()->show();
        return made;
    }();
    return *dlg;
}

// Instance names as a large network has them, in the order the network happens to answer.
std::vector<QString> InstanceNames(int count, bool shuffled) {
    std::vector<QString> names;
    for (int i = 0; i < count; ++i)
        names.push_back(QString::asprintf("http %04d on host-%03d", i + 1, i % 50 + 1));
    if (shuffled) std::shuffle(names.begin(), names.end(), std::mt19937(7));
    return names;
}

void InsertUnderFreshRoot(benchmark::State& state, HTREEITEM position, bool shuffled) {
    CTreeCtrl& tree = Dialog().m_tree;
    const std::vector<QString> names = InstanceNames(int(state.range(0)), shuffled);
    for (auto _ : state) {
        const HTREEITEM root = tree.InsertItem(TVIF_TEXT, QStringLiteral("_http._tcp"), 0, 0, 0, 0,
                                               0, TVI_ROOT, TVI_LAST);
        for (const QString& name : names)
            benchmark::DoNotOptimize(
                tree.InsertItem(TVIF_TEXT, name, 0, 0, 0, 0, 0, root, position));
        state.PauseTiming();
        delete root;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_InsertSortedShuffled(benchmark::State& state) {
    InsertUnderFreshRoot(state, TVI_SORT, true);
}
void BM_InsertSortedInOrder(benchmark::State& state) {
    InsertUnderFreshRoot(state, TVI_SORT, false);
}
void BM_InsertLast(benchmark::State& state) {
    InsertUnderFreshRoot(state, TVI_LAST, true);
}
BENCHMARK(BM_InsertSortedShuffled)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertSortedInOrder)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertLast)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The status line changes with every request opened.
void BM_StatusText(benchmark::State& state) {
    CEdit& status = Dialog().m_status;
    const std::vector<QString> names = InstanceNames(1000, true);
    size_t i = 0;
    for (auto _ : state) {
        status.SetWindowText(discovery::Format("Resolving instance of %s %s",
                                               {names[i++ % names.size()], u"_http._tcp."_qs}));
    }
}
BENCHMARK(BM_StatusText);

std::vector<unsigned char> TxtRecord(const std::vector<std::string>& entries) {
    std::vector<unsigned char> record;
    for (const std::string& entry : entries) {
        record.push_back(static_cast<unsigned char>(entry.size()));
        record.insert(record.end(), entry.begin(), entry.end());
    }
    return record;
}

void WalkTxt(benchmark::State& state, const std::vector<unsigned char>& record) {
    size_t entries = 0;
    for (auto _ : state) {
        const auto walked = discovery::TxtEntries(record.data(), record.size());
        entries = walked.size();
        benchmark::DoNotOptimize(walked.data());
    }
    state.counters["entries"] = double(entries);
    state.SetBytesProcessed(state.iterations() * int64_t(record.size()));
}

// A printer's record, as the lab's larger fixtures publish it.
void BM_TxtWalkPrinter(benchmark::State& state) {
    WalkTxt(state, TxtRecord({"txtvers=1", "rp=printers/queue", "note=lab", "pdl=application/pdf",
                              "id=1"}));
}
// The largest record there can be: 255 entries of 255 bytes.
void BM_TxtWalkFull(benchmark::State& state) {
    WalkTxt(state, TxtRecord(std::vector<std::string>(255, std::string(255, 'x'))));
}
BENCHMARK(BM_TxtWalkPrinter);
BENCHMARK(BM_TxtWalkFull)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dnssd::InstallBackend(nullptr);
    return 0;
}
