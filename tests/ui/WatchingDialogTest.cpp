// SPDX-License-Identifier: MIT
// Watching in the window: "Keep watching" kept in the settings and what switching it does, the
// journal that fills as the network changes and its window, what a watched service's row tells
// of its times, and Check now.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QListView>
#include <QMenu>
#include <QRegularExpression>

#include "platform/Settings.h"
#include "tests/support/DialogHarness.h"
#include "tests/support/ScriptedNetwork.h"

using namespace Qt::StringLiterals;
using testing_support::Harness;
using testing_support::Row;
using testing_support::ScriptedNetwork;
using testing_support::ScriptedService;

namespace {

// Clears the whole "Browse" settings group when made and again when destroyed, so each test starts
// and leaves with no watch choice stored.
struct NothingAsked {
    NothingAsked() { platform::AppSettings()->remove(u"Browse"_s); }
    ~NothingAsked() { platform::AppSettings()->remove(u"Browse"_s); }
};

// Light's only address is the IPv6 fe80::11, which the Check now test relies on to get its
// "nothing was asked" status.
std::vector<ScriptedService> Office() {
    return {
        {"_ipp._tcp", "Lab Printer", "printer.local.", 631, {"note=a"}, {"10.0.0.1"}},
        {"_http._tcp", "NAS", "nas.local.", 8080, {}, {"10.0.0.2"}},
        {"_http._tcp", "Light", "light.local.", 80, {}, {"fe80::11"}},
    };
}

// Matches an action's full text, mnemonic ampersand and tab-separated shortcut included; returns
// nullptr when no action matches, so callers can check for absence as well as presence.
QAction* Item(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Builds a fresh context menu for the row, or for no row when the Row is empty (an invalid index),
// and triggers the named item; a missing item fails the assertion, which returns from this helper
// only.
void Choose(Harness& h, const Row& row, const QString& text) {
    QMenu menu;
    h.dlg->AddMenuItems(menu, row ? row.Index() : QModelIndex());
    QAction* action = Item(menu, text);
    ASSERT_NE(action, nullptr) << text.toStdString();
    action->trigger();
}

TEST(KeepWatching, KeptInTheSettingsItFollowsTheNetworkFromTheNextSweepAndStopsWhereItIs) {
    NothingAsked fresh;
    Harness h;
    h.Open();
    ScriptedNetwork network(Office());
    network.SweepToDone(h);
    // With the setting cleared, the first sweep leaves the window not polling.
    EXPECT_FALSE(h.Polling());
    QMenu menu;
    h.dlg->AddMenuItems(menu, {});
    QAction* watch = Item(menu, u"Keep &watching\tCtrl+K"_s);
    ASSERT_NE(watch, nullptr);
    EXPECT_TRUE(watch->isCheckable());
    EXPECT_FALSE(watch->isChecked());
    EXPECT_NE(Item(menu, u"Show &journal\tCtrl+J"_s), nullptr);

    // On: kept, and the network is swept anew and followed.
    watch->trigger();
    // The choice is stored at once and reads back as the string "true".
    EXPECT_EQ(platform::AppSettings()->value(u"Browse/watch"_s).toString(), u"true"_s);
    // Watching begins only once a sweep after switching on finishes, hence this second sweep.
    network.SweepToDone(h);
    ASSERT_TRUE(h.Engine().Watching());
    network.Withdraw(h, "NAS");
    network.Follow(h);
    // The status ends with the counts from the last follow: one service withdrawn, nothing new or
    // changed.
    EXPECT_TRUE(h.Status().endsWith(u": 0 new, 1 gone, 0 changed"_s)) << h.Status().toStdString();

    // Off: the rows stay as they are, and nothing more is asked.
    const QString tree = h.Tree();
    // An empty Row gives the menu for no index, the same menu where the watch item was found
    // above.
    Choose(h, {}, u"Keep &watching\tCtrl+K"_s);
    EXPECT_FALSE(h.Engine().Watching());
    EXPECT_FALSE(h.Polling());
    EXPECT_EQ(h.Tree(), tree);
    EXPECT_TRUE(h.Status().startsWith(u"Watched from "_s)) << h.Status().toStdString();
    EXPECT_EQ(platform::AppSettings()->value(u"Browse/watch"_s).toString(), u"false"_s);

    // The next window watches from its first sweep when asked to.
    platform::AppSettings()->setValue(u"Browse/watch"_s, true);
    // The first window is destroyed before the next one is made and opened.
    h.dlg.reset();
    Harness next;
    next.Open();
    ScriptedNetwork(Office()).SweepToDone(next);
    EXPECT_TRUE(next.Engine().Watching());
}

TEST(Journal, FillsAsTheNetworkChangesAndItsWindowShowsIt) {
    NothingAsked fresh;
    platform::AppSettings()->setValue(u"Browse/watch"_s, true);
    Harness h;
    h.Open();
    ScriptedNetwork network(Office());
    network.SweepToDone(h);
    network.Publish(h, {"_http._tcp", "Camera", "cam.local.", 80, {}, {"10.0.0.3"}});
    network.Withdraw(h, "NAS");
    network.Follow(h);

    // The two changes split into three pieces here, while the journal window's list below counts
    // two entries.
    const QStringList lines = discovery::JournalText(h.dlg->m_journal.Journal()).split(u'\n');
    ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    // The withdrawal of NAS is the first line even though Camera was published first; each line is
    // a millisecond time, the event, the type, the name and "lab1", separated by tabs.
    EXPECT_TRUE(
        QRegularExpression(u"^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\tgone\t_http\\._tcp\tNAS\tlab1$"_s)
            .match(lines[0])
            .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(u"\tnew\t_http._tcp\tCamera\tlab1"_s)) << lines[1].toStdString();

    h.dlg->ShowJournal();
    ASSERT_TRUE(h.dlg->m_journalWindow);
    auto* list = h.dlg->m_journalWindow->findChild<QListView*>();
    ASSERT_NE(list, nullptr);
    // The list shows the two entries already in the journal when the window opens.
    EXPECT_EQ(list->model()->rowCount(), 2);
    ScriptedService printer = Office()[0];
    printer.port = 8631;
    network.Update(h, printer);
    network.Follow(h);
    // The update adds a third row to the open window's list without showing it again.
    EXPECT_EQ(list->model()->rowCount(), 3);
    // Shown again, it is the same window.
    const auto* window = h.dlg->m_journalWindow.data();
    h.dlg->ShowJournal();
    EXPECT_EQ(h.dlg->m_journalWindow.data(), window);
}

TEST(Watching, AServiceRowTellsWhenItWasSeenChangedAndWentAndCopiesIt) {
    NothingAsked fresh;
    platform::AppSettings()->setValue(u"Browse/watch"_s, true);
    Harness h;
    h.Open();
    ScriptedNetwork network(Office());
    network.SweepToDone(h);
    network.Withdraw(h, "NAS");
    network.Follow(h);
    const Row nas = testing_support::FindRow(h.Root(), u"NAS"_s);
    ASSERT_TRUE(nas);
    // Cleared first so that text left over from an earlier copy cannot pass the check.
    QGuiApplication::clipboard()->clear();
    Choose(h, nas, u"Copy with &details"_s);
    // Only the first line is checked: the name, the [gone] mark, then the first-seen and gone
    // times.
    const QString first = QGuiApplication::clipboard()->text().split(u'\n').first();
    EXPECT_TRUE(
        QRegularExpression(
            u"^NAS\t\\[gone\\]\tfirst seen \\d\\d:\\d\\d:\\d\\d; gone \\d\\d:\\d\\d:\\d\\d$"_s)
            .match(first)
            .hasMatch())
        << first.toStdString();
}

TEST(CheckNow, OffersItOnServicesAndAsksNothingWithoutAnIpv4Address) {
    NothingAsked fresh;
    Harness h;
    h.Open();
    ScriptedNetwork(Office()).SweepToDone(h);
    const Row light = testing_support::FindRow(h.Root(), u"Light"_s);
    ASSERT_TRUE(light);
    QMenu onType;
    // The service row's parent is its type row, and that row's menu offers no Check now.
    h.dlg->AddMenuItems(onType, light->parent().Index());
    EXPECT_EQ(Item(onType, u"Check &now"_s), nullptr);
    // Choosing it from a child row checks the service; Light has no IPv4 address, so no tooltip is
    // set.
    Choose(h, light->child(1), u"Check &now"_s);  // a row under the service asks for it
    EXPECT_EQ(h.Status(), u"No IPv4 address is shown for Light: nothing was asked"_s);
    EXPECT_EQ(light.Index().data(Qt::ToolTipRole), QVariant());
}

TEST(CheckNow, WhatTheHostSaidShowsOnTheServicesRowAndInWhatIsCopied) {
    NothingAsked fresh;
    Harness h;
    h.Open();
    ScriptedNetwork(Office()).SweepToDone(h);
    const Row printer = testing_support::FindRow(h.Root(), u"Lab Printer"_s);
    // Built in local time and handed over in UTC; the tooltip shows 14:05:02, so the row shows the
    // time in local time.
    const QDateTime at(QDate(2026, 12, 15), QTime(14, 5, 2));
    h.dlg->m_model.SetCheck(
        printer.Index(),
        discovery::HostCheck{discovery::HostCheck::State::NotAnswering, at.toUTC()});
    EXPECT_EQ(printer.Index().data(Qt::ToolTipRole).toString(), u"not answering at 14:05:02"_s);
    // The row as seen through the view's model carries an icon for the check.
    EXPECT_FALSE(h.Shown(printer).data(Qt::DecorationRole).isNull());
    QGuiApplication::clipboard()->clear();
    Choose(h, printer, u"Copy with &details"_s);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(
        u"Lab Printer\t[not answering at 14:05:02]\n"_s));
    // A later check replaces the earlier one, and the tooltip changes from "not answering" to
    // "answered".
    h.dlg->m_model.SetCheck(
        printer.Index(), discovery::HostCheck{discovery::HostCheck::State::Answering, at.toUTC()});
    EXPECT_EQ(printer.Index().data(Qt::ToolTipRole).toString(), u"answered at 14:05:02"_s);
}

}  // namespace
