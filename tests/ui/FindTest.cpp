// SPDX-License-Identifier: MIT
// Finding rows: Ctrl+F opens the find bar, what is typed filters the tree live, Enter and F3 go
// from match to match, Escape closes the bar and then the window. Read back as the rows a user
// can reach (those not hidden), the bar's count and the selected row.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <string>
#include <vector>

#include "platform/TreeCopy.h"
#include "platform/TreeFind.h"
#include "tests/support/DialogHarness.h"

using namespace Qt::StringLiterals;
using testing_support::Harness;
using testing_support::WhenDialogIsUp;

namespace {

constexpr DNSServiceFlags kAdd = kDNSServiceFlagsAdd;
constexpr DNSServiceFlags kMore = kDNSServiceFlagsMoreComing;

// A service's name holds what a pattern language would read as wildcards and a placeholder.
const std::string kKitchen = "Küche (.*) %1";

// The network's two services, each with its type, in the tree.
const QString kKitchenRows =
    u"_http._tcp\n"
    u"  Küche (.*) %1\n"
    u"    Host name: kitchen.local.\n"
    u"      10.0.0.5\n"
    u"    Host port: 80\n"
    u"    Network interface: lab1\n"
    u"    path=/\n"_s;
const QString kPrinterRows =
    u"_ipp._tcp\n"
    u"  Printer\n"
    u"    Host name: printer.local.\n"
    u"      10.0.0.1\n"
    u"      10.0.0.2\n"
    u"    Host port: 631\n"
    u"    Network interface: lab1\n"
    u"    txtvers=1\n"_s;
const QString kNetwork = kKitchenRows + kPrinterRows;

void ReportTypes(Harness& h) {
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, "_http", "_tcp.local.");
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 1, 0, "_ipp", "_tcp.local.");
    h.Settle();
}

void ReportService(Harness& h, const std::string& type, const std::string& name,
                   const std::string& host, uint16_t port, const std::string& txt,
                   const std::vector<const char*>& addresses) {
    h.scripted->QueueBrowse(h.Browse(type), kAdd, 1, 0, name, type + ".");
    h.Settle();
    h.scripted->QueueResolve(h.Resolve(name), 0, 1, 0, host, htons(port), txt);
    h.Settle();
    for (size_t i = 0; i < addresses.size(); ++i)
        h.scripted->QueueAddress(h.Lookup(host), i + 1 < addresses.size() ? kMore : 0, 0,
                                 addresses[i]);
    h.Settle();
}

void ReportKitchen(Harness& h) {
    ReportService(h, "_http._tcp", kKitchen, "kitchen.local.", 80, "\x06path=/", {"10.0.0.5"});
}
void ReportPrinter(Harness& h) {
    ReportService(h, "_ipp._tcp", "Printer", "printer.local.", 631, "\x09txtvers=1",
                  {"10.0.0.1", "10.0.0.2"});
}

QTreeView* Tree(Harness& h) {
    return h.View();
}
platform::TreeFindBar* Bar(Harness& h) {
    return dynamic_cast<platform::TreeFindBar*>(
        h.dlg->GetSafeHwnd()->findChild<QWidget*>(u"findBar"_s));
}
// What the bar says about the matches.
QString Count(Harness& h) {
    QCoreApplication::processEvents();
    const auto* label = Bar(h)->findChild<QLabel*>(u"findCount"_s);
    return label ? label->text() : u"(no count)"_s;
}

// A key as the user presses it: to the window, where shortcuts and the focused control see it.
void Press(Harness& h, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(h.dlg->GetSafeHwnd()->windowHandle(), key, modifiers);
}
void Type(Harness& h, const QString& text) {
    QTest::keyClicks(Bar(h)->Text(), text);
}

// The rows the view shows (those the filter lets through), collapsed ones included, as Outline
// writes them.
QString ShownRows(Harness& h) {
    return platform::RowsAsText(Tree(h)->model());
}

// The rows open to show what is under them, by their texts.
QStringList Expanded(Harness& h) {
    QStringList open;
    const QAbstractItemModel* model = Tree(h)->model();
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int i = 0; i < model->rowCount(parent); ++i) {
            const QModelIndex row = model->index(i, 0, parent);
            if (Tree(h)->isExpanded(row)) open << row.data().toString();
            walk(row);
        }
    };
    walk({});
    return open;
}

QString Selected(Harness& h) {
    const QModelIndex row = Tree(h)->currentIndex();
    return row.isValid() ? row.data().toString() : u"(none)"_s;
}

