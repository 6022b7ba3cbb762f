// SPDX-License-Identifier: MIT
// Micro-benchmarks of the two per-reply costs that grow with the network: placing a node among
// its sorted siblings, and walking a TXT record; and of a keystroke in the find bar over a large
// network's tree.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "discovery/ReplyText.h"
#include "dnssd/Backend.h"
#include "platform/Afx.h"
#include "platform/TreeFind.h"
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

// A network of services as `tests/lab/make_fixture.py 50 N` publishes it, as the tree shows it
// once every row is in: a type row for each of a dozen types, and under it, for each service,
// its instance row with the host name (and its address under it), port, interface and TXT
// entries. 1250 services make about 9000 rows.
int FillNetwork(CTreeCtrl& tree, int services) {
    struct Kind {
        const char* type;
        int port;
        QStringList txt;
    };
    const Kind kinds[] = {
        {"_http._tcp", 80, {"path=/"}},
        {"_ipp._tcp", 631, {"txtvers=1", "rp=printers/queue", "note=lab", "pdl=application/pdf"}},
        {"_ssh._tcp", 22, {}},
        {"_sftp-ssh._tcp", 22, {}},
        {"_smb._tcp", 445, {}},
        {"_printer._tcp", 515, {"txtvers=1", "rp=lpt1"}},
        {"_pdl-datastream._tcp", 9100, {"txtvers=1"}},
        {"_raop._tcp", 7000, {"txtvers=1", "ch=2", "cn=0,1", "et=0,3"}},
        {"_rtsp._tcp", 554, {"path=/stream"}},
        {"_mqtt._tcp", 1883, {"txtvers=1"}},
        {"_device-info._tcp", 0, {"model=LabServer"}},
        {"_nfs._tcp", 2049, {"path=/export"}},
    };
    const auto add = [&](const QString& text, HTREEITEM parent, HTREEITEM position) {
        return tree.InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, position);
    };
    std::vector<HTREEITEM> typeRows;
    for (const Kind& kind : kinds)
        typeRows.push_back(add(QString::fromLatin1(kind.type), TVI_ROOT, TVI_SORT));
    int rows = int(typeRows.size());
    for (int j = 0; j < services; ++j) {
        const Kind& kind = kinds[j % std::size(kinds)];
        const int host = j % 50 + 1;
        const QString label = QString::fromLatin1(kind.type).section(u'.', 0, 0).mid(1);
        const HTREEITEM instance =
            add(QString::asprintf("%s %04d on host-%03d", qPrintable(label), j + 1, host),
                typeRows[j % std::size(kinds)], TVI_SORT);
        const HTREEITEM hostRow =
            add(QString::asprintf("Host name: host-%03d.local.", host), instance, TVI_LAST);
        add(QString::asprintf("169.254.10.%d", host), hostRow, TVI_LAST);
        add(QString::asprintf("Host port: %d", kind.port), instance, TVI_LAST);
        add(QStringLiteral("Network interface: veth0"), instance, TVI_LAST);
        for (const QString& entry : kind.txt + QStringList{QString::asprintf("id=%d", j + 1)})
            add(entry, instance, TVI_LAST);
        rows += 6 + int(kind.txt.size());
    }
    return rows;
}

// One keystroke in the find bar over the network's tree: the tree filtered anew, laid out and
// painted. Each iteration types the last character of the longer text or takes it back, so
// every one is a keystroke; the texts go from matching nearly every row to matching none.
void BM_FindKeystroke(benchmark::State& state) {
    static const std::pair<QString, QString> texts[] = {
        {QString(), QStringLiteral("o")},                                   // the first keystroke
        {QStringLiteral("_tc"), QStringLiteral("_tcp")},                    // every type
        {QStringLiteral("host-01"), QStringLiteral("host-017")},            // hosts and instances
        {QStringLiteral("169.254.10.1"), QStringLiteral("169.254.10.17")},  // addresses, deep
        {QStringLiteral("zz"), QStringLiteral("zzz")},                      // nothing
    };
    BenchDlg& dlg = Dialog();
    CTreeCtrl& tree = dlg.m_tree;
    tree.DeleteAllItems();
    const int rows = FillNetwork(tree, int(state.range(0)));
    auto* bar = dynamic_cast<platform::TreeFindBar*>(
        dlg.GetSafeHwnd()->findChild<QWidget*>(QStringLiteral("findBar")));
    if (!bar) return state.SkipWithError("no find bar");
    bar->Open();
    const auto& [shorter, longer] = texts[state.range(1)];
    bar->Text()->setText(shorter);
    QCoreApplication::processEvents();
    bool longerNext = true;
    int matches = 0;
    for (auto _ : state) {
        bar->Text()->setText(longerNext ? longer : shorter);
        // The view lays the rows out once the event loop runs; the paint is counted even if the
        // loop left it for later.
        QCoreApplication::processEvents();
        dlg.GetSafeHwnd()->repaint();
        matches = std::max(matches, bar->Matches());
        longerNext = !longerNext;
    }
    state.SetLabel(QStringLiteral("\"%1\" and \"%2\"").arg(shorter, longer).toStdString());
    state.counters["rows"] = rows;
    state.counters["most_matches"] = matches;
    bar->Close();
    tree.DeleteAllItems();
    QCoreApplication::processEvents();
}
BENCHMARK(BM_FindKeystroke)->ArgsProduct({{1250}, {0, 1, 2, 3, 4}})->Unit(benchmark::kMillisecond);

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
