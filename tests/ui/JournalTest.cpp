// SPDX-License-Identifier: MIT
// The journal of a watched network: bounded however long it runs, each event on one line of
// text whatever the network sent, and its window's list, copy and clear.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPushButton>

#include "discovery/Journal.h"
#include "tests/support/DialogHarness.h"  // QString printing
#include "ui/JournalWindow.h"

using namespace Qt::StringLiterals;
using discovery::SweepEvent;

namespace {

// Every instance it builds is of type _ipp._tcp on interface 2, "eth0", with one resolve whose
// lookup has ended. The cases below then differ only in the name, port, TXT, addresses or host
// they pass.
discovery::Instance Service(std::string name, uint16_t port, std::vector<std::string> txt,
                            std::vector<discovery::IpAddress> addresses,
                            std::string host = "printer.local.") {
    discovery::Instance instance{.name = std::move(name),
                                 .type = "_ipp._tcp.",
                                 .domain = "local.",
                                 .interfaceIndex = 2,
                                 .interfaceName = "eth0"};
    instance.resolved.push_back({.host = std::move(host),
                                 .port = port,
                                 .interfaceIndex = 2,
                                 .interfaceName = "eth0",
                                 .txt = std::move(txt),
                                 .lookup = discovery::LookupState::Ended,
                                 .addresses = std::move(addresses)});
    return instance;
}

// Each event gets the same fixed time, built from a local date and time and held as UTC. The
// expected texts therefore all begin with the same time of day, to the millisecond.
SweepEvent Event(SweepEvent::Kind kind, discovery::Instance service,
                 std::optional<discovery::Instance> before = std::nullopt) {
    SweepEvent event{.kind = kind,
                     .time = QDateTime(QDate(2026, 12, 15), QTime(14, 2, 31, 123)).toUTC(),
                     .type = "_ipp._tcp",
                     .service = std::move(service)};
    // Only Changed cases pass `before`. The differences are computed before `before` is moved into
    // the event, because the move would leave nothing to compare.
    if (before) {
        event.changes = discovery::CompareDetails(*before, event.service);
        event.before = std::move(before);
    }
    return event;
}

const discovery::IpAddress kOne(10, 0, 0, 1);
const discovery::IpAddress kTwo(10, 0, 0, 2);

TEST(Journal, EachEventIsOneLineOfWhatHappenedAndWhatDiffers) {
    const auto printer = Service("Lab Printer", 631, {"note=a", "rp=x"}, {kOne});
    // A line is tab-separated: time, kind, type, name and interface. A changed event adds a sixth
    // field that lists only what differs, as "old → new" or "+added, -removed", with the parts
    // joined by "; ".
    struct Case {
        SweepEvent event;
        QString text;
    } cases[] = {
        {Event(SweepEvent::Kind::New, printer),
         u"14:02:31.123\tnew\t_ipp._tcp\tLab Printer\teth0"_s},
        {Event(SweepEvent::Kind::Gone, printer),
         u"14:02:31.123\tgone\t_ipp._tcp\tLab Printer\teth0"_s},
        {Event(SweepEvent::Kind::Changed, Service("Lab Printer", 8631, {"note=b", "rp=x"}, {kTwo}),
               printer),
         u"14:02:31.123\tchanged\t_ipp._tcp\tLab Printer\teth0\tport 631 \u2192 8631; "
         u"TXT +note=b, -note=a; addresses +10.0.0.2, -10.0.0.1"_s},
        {Event(SweepEvent::Kind::Changed,
               Service("Lab Printer", 631, {"note=a", "rp=x"}, {kOne}, "printer-2.local."),
               printer),
         u"14:02:31.123\tchanged\t_ipp._tcp\tLab Printer\teth0\thost printer.local. \u2192 "
         u"printer-2.local."_s},
        // What the network sends stays on its line and in its field, and is never a pattern.
        {Event(SweepEvent::Kind::New, Service("%2 \"A\"\tB\nC %s", 631, {}, {})),
         u"14:02:31.123\tnew\t_ipp._tcp\t%2 \"A\"\\x09B\\x0aC %s\teth0"_s},
    };
    // Both sides are compared as std::string so that a failure prints the two texts.
    for (const Case& c : cases)
        EXPECT_EQ(discovery::EventText(c.event).toStdString(), c.text.toStdString());
}

TEST(Journal, KeepsTheLatestEventsAndSaysHowManyOlderOnesWentUntilCleared) {
    // With a capacity of 3, the five adds keep S3 to S5 and count S1 and S2 as dropped.
    discovery::Journal journal(3);
    for (uint16_t port = 1; port <= 5; ++port)
        journal.Add(
            Event(SweepEvent::Kind::New, Service("S" + std::to_string(port), port, {}, {})));
    ASSERT_EQ(journal.Events().size(), 3u);
    EXPECT_EQ(journal.Events().front().service.name, "S3");
    EXPECT_EQ(journal.Events().back().service.name, "S5");
    EXPECT_EQ(journal.Dropped(), 2u);
    // JournalText starts with the dropped notice and ends every event line with '\n'. Splitting it
    // therefore leaves one empty element after the last event.
    const QStringList lines = discovery::JournalText(journal).split(u'\n');
    EXPECT_EQ(lines.first(), u"2 older events were dropped"_s);
    EXPECT_EQ(lines.size(), 5);  // the notice, three events, and the last line's end
    // The notice uses the singular form for a count of one.
    EXPECT_EQ(discovery::DroppedText(1), u"1 older event was dropped"_s);

    // Clear resets the dropped count as well as the events, so the text loses its notice and is
    // empty.
    journal.Clear();
    EXPECT_TRUE(journal.Events().empty());
    EXPECT_EQ(journal.Dropped(), 0u);
    EXPECT_EQ(discovery::JournalText(journal), QString());
    // This only bounds the default capacity from below, so a long watch keeps at least this many
    // events.
    EXPECT_GE(discovery::Journal::kCapacity, 10000u);
}

TEST(Journal, ItsWindowListsCopiesAndClearsAsAnItemModelMust) {
    // A capacity of 2, so that the third add below drops one event.
    journal_window::JournalModel model(2);
    // The tester watches every change the model signals. In Fatal mode, any inconsistency between
    // its rows and its signals aborts the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    journal_window::JournalWindow window(model, nullptr);
    // This assumes the window's first QLabel is the dropped notice. It stays hidden while nothing
    // has been dropped.
    auto* dropped = window.findChild<QLabel*>();
    ASSERT_NE(dropped, nullptr);
    EXPECT_TRUE(dropped->isHidden());

    // Three adds into a model that holds two drop A. Row 0 is then B, which is why its text
    // contains "\tB\t".
    for (const char* name : {"A", "B", "C"})
        model.Add(Event(SweepEvent::Kind::New, Service(name, 1, {}, {})));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(model.index(0).data().toString().contains(u"\tB\t"_s));
    EXPECT_FALSE(dropped->isHidden());
    EXPECT_EQ(dropped->text(), u"1 older event was dropped"_s);

    // With nothing selected Copy takes the whole journal; else the lines selected.
    window.Copy();
    // The clipboard gets the whole journal, the dropped notice included.
    EXPECT_EQ(QApplication::clipboard()->text(), discovery::JournalText(model.Journal()));
    auto* list = window.findChild<QListView*>();
    // Selecting row 1 (C) narrows the copy to that one line, still ended by a newline.
    list->selectionModel()->select(model.index(1), QItemSelectionModel::Select);
    EXPECT_EQ(window.CopiedText(), model.index(1).data().toString() + u'\n');

    // The button is found by its text, mnemonic included, so it stops being found if that label
    // changes.
    for (QPushButton* button : window.findChildren<QPushButton*>())
        if (button->text() == u"C&lear"_s) button->click();
    // Clearing also hides the notice, since the dropped count is back to zero.
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(dropped->isHidden());
}

}  // namespace