// Runs the dialog with the whole network shown and has `act` use it; returns how it ended.
INT_PTR WithNetworkShown(Harness& h, const std::function<void()>& act) {
    WhenDialogIsUp(h, [&] {
        ReportTypes(h);
        ReportKitchen(h);
        ReportPrinter(h);
        ASSERT_EQ(h.Tree(), kNetwork);
        act();
    });
    return h.dlg->DoModal();
}

TEST(Find, CtrlFOpensTheBarBelowTheTreeAndEscapeClosesItThenTheWindow) {
    Harness h;
    QRect treeBefore, treeOpen, barOpen, treeClosed;
    QSize windowBefore, windowOpen;
    bool hiddenAtStart = false, focusInText = false, focusOnTreeAfter = false,
         openAfterEscape = true;
    QStringList tabbedTo;
    QString described;
    const INT_PTR result = WithNetworkShown(h, [&] {
        QWidget* window = h.dlg->GetSafeHwnd();
        hiddenAtStart = Bar(h)->isHidden();
        treeBefore = Tree(h)->geometry();
        windowBefore = window->size();
        Press(h, Qt::Key_F, Qt::ControlModifier);
        focusInText = window->focusWidget() == Bar(h)->Text();
        // In tab order the bar's text comes after the tree.
        Press(h, Qt::Key_Tab);
        tabbedTo << window->focusWidget()->accessibleName();
        Press(h, Qt::Key_Backtab, Qt::ShiftModifier);
        Press(h, Qt::Key_Backtab, Qt::ShiftModifier);
        tabbedTo << window->focusWidget()->accessibleName();
        Press(h, Qt::Key_Tab);
        Type(h, u"printer"_s);
        described = Bar(h)->Text()->accessibleDescription();
        treeOpen = Tree(h)->geometry();
        barOpen = Bar(h)->geometry();
        windowOpen = window->size();
        Press(h, Qt::Key_Escape);
        treeClosed = Tree(h)->geometry();
        focusOnTreeAfter = window->focusWidget() == Tree(h);
        openAfterEscape = window->isVisible();
        Press(h, Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(hiddenAtStart);
    EXPECT_TRUE(focusInText);
    EXPECT_EQ(tabbedTo, (QStringList{u"Status"_s, u"Services found"_s}));
    EXPECT_EQ(described, "1 of 2 matches");
    // The bar takes the bottom of the tree's place, the window keeps its size.
    EXPECT_EQ(windowOpen, windowBefore);
    EXPECT_EQ(treeOpen.top(), treeBefore.top());
    EXPECT_EQ(treeOpen.width(), treeBefore.width());
    EXPECT_LT(treeOpen.bottom(), barOpen.top());
    EXPECT_EQ(barOpen.bottom(), treeBefore.bottom());
    EXPECT_EQ(barOpen.left(), treeBefore.left());
    EXPECT_EQ(barOpen.width(), treeBefore.width());
    EXPECT_EQ(treeClosed, treeBefore);
    EXPECT_TRUE(focusOnTreeAfter);
    EXPECT_TRUE(openAfterEscape);
}

TEST(Find, ShowsMatchesWithTheRowsAboveThemAndUnderAMatchedRow) {
    struct Case {
        QString typed;
        QString shown;
        QString count;
    };
    const Case cases[] = {
        // An address: the rows above it only.
        {u"10.0.0.2"_s, u"_ipp._tcp\n  Printer\n    Host name: printer.local.\n      10.0.0.2\n"_s,
         u"1 of 1 match"_s},
        // A type, whatever the case: everything under it.
        {u"_IPP"_s, kPrinterRows, u"1 of 1 match"_s},
        // An instance and its host: everything under the instance.
        {u"printer"_s, kPrinterRows, u"1 of 2 matches"_s},
        // A host: its addresses, not its siblings.
        {u"kitchen.LOCAL"_s,
         u"_http._tcp\n  Küche (.*) %1\n    Host name: kitchen.local.\n"
         u"      10.0.0.5\n"_s,
         u"1 of 1 match"_s},
        // Detail rows of both services.
        {u"host port"_s,
         u"_http._tcp\n  Küche (.*) %1\n    Host port: 80\n"
         u"_ipp._tcp\n  Printer\n    Host port: 631\n"_s,
         u"1 of 2 matches"_s},
        // Taken literally: no pattern, no placeholder, non-ASCII letters in either case.
        {u"(.*)"_s, kKitchenRows, u"1 of 1 match"_s},
        {u"%1"_s, kKitchenRows, u"1 of 1 match"_s},
        {u"KÜCHE"_s, kKitchenRows, u"1 of 1 match"_s},
        {u".*"_s, kKitchenRows, u"1 of 1 match"_s},
        {u"10.0.0.?"_s, u""_s, u"No matches"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Harness h;
        QString shown, count, selected;
        QStringList expanded;
        WithNetworkShown(h, [&] {
            Press(h, Qt::Key_F, Qt::ControlModifier);
            Type(h, c.typed);
            shown = ShownRows(h);
            count = Count(h);
            selected = Selected(h);
            expanded = Expanded(h);
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(count, c.count);
        if (c.count == u"No matches") continue;
        // The first match is selected, and every row above it is open.
        EXPECT_TRUE(selected.contains(c.typed, Qt::CaseInsensitive)) << selected.toStdString();
        for (const QString& line : c.shown.split(u'\n', Qt::SkipEmptyParts)) {
            if (line.trimmed() == selected) break;
            if (!line.trimmed().contains(c.typed, Qt::CaseInsensitive)) {
                EXPECT_TRUE(expanded.contains(line.trimmed())) << line.toStdString();
            }
        }
    }
}

TEST(Find, EnterAndF3GoToTheNextMatchAndShiftToThePrevious) {
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString selected;
        QString count;
    };
    const Step steps[] = {
        {Qt::Key_Return, Qt::NoModifier, u"10.0.0.1"_s, u"2 of 3 matches"_s},
        {Qt::Key_F3, Qt::NoModifier, u"10.0.0.2"_s, u"3 of 3 matches"_s},
        {Qt::Key_F3, Qt::NoModifier, u"10.0.0.5"_s, u"1 of 3 matches"_s},  // round the end
        {Qt::Key_F3, Qt::ShiftModifier, u"10.0.0.2"_s, u"3 of 3 matches"_s},
        {Qt::Key_Return, Qt::ShiftModifier, u"10.0.0.1"_s, u"2 of 3 matches"_s},
        {Qt::Key_Enter, Qt::KeypadModifier, u"10.0.0.2"_s, u"3 of 3 matches"_s},
    };
    Harness h;
    QString first, firstCount;
    std::vector<std::pair<QString, QString>> seen;
    bool openAfterEnter = false;
    const INT_PTR result = WithNetworkShown(h, [&] {
        Press(h, Qt::Key_F, Qt::ControlModifier);
        Type(h, u"10.0.0"_s);
        first = Selected(h);
        firstCount = Count(h);
        for (const Step& step : steps) {
            Press(h, step.key, step.modifiers);
            seen.emplace_back(Selected(h), Count(h));
        }
        openAfterEnter = h.dlg->GetSafeHwnd()->isVisible();
        // Out of the bar, Enter is the default button's again.
        Tree(h)->setFocus();
        Press(h, Qt::Key_Return);
    });
    EXPECT_EQ(first, "10.0.0.5");
    EXPECT_EQ(firstCount, "1 of 3 matches");
    ASSERT_EQ(seen.size(), std::size(steps));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].first, steps[i].selected);
        EXPECT_EQ(seen[i].second, steps[i].count);
    }
    EXPECT_TRUE(openAfterEnter);
    EXPECT_EQ(result, IDOK);
}

// F3 with the bar closed opens it; the selected row, if it no longer matches, gives way to the
// first match after it.
TEST(Find, F3OpensTheBarAndTypingGoesToTheFirstMatchFromTheSelectedRow) {
    Harness h;
    bool opened = false;
    QString selected;
    WithNetworkShown(h, [&] {
        Tree(h)->setFocus();
        Tree(h)->setCurrentIndex(Tree(h)->model()->index(1, 0));  // _ipp._tcp
        Press(h, Qt::Key_F3);
        opened = !Bar(h)->isHidden() && h.dlg->GetSafeHwnd()->focusWidget() == Bar(h)->Text();
        Type(h, u"host name"_s);
        selected = Selected(h);
    });
    EXPECT_TRUE(opened);
    EXPECT_EQ(selected, "Host name: printer.local.");
}

TEST(Find, ClosingShowsEveryRowAgainAndKeepsTheFoundRowOpen) {
    Harness h;
    QString shown, selected;
    QStringList expanded;
    WithNetworkShown(h, [&] {
        Tree(h)->expand(Tree(h)->model()->index(1, 0));  // the user had opened _ipp._tcp
        Press(h, Qt::Key_F, Qt::ControlModifier);
        Type(h, u"10.0.0"_s);
        Press(h, Qt::Key_F3);
        Press(h, Qt::Key_Escape);
        shown = ShownRows(h);
        selected = Selected(h);
        expanded = Expanded(h);
    });
    EXPECT_EQ(shown, kNetwork);
    EXPECT_EQ(selected, "10.0.0.1");
    // What the bar opened to show matches closes, but for the rows above the one found.
    EXPECT_EQ(expanded,
              (QStringList{u"_ipp._tcp"_s, u"Printer"_s, u"Host name: printer.local."_s}));
}

// A filter that hides a row the user had opened does not close it: it shows open again.
TEST(Find, RowsTheUserOpenedAreOpenAgainWhenTheFilterLetsThemShow) {
    Harness h;
    QStringList whileFiltered, closed;
    WithNetworkShown(h, [&] {
        Tree(h)->expand(Tree(h)->model()->index(0, 0));  // the user had opened _http._tcp
        Press(h, Qt::Key_F, Qt::ControlModifier);
        Type(h, u"printer"_s);
        whileFiltered = Expanded(h);
        Press(h, Qt::Key_Escape);
        closed = Expanded(h);
    });
    EXPECT_FALSE(whileFiltered.contains(u"_http._tcp"_s)) << "not shown at all";
    EXPECT_TRUE(closed.contains(u"_http._tcp"_s));
}

// Rows obey the filter whenever they arrive and whoever adds them: the sweep's, a row another
// part of the window adds straight to the tree, and a new sweep's.
TEST(Find, RowsArrivingWhileAFilterIsSetObeyIt) {
    Harness h;
    std::vector<std::pair<QString, QString>> seen;
    const auto look = [&] { seen.emplace_back(ShownRows(h), Count(h)); };
    WhenDialogIsUp(h, [&] {
        Press(h, Qt::Key_F, Qt::ControlModifier);
        Type(h, u"printer"_s);
        ReportTypes(h);
        look();
        ReportKitchen(h);
        look();
        h.scripted->QueueBrowse(h.Browse("_ipp._tcp"), kAdd, 1, 0, "Printer", "_ipp._tcp.");
        h.Settle();
        look();
        h.scripted->QueueResolve(h.Resolve("Printer"), 0, 1, 0, "printer.local.", htons(631),
                                 "\x09txtvers=1");
        h.Settle();
        h.scripted->QueueAddress(h.Lookup("printer.local."), 0, 0, "10.0.0.1");
        h.Settle();
        look();
        CTreeCtrl& tree = h.dlg->m_tree;
        const HTREEITEM http = h.Root()->child(0).Item();
        tree.InsertItem(TVIF_TEXT, u"Old printer"_s, 0, 0, 0, 0, 0, http, TVI_SORT);
        tree.InsertItem(TVIF_TEXT, u"Scanner"_s, 0, 0, 0, 0, 0, h.Root()->child(1).Item(),
                        TVI_SORT);
        look();
        Press(h, Qt::Key_F5);
        ReportTypes(h);
        ReportPrinter(h);
        look();
    });
    h.dlg->DoModal();
    const QString printer = QString(kPrinterRows).remove(u"      10.0.0.2\n"_s);
    const std::vector<std::pair<QString, QString>> expected = {
        {u""_s, u"No matches"_s},
        {u""_s, u"No matches"_s},
        {u"_ipp._tcp\n  Printer\n"_s, u"1 match"_s},
        {printer, u"2 matches"_s},
        {u"_http._tcp\n  Old printer\n"_s + printer, u"3 matches"_s},
        {kPrinterRows, u"2 matches"_s},
    };
    EXPECT_EQ(seen, expected);
}

// Rows renamed or removed while a filter is set: another part of the window may do either.
TEST(Find, RenamedAndRemovedRowsAreFilteredAnew) {
    Harness h;
    QString renamed, removed, closed;
    WithNetworkShown(h, [&] {
        Press(h, Qt::Key_F, Qt::ControlModifier);
        Type(h, u"10.0.0.1"_s);
        h.dlg->m_model.SetItemText(h.Root()->child(0).Item(), u"_http._tcp 10.0.0.1"_s);
        renamed = ShownRows(h) + Count(h);
        // The printer's rows were opened by the bar; they go while it is open.
        h.dlg->m_model.DeleteItem(h.Root()->child(1).Item());
        removed = ShownRows(h) + Count(h);
        Press(h, Qt::Key_Escape);
        closed = ShownRows(h);
    });
    const QString http = kKitchenRows;
    EXPECT_EQ(renamed, QString(http).replace(u"_http._tcp\n"_s, u"_http._tcp 10.0.0.1\n"_s) +
                           u"_ipp._tcp\n  Printer\n    Host name: printer.local.\n"
                           u"      10.0.0.1\n2 of 2 matches"_s);
    EXPECT_EQ(removed,
              QString(http).replace(u"_http._tcp\n"_s, u"_http._tcp 10.0.0.1\n"_s) + u"1 match"_s);
    EXPECT_EQ(closed, QString(http).replace(u"_http._tcp\n"_s, u"_http._tcp 10.0.0.1\n"_s));
}

}  // namespace
