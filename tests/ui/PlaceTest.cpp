// SPDX-License-Identifier: MIT
// Browse again keeps the user's place: the rows expanded, the row selected and the row at the top
// of the view come back as the new sweep adds the same rows, found by their path of texts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/DialogHarness.h"
#include "tests/support/ScriptedNetwork.h"

using namespace Qt::StringLiterals;
using testing_support::Harness;
using testing_support::ScriptedNetwork;
using testing_support::ScriptedService;

namespace {

std::vector<ScriptedService> Office() {
    // The two Printer instances differ only in their trailing field, which gives _ipp._tcp two
    // sibling rows with the same text.
    return {
        {"_ipp._tcp", "Printer", "printer.local.", 631, {"txtvers=1"}, {"10.0.0.1"}},
        {"_ipp._tcp", "Printer", "printer.local.", 631, {"txtvers=1"}, {"10.0.0.1"}, 2},
        {"_http._tcp", "Printer Setup", "printer.local.", 80, {"path=/setup"}, {"10.0.0.1"}},
        {"_http._tcp", "Café Web", "nas.local.", 8080, {"path=/"}, {"10.0.0.2"}},
        {"_rtsp._tcp", "Door Camera", "cam.local.", 554, {"path=/live"}, {"10.0.0.3"}},
    };
}

QTreeView* TreeOf(Harness& h) {
    return h.View();
}

// A row of the view by its path of texts; `nth` picks among rows of the same text at the last
// step. Invalid when there is none.
QModelIndex At(QTreeView* tree, const QStringList& path, int nth = 0) {
    const QAbstractItemModel* model = tree->model();
    QModelIndex row;
    for (qsizetype step = 0; step < path.size(); ++step) {
        QModelIndex next;
        int seen = 0;
        // The scan stops at the first acceptable match. When the path runs out, the returned index
        // is invalid.
        for (int i = 0; i < model->rowCount(row) && !next.isValid(); ++i) {
            const QModelIndex child = model->index(i, 0, row);
            if (child.data().toString() != path[step]) continue;
            // On a step before the last, the first match is taken. On the last step, `seen` counts
            // matches until the nth, so `seen++` runs only there. Example: nth 1 over two
            // "Printer" rows skips the first (seen 0) and takes the second (seen 1).
            if (step + 1 < path.size() || seen++ == nth) next = child;
        }
        if (!next.isValid()) return {};
        row = next;
    }
    return row;
}

QString Selected(QTreeView* tree) {
    const auto selected = tree->selectionModel()->selectedRows();
    return selected.isEmpty() ? u"(none)"_s : selected[0].data().toString();
}

// The rows expanded, as paths.
QStringList Expanded(QTreeView* tree, const QModelIndex& parent = {}, const QString& path = {}) {
    QStringList out;
    const QAbstractItemModel* model = tree->model();
    // Depth first, each parent before its children.
    for (int i = 0; i < model->rowCount(parent); ++i) {
        const QModelIndex row = model->index(i, 0, parent);
        const QString text = row.data().toString();
        const QString here = path.isEmpty() ? text : path + u" > "_s + text;
        if (tree->isExpanded(row)) out << here;
        // Collapsed rows are searched too, so an expanded child under a collapsed parent still
        // shows up.
        out += Expanded(tree, row, here);
    }
    return out;
}

// The user's place after the first sweep: a web server and the second printer opened, a TXT
// entry selected.
void TakeAPlace(QTreeView* tree) {
    tree->expand(At(tree, {u"_http._tcp"_s}));
    tree->expand(At(tree, {u"_http._tcp"_s, u"Printer Setup"_s}));
    tree->expand(At(tree, {u"_ipp._tcp"_s}));
    // The second of the two Printer rows, so that restoring must tell them apart.
    tree->expand(At(tree, {u"_ipp._tcp"_s, u"Printer"_s}, 1));
    tree->setCurrentIndex(At(tree, {u"_http._tcp"_s, u"Printer Setup"_s, u"path=/setup"_s}));
}

// This is in the order Expanded returns. One "_ipp._tcp > Printer" entry cannot say which of the
// two rows it means; the tests check that with At.
const QStringList kPlace = {
    u"_http._tcp"_s,
    u"_http._tcp > Printer Setup"_s,
    u"_ipp._tcp"_s,
    u"_ipp._tcp > Printer"_s,
};

// The office swept, the place taken, and browsing again begun.
struct PlaceTaken {
    // The harness is constructed before this body runs. BrowseAgain is the last step, which leaves
    // each test to answer the new sweep itself.
    PlaceTaken() {
        h.Open();
        ScriptedNetwork(Office()).SweepToDone(h);
        tree = TreeOf(h);
        TakeAPlace(tree);
        EXPECT_EQ(Expanded(tree), kPlace);
        h.dlg->BrowseAgain();
    }
    Harness h;
    QTreeView* tree = nullptr;
};

TEST(BrowseAgainPlace, ExpandedRowsAndTheSelectionComeBackWhileTheSweepRuns) {
    PlaceTaken p;
    Harness& h = p.h;
    QTreeView* tree = p.tree;
    ScriptedNetwork again(Office());
    // Each Answer call answers the stage named in its comment. Settle then lets the dialog take
    // those answers in.
    again.Answer(h);  // the types
    h.Settle();
    // After the types only type rows exist, so only those can open again. The selection waits on
    // the nearest row of its path that is back.
    EXPECT_EQ(Expanded(tree), (QStringList{u"_http._tcp"_s, u"_ipp._tcp"_s}));
    EXPECT_EQ(Selected(tree), u"_http._tcp"_s) << "on the way to the row selected";
    again.Answer(h);  // the instances
    h.Settle();
    EXPECT_EQ(Expanded(tree), kPlace);
    // The two Printer rows are told apart by position: the second was opened, so only the second
    // reopens.
    EXPECT_FALSE(tree->isExpanded(At(tree, {u"_ipp._tcp"_s, u"Printer"_s}, 0)))
        << "of two rows of one text, the one that was open";
    EXPECT_TRUE(tree->isExpanded(At(tree, {u"_ipp._tcp"_s, u"Printer"_s}, 1)));
    EXPECT_EQ(Selected(tree), u"Printer Setup"_s);
    again.Answer(h);  // the resolves
    h.Settle();
    // The TXT row appears only after the resolve, and only then does the selection reach it.
    EXPECT_EQ(Selected(tree), u"path=/setup"_s);
    // Polling means the sweep is still running, so the place comes back piece by piece, not at the
    // end.
    EXPECT_TRUE(h.Polling()) << "all of it before the sweep is done";
    again.SweepToDone(h);
    EXPECT_EQ(Expanded(tree), kPlace);
    EXPECT_EQ(tree->currentIndex(),
              At(tree, {u"_http._tcp"_s, u"Printer Setup"_s, u"path=/setup"_s}));
}

TEST(BrowseAgainPlace, ARowThatDoesNotComeBackLeavesItsNearestSurvivingAncestorSelected) {
    const struct {
        const char* what;
        QStringList selected;
        QString after;
    } cases[] = {
        {"a port that changed",
         {u"_http._tcp"_s, u"Printer Setup"_s, u"Host port: 80"_s},
         u"Printer Setup"_s},
        {"a detail of a service that went, not its gone row",
         {u"_http._tcp"_s, u"Café Web"_s, u"path=/"_s},
         u"_http._tcp"_s},
        {"a service whose whole type went", {u"_rtsp._tcp"_s, u"Door Camera"_s}, u"(none)"_s},
    };
    // In `after`, Printer Setup's port becomes 8080, and Café Web and Door Camera are erased:
    // index 3 to the end.
    auto after = Office();
    after[2].port = 8080;
    after.erase(after.begin() + 3, after.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.Open();
        ScriptedNetwork(Office()).SweepToDone(h);
        QTreeView* tree = TreeOf(h);
        // For example, the port row's text "Host port: 80" has no match after the change, so the
        // selection falls back to Printer Setup.
        tree->setCurrentIndex(At(tree, c.selected));
        ASSERT_EQ(Selected(tree), c.selected.back());
        h.dlg->BrowseAgain();
        ScriptedNetwork(after).SweepToDone(h);
        // Rows that went stay in the tree as gone rows, yet the selection never returns to them.
        ASSERT_TRUE(At(tree, {u"_rtsp._tcp"_s, u"Door Camera"_s}).isValid())
            << "gone rows are shown";
        EXPECT_EQ(Selected(tree), c.after);
    }
}

// Many SSH hosts, so that the tree scrolls; `first` comes before them all.
std::vector<ScriptedService> ManyHosts(const std::string& first = {}) {
    std::vector<ScriptedService> services;
    // The AFP service is pushed first, and its type row is expected above _ssh._tcp.
    if (!first.empty()) services.push_back({"_afp._tcp", first, "nas.local.", 548, {}, {}});
    // Sixty hosts, "host 10" to "host 69", each on its own host name. That is enough rows for the
    // view to scroll.
    for (int i = 0; i < 60; ++i) {
        const std::string name = "host " + std::to_string(10 + i);
        services.push_back({"_ssh._tcp", name, name + ".local.", 22, {}, {}});
    }
    return services;
}

// The window shown with many hosts, every row open.
QTreeView* ShowManyHosts(Harness& h) {
    h.Open();
    // Showing the window gives the view a size, so that scrolling and indexAt work.
    h.dlg->GetSafeHwnd()->show();
    ScriptedNetwork(ManyHosts()).SweepToDone(h);
    QTreeView* tree = TreeOf(h);
    tree->expandAll();
    return tree;
}

QString TopRow(QTreeView* tree) {
    // Pending layout and scrolling are processed first, so that the row at point (0, 0) is the one
    // shown.
    QCoreApplication::processEvents();
    const QModelIndex top = tree->indexAt(QPoint(0, 0));
    return top.isValid() ? top.data().toString() : u"(none)"_s;
}

TEST(BrowseAgainPlace, TheRowAtTheTopStaysThereAsRowsComeAboveIt) {
    // Scrolled down, host 40 must stay at the top as the new _afp._tcp row arrives above it. At
    // the top, the view stays at its top, so the new first row shows.
    const struct {
        const char* what;
        QString top;  // empty: the view at its top
        QString after;
    } cases[] = {
        {"scrolled down", u"host 40"_s, u"host 40"_s},
        {"at the top, which shows what comes first", {}, u"_afp._tcp"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        QTreeView* tree = ShowManyHosts(h);
        if (!c.top.isEmpty())
            tree->scrollTo(At(tree, {u"_ssh._tcp"_s, c.top}), QAbstractItemView::PositionAtTop);
        // Unscrolled, the first row is the type _ssh._tcp.
        ASSERT_EQ(TopRow(tree), c.top.isEmpty() ? u"_ssh._tcp"_s : c.top);

        h.dlg->BrowseAgain();
        ScriptedNetwork again(ManyHosts("Files"));
        again.Answer(h);  // the types
        h.Settle();
        again.Answer(h);  // the instances
        h.Settle();
        EXPECT_EQ(TopRow(tree), c.after) << "while the sweep runs";
        again.SweepToDone(h);
        EXPECT_EQ(TopRow(tree), c.after);
    }
}

TEST(BrowseAgainPlace, TheUsersOwnMovesWin) {
    Harness h;
    QTreeView* tree = ShowManyHosts(h);
    tree->scrollTo(At(tree, {u"_ssh._tcp"_s, u"host 40"_s}), QAbstractItemView::PositionAtTop);
    // This is a selection that restoring would bring back if the user's move did not win.
    tree->setCurrentIndex(At(tree, {u"_ssh._tcp"_s, u"host 50"_s}));

    h.dlg->BrowseAgain();
    ScriptedNetwork again(ManyHosts());
    again.Answer(h);  // the types
    h.Settle();
    tree->setFocus();
    // The user goes up from the type, which is where the selection is for now.
    QTest::keyClick(tree, Qt::Key_Home);
    const QString chosen = Selected(tree);
    again.SweepToDone(h);
    // Neither the selection the user chose nor the scroll is undone by the place's later restore.
    EXPECT_EQ(Selected(tree), chosen);
    EXPECT_EQ(TopRow(tree), u"_ssh._tcp"_s) << "not scrolled back to host 40";
}

TEST(BrowseAgainPlace, BrowsingAgainBeforeThePlaceIsBackKeepsWhatIsStillToCome) {
    PlaceTaken p;
    Harness& h = p.h;
    QTreeView* tree = p.tree;
    ScriptedNetwork cut(Office());
    // Only the types are answered, and the rest of this sweep is abandoned by the next
    // BrowseAgain.
    cut.Answer(h);  // the types only
    h.Settle();
    h.dlg->BrowseAgain();
    // The place still owed from the first Browse again carries over to the second sweep and is
    // restored when that sweep completes.
    ScriptedNetwork(Office()).SweepToDone(h);
    EXPECT_EQ(Expanded(tree), kPlace);
    EXPECT_EQ(Selected(tree), u"path=/setup"_s);
}

}  // namespace
