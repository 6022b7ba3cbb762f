// SPDX-License-Identifier: MIT
// The dialog over the backend the program chooses, on networks that keep it busy: one that
// churns (fixtures/churn.json: the small fixture plus instances and types that come and go all
// the time) and one of a thousand service types. The sweep must end with what is there shown,
// no alert, and no reply handed to the engine for a request after that request's batch ended,
// nor after it was closed by browsing again.
// Runs only in a namespace made with `ip netns add` (in_own_lab.sh).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tests/e2e/LabDialog.h"
#include "tests/support/BatchWatch.h"

using testing_support::BatchWatch;
using testing_support::Harness;
using namespace lab_dialog;

namespace {

// The outline without what the churning responder adds: its _churn-N types and its
// "Churn NNNNNN" instances of the fixture's types, each with everything under it.
QString WithoutChurn(const QString& outline, int& churnNodes) {
    QStringList kept;
    qsizetype droppedDepth = -1;  // lines deeper than a dropped node go with it
    for (const QString& line : outline.split(u'\n')) {
        qsizetype indent = 0;
        while (indent < line.size() && line[indent] == u' ') ++indent;
        const qsizetype depth = indent / 2;
        if (droppedDepth >= 0 && depth > droppedDepth && indent < line.size()) continue;
        droppedDepth = -1;
        const QString text = line.mid(indent);
        if ((depth == 0 && text.startsWith(QStringLiteral("_churn-"))) ||
            (depth == 1 && text.startsWith(QStringLiteral("Churn ")))) {
            droppedDepth = depth;
            ++churnNodes;
            continue;
        }
        kept << line;
    }
    return kept.join(u'\n');
}

QString FirstAlerts(const QStringList& alerts) {
    return QString::number(alerts.size()) + QStringLiteral(": ") + alerts.mid(0, 5).join(u'|');
}

// Sweeps with the real poll timer until "Done browsing" or `limitMs`; returns the time taken.
qint64 Sweep(Harness& h, qint64 limitMs) {
    h.UseOsInterfaceTable();
    h.Open();
    QElapsedTimer clock;
    clock.start();
    while (h.dlg->Polling() && clock.elapsed() < limitMs) QTest::qWait(50);
    return clock.elapsed();
}

void PrintBatches(const char* what, const BatchWatch& watch, qint64 sweepMs) {
    std::printf(
        "%s through %s: %lld ms to the end of the sweep; %d requests, %d replies, %d after "
        "their batch ended\n",
        what, ExpectedBackend().c_str(), static_cast<long long>(sweepMs), watch.Requests(),
        watch.Replies(), watch.LateReplies());
}

TEST(DialogOnChurningLab, SweepEndsWithTheStaticTreeAndNoReplyAfterItsBatch) {
    auto inner = RealBackend();
    ASSERT_TRUE(inner);
    auto owned = std::make_unique<BatchWatch>(std::move(inner));
    const BatchWatch& watch = *owned;
    Harness h(std::move(owned));
    const qint64 sweepMs = Sweep(h, 60000);

    EXPECT_EQ(h.Status(), "Done browsing");
    EXPECT_TRUE(h.alerts.isEmpty()) << FirstAlerts(h.alerts).toStdString();
    int churnNodes = 0;
    EXPECT_EQ(WithAddressesSorted(WithoutChurn(h.Tree(), churnNodes)), SmallNetworkTree());
    // The engine retires a request at the reply that ends its batch; nothing may follow it.
    EXPECT_EQ(watch.LateReplies(), 0) << watch.LateReport();
    EXPECT_EQ(watch.MisaddressedReplies(), 0) << watch.LateReport();
    PrintBatches("churning network", watch, sweepMs);
    std::printf("churn types and instances shown: %d\n", churnNodes);
}

// Browsing again while the first sweep is under way: everything the first sweep opened is
// closed, and nothing of it reaches the second one, which ends as a first sweep would.
TEST(DialogOnChurningLab, BrowsingAgainMidSweepShowsTheSecondSweepOnly) {
    auto inner = RealBackend();
    ASSERT_TRUE(inner);
    auto owned = std::make_unique<BatchWatch>(std::move(inner));
    const BatchWatch& watch = *owned;
    Harness h(std::move(owned));
    h.UseOsInterfaceTable();
    h.Open();
    // Types found and instances being resolved: well inside the sweep.
    QElapsedTimer clock;
    clock.start();
    while (h.dlg->Polling() && watch.Requests() < 8 && clock.elapsed() < 30000) QTest::qWait(10);
    ASSERT_TRUE(h.dlg->Polling()) << "the first sweep ended before it could be interrupted";
    const int firstSweep = watch.Requests();
    const qint64 firstMs = clock.elapsed();

    h.dlg->BrowseAgain();
    EXPECT_EQ(watch.Closed(firstSweep), firstSweep) << "every request of the first sweep";
    EXPECT_EQ(h.Tree(), "");
    clock.restart();
    while (h.dlg->Polling() && clock.elapsed() < 60000) QTest::qWait(50);

    EXPECT_EQ(h.Status(), "Done browsing");
    EXPECT_TRUE(h.alerts.isEmpty()) << FirstAlerts(h.alerts).toStdString();
    int churnNodes = 0;
    EXPECT_EQ(WithAddressesSorted(WithoutChurn(h.Tree(), churnNodes)), SmallNetworkTree());
    EXPECT_EQ(watch.RepliesAfterClose(), 0) << watch.LateReport();
    EXPECT_EQ(watch.LateReplies(), 0) << watch.LateReport();
    EXPECT_EQ(watch.MisaddressedReplies(), 0) << watch.LateReport();
    EXPECT_EQ(watch.Closed(watch.Requests()), firstSweep) << "the second sweep closes nothing";
    std::printf("browsed again %lld ms into the first sweep, after %d requests\n",
                static_cast<long long>(firstMs), firstSweep);
    PrintBatches("churning network, both sweeps", watch, clock.elapsed());
}

int ExpectedTypes() {
    const char* count = std::getenv("DROMLET_EXPECT_TYPES");
    return count && *count ? std::atoi(count) : 1000;
}

// make_fixture.py --types N: N types of one instance each, "tNNNN on host-MMM" of _tNNNN._tcp.
TEST(DialogOnManyTypes, EveryTypeAndItsInstanceAreShownAndTheSweepEnds) {
    const int types = ExpectedTypes();
    auto inner = RealBackend();
    ASSERT_TRUE(inner);
    auto owned = std::make_unique<BatchWatch>(std::move(inner));
    const BatchWatch& watch = *owned;
    Harness h(std::move(owned));
    const qint64 sweepMs = Sweep(h, 300000);

    EXPECT_EQ(h.Status(), "Done browsing");
    EXPECT_TRUE(h.alerts.isEmpty()) << FirstAlerts(h.alerts).toStdString();
    const testing_support::Row tree = h.Root();
    int instances = 0, withHost = 0;
    QStringList incomplete;  // types without exactly one instance that has its host name
    for (int i = 0; i < tree->childCount(); ++i) {
        const testing_support::Row type = tree->child(i);
        instances += type->childCount();
        bool hostShown = false;
        for (int j = 0; j < type->childCount(); ++j) {
            const testing_support::Row instance = type->child(j);
            for (int k = 0; k < instance->childCount(); ++k)
                hostShown |= instance->child(k)->text(0).startsWith(QStringLiteral("Host name: "));
        }
        withHost += hostShown;
        if (type->childCount() != 1 || !hostShown) incomplete << type->text(0);
    }
    EXPECT_EQ(tree->childCount(), types);
    EXPECT_EQ(instances, types);
    EXPECT_EQ(withHost, types);
    EXPECT_TRUE(incomplete.isEmpty())
        << incomplete.size()
        << " incomplete types, first: " << incomplete.mid(0, 10).join(u' ').toStdString();
    EXPECT_EQ(watch.LateReplies(), 0) << watch.LateReport();
    PrintBatches("many-type network", watch, sweepMs);
    std::printf("shown: %d types, %d instances, %d with their host name\n", tree->childCount(),
                instances, withHost);
}

}  // namespace
