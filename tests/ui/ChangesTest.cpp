// SPDX-License-Identifier: MIT
// What a sweep after the first shows of the network's changes: rows marked new, changed and
// gone, the gone services' rows, the summary after "Done browsing", the marks in copied text and
// for assistive technology; and the same against any earlier record (CompareWith).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "discovery/SweepJson.h"
#include "tests/support/DialogHarness.h"
#include "tests/support/ScriptedNetwork.h"
#include "ui/SweepMarks.h"

using namespace Qt::StringLiterals;
using discovery::Mark;
using testing_support::AllRows;
using testing_support::Harness;
using testing_support::MarkedOutline;
using testing_support::MenuTexts;
using testing_support::Row;
using testing_support::ScriptedNetwork;
using testing_support::ScriptedService;
using testing_support::WhenDialogIsUp;
using testing_support::WhenMenuIsUp;

namespace {

// The office before: two printers' services, a web site, an SSH host and a door camera.
std::vector<ScriptedService> Before() {
    // Entries are edited by index in After() and picked by index elsewhere: 0 is Lab Printer, 1
    // Printer Setup, 2 Café Web, 3 the SSH host nas, 4 Door Camera.
    return {
        {"_ipp._tcp",
         "Lab Printer",
         "printer.local.",
         631,
         {"txtvers=1", "note=before"},
         {"10.0.0.1"}},
        {"_http._tcp", "Printer Setup", "printer.local.", 80, {"path=/setup"}, {"10.0.0.1"}},
        {"_http._tcp", "Café Web", "nas.local.", 8080, {"path=/"}, {"10.0.0.2"}},
        {"_ssh._tcp", "nas", "nas.local.", 22, {}, {"10.0.0.2"}},
        {"_rtsp._tcp", "Door Camera", "cam.local.", 554, {"path=/live"}, {"10.0.0.3"}},
    };
}

// And after: the web site and the camera are gone, a printer's TXT and the other's port
// changed, and the NAS offers backups.
std::vector<ScriptedService> After() {
    // Starting from Before() keeps every untouched service equal field for field, so only the
    // edits below can show as changes.
    auto services = Before();
    // Index 1 of Lab Printer's TXT is "note=before"; this is the only TXT row that kSecondSweep
    // marks changed.
    services[0].txt[1] = "note=after";
    // Printer Setup moves from port 80 to 8080, which marks both the service and its "Host port:
    // 8080" row.
    services[1].port = 8080;
    // The camera at index 4 is erased before Café Web at index 2. Erasing 2 first would shift the
    // camera down to 3 and leave begin() + 4 at the end of a four-element vector.
    services.erase(services.begin() + 4);
    services.erase(services.begin() + 2);
    // A new type as well as a new service. Services are counted, so the summary reads 1 new
    // (Backups), 2 gone (Café Web, Door Camera) and 2 changed (Lab Printer, Printer Setup); the
    // _rtsp._tcp and _smb._tcp type rows add nothing to the counts.
    services.push_back({"_smb._tcp", "Backups", "nas.local.", 445, {}, {"10.0.0.2"}});
    return services;
}

// The expected outline of the second sweep, with a tab and a bracketed mark after each marked row.
// Gone services keep their sorted place among the live ones (Café Web before Printer Setup). Only
// the detail rows that differ carry "[changed]". The rows under a gone service carry no mark in
// this text.
const QString kSecondSweep =
    uR"(_http._tcp
  Café Web	[gone]
    Host name: nas.local.
      10.0.0.2
    Host port: 8080
    Network interface: lab1
    path=/
  Printer Setup	[changed]
    Host name: printer.local.
      10.0.0.1
    Host port: 8080	[changed]
    Network interface: lab1
    path=/setup
_ipp._tcp
  Lab Printer	[changed]
    Host name: printer.local.
      10.0.0.1
    Host port: 631
    Network interface: lab1
    txtvers=1
    note=after	[changed]
_rtsp._tcp	[gone]
  Door Camera	[gone]
    Host name: cam.local.
      10.0.0.3
    Host port: 554
    Network interface: lab1
    path=/live
_smb._tcp	[new]
  Backups	[new]
    Host name: nas.local.
      10.0.0.2
    Host port: 445
    Network interface: lab1
_ssh._tcp
  nas
    Host name: nas.local.
      10.0.0.2
    Host port: 22
    Network interface: lab1
)"_s;

// Reads the mark the tree holds for a row; unmarked rows give Mark::None.
Mark MarkOf(const Row& row) {
    return row.Mark();
}

// An absent row gives a Row that tests false, which is how gone rows are shown to be missing
// before a sweep is done.
Row Find(const Harness& h, const QString& text) {
    return testing_support::FindRow(h.Root(), text);
}

// Reads one role of the row's model index; a role the model leaves unset gives an invalid
// QVariant.
QVariant Data(const Row& row, int role) {
    return row.Index().data(role);
}

// How the summary names the sweep before, as browse again does.
QString SinceTheSweepBefore(const Harness& h) {
    // With no earlier record, or one that has no done time, this gives a text that no "Since"
    // summary holds. Otherwise the done time is turned to local time, as the status shows it.
    const auto previous = h.dlg->Engine().PreviousSweep();
    if (!previous || !previous->done) return u"(no previous sweep)"_s;
    return previous->done->toLocalTime().toString(u"HH:mm:ss"_s);
}

// Runs a first sweep of `before` to its end, then browses again on `after`.
struct TwoSweeps {
    // Members are built in declaration order, so the harness exists before either network. The
    // constructor leaves the second sweep started but unanswered, and each test drives it with
    // Answer or SweepToDone.
    TwoSweeps(std::vector<ScriptedService> before, std::vector<ScriptedService> after)
        : first(std::move(before)), second(std::move(after)) {
        h.Open();
        first.SweepToDone(h);
        h.dlg->BrowseAgain();
    }
    // Declared first, so it is destroyed after both scripted networks.
    Harness h;
    ScriptedNetwork first;
    ScriptedNetwork second;
};

QString Outline(const Harness& h) {
    return testing_support::Outline(&h.Model());
}

// With no earlier record there is nothing to compare against. Every marking role must be absent,
// an invalid QVariant, and not merely a default font or colour.
TEST(SweepChanges, TheFirstSweepShowsNoMarkAnywhere) {
    Harness h;
    h.Open();
    ScriptedNetwork(Before()).SweepToDone(h);
    ASSERT_EQ(h.Status(), "Done browsing");
    for (const Row& row : AllRows(h.Root())) {
        SCOPED_TRACE(row->text(0).toStdString());
        EXPECT_FALSE(Data(row, Qt::DecorationRole).isValid());
        // Each role is cast to int so the braced list has one element type; the range-for loop
        // needs that to deduce its initializer list.
        for (const int role : {int(Qt::FontRole), int(Qt::ForegroundRole), int(Qt::ToolTipRole),
                               int(Qt::AccessibleDescriptionRole), int(discovery::kMarkRole)})
            EXPECT_FALSE(Data(row, role).isValid()) << "role " << role;
    }
}

// The counts follow from After(): 1 new, 2 gone and 2 changed services. No alert may appear on the
// way.
TEST(SweepChanges, TheSecondSweepMarksWhatIsNewChangedAndGoneAndSumsItUp) {
    TwoSweeps s(Before(), After());
    s.second.SweepToDone(s.h);
    EXPECT_EQ(MarkedOutline(s.h.Root()), kSecondSweep);
    EXPECT_EQ(s.h.Status(), u"Done browsing. Since "_s + SinceTheSweepBefore(s.h) +
                                u": 1 new, 2 gone, 2 changed"_s);
    EXPECT_TRUE(s.h.alerts.isEmpty());
}

// With the same services twice, the marked outline must equal the plain one (no marks at all), yet
// the summary still states the zero counts.
TEST(SweepChanges, NothingChangedSaysSo) {
    TwoSweeps s(Before(), Before());
    s.second.SweepToDone(s.h);
    EXPECT_EQ(MarkedOutline(s.h.Root()), Outline(s.h));
    EXPECT_EQ(s.h.Status(), u"Done browsing. Since "_s + SinceTheSweepBefore(s.h) +
                                u": 0 new, 0 gone, 0 changed"_s);
}

// A new service is marked when its row appears, before it is resolved; a changed one once its
// answer shows it; gone ones only when the sweep is done.
TEST(SweepChanges, MarksComeAsTheRowsDoAndGoneRowsWhenTheSweepIsDone) {
    // The sweep is fed in three rounds (types, then instances, then resolves), and Settle lets the
    // dialog handle each round before the rows are checked.
    TwoSweeps s(Before(), After());
    const Harness& tree = s.h;
    s.second.Answer(s.h);  // the types
    s.h.Settle();
    ASSERT_TRUE(Find(tree, u"_smb._tcp"_s));
    // After the types round _smb._tcp exists but has no services yet, so it cannot be new.
    EXPECT_EQ(MarkOf(Find(tree, u"_smb._tcp"_s)), Mark::None) << "a type is new by its services";
    s.second.Answer(s.h);  // the instances
    s.h.Settle();
    // Backups is new as soon as its instance row appears, without waiting for a resolve, and its
    // type becomes new with it.
    EXPECT_EQ(MarkOf(Find(tree, u"Backups"_s)), Mark::New);
    EXPECT_EQ(MarkOf(Find(tree, u"_smb._tcp"_s)), Mark::New);
    // A change can only be seen in resolved details, so Printer Setup stays unmarked until its
    // resolve arrives.
    EXPECT_EQ(MarkOf(Find(tree, u"Printer Setup"_s)), Mark::None) << "not resolved";
    s.second.Answer(s.h);  // the resolves
    s.h.Settle();
    // After the resolves, both the service and the one detail row that differs are marked.
    EXPECT_EQ(MarkOf(Find(tree, u"Printer Setup"_s)), Mark::Changed);
    EXPECT_EQ(MarkOf(Find(tree, u"Host port: 8080"_s)), Mark::Changed);
    // Gone rows are added only once the sweep is done, and until then the status carries no
    // "Since" summary.
    EXPECT_FALSE(Find(tree, u"Café Web"_s)) << "gone only once the sweep is done";
    EXPECT_FALSE(s.h.Status().contains(u"Since"_s));
    s.second.SweepToDone(s.h);
    EXPECT_EQ(MarkOf(Find(tree, u"Café Web"_s)), Mark::Gone);
}

TEST(SweepChanges, EachDetailThatDiffersIsMarkedAndItsService) {
    // Two TXT entries and two addresses let the cases remove one entry or swap the addresses'
    // order.
    const ScriptedService web{"_http._tcp", "Web",          "web.local.",
                              80,           {"a=1", "b=2"}, {"10.0.0.5", "10.0.0.6"}};
    const struct {
        const char* what;
        std::function<void(ScriptedService&)> change;
        QStringList changed;  // the rows marked changed, in tree order
    } cases[] = {
        {"nothing", [](ScriptedService&) {}, {}},
        {"the port", [](ScriptedService& s) { s.port = 81; }, {u"Web"_s, u"Host port: 81"_s}},
        {"the host",
         [](ScriptedService& s) { s.host = "web2.local."; },
         {u"Web"_s, u"Host name: web2.local."_s}},
        {"a TXT entry", [](ScriptedService& s) { s.txt[1] = "b=3"; }, {u"Web"_s, u"b=3"_s}},
        {"a TXT entry less", [](ScriptedService& s) { s.txt.pop_back(); }, {u"Web"_s}},
        {"an address more",
         [](ScriptedService& s) { s.addresses.push_back("10.0.0.7"); },
         {u"Web"_s, u"10.0.0.7"_s}},
        {"an address less", [](ScriptedService& s) { s.addresses.pop_back(); }, {u"Web"_s}},
        {"the addresses in another order",
         [](ScriptedService& s) { std::swap(s.addresses[0], s.addresses[1]); },
         {}},
    };
    // Each case builds its own TwoSweeps, so no record or mark carries over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's edit is applied to a copy, so web stays the first sweep's version.
        ScriptedService after = web;
        c.change(after);
        TwoSweeps s({web}, {after});
        s.second.SweepToDone(s.h);
        QStringList changed;
        for (const Row& row : AllRows(s.h.Root())) {
            const Mark mark = row.Mark();
            // An edited detail keeps the service's type, name and interface, so the service is
            // never counted as new or gone, only changed.
            EXPECT_NE(mark, Mark::New);
            EXPECT_NE(mark, Mark::Gone);
            if (mark == Mark::Changed) changed << row->text(0);
        }
        // A removed TXT entry or address leaves no row to mark, so only the service row is
        // changed. The swapped addresses mark nothing, so order among addresses does not count as
        // a change.
        EXPECT_EQ(changed, c.changed);
        // The summary counts services, so two marked rows still read "1 changed".
        EXPECT_TRUE(s.h.Status().endsWith(c.changed.isEmpty() ? u": 0 new, 0 gone, 0 changed"_s
                                                              : u": 0 new, 0 gone, 1 changed"_s))
            << s.h.Status().toStdString();
    }
}

// A service on another interface is another service; the same name keeps its marks apart.
TEST(SweepChanges, AServiceIsKnownByItsTypeNameAndInterface) {
    // Only the interface differs, and it shows as lab1 for eth and lab2 for wifi.
    ScriptedService eth{"_ssh._tcp", "nas", "nas.local.", 22, {}, {"10.0.0.2"}};
    ScriptedService wifi = eth;
    wifi.interfaceIndex = 2;
    TwoSweeps s({eth}, {wifi});
    s.second.SweepToDone(s.h);
    // The two rows share type and name but not interface, so one is new and the other gone, with
    // the new one listed first.
    EXPECT_EQ(MarkedOutline(s.h.Root()),
              u"_ssh._tcp\n"
              u"  nas\t[new]\n"
              u"    Host name: nas.local.\n"
              u"      10.0.0.2\n"
              u"    Host port: 22\n"
              u"    Network interface: lab2\n"
              u"  nas\t[gone]\n"
              u"    Host name: nas.local.\n"
              u"      10.0.0.2\n"
              u"    Host port: 22\n"
              u"    Network interface: lab1\n"_s);
}

TEST(SweepChanges, GoneRowsStandForTheEarlierRecordWithNoRequestBehindThem) {
    TwoSweeps s(Before(), After());
    s.second.SweepToDone(s.h);
    // Café Web is a gone service; Door Camera's parent is the gone type _rtsp._tcp.
    const Row cafe = Find(s.h, u"Café Web"_s);
    const Row camera = Find(s.h, u"Door Camera"_s);
    ASSERT_TRUE(cafe && camera);
    const auto earlier = s.h.Engine().PreviousSweep();
    for (const Row& gone : {cafe, camera->parent()}) {
        // ShownBy gives the record entry a row stands for. For gone rows this entry must belong to
        // the earlier sweep, not to the live record.
        const auto shown = s.h.Model().ShownBy(gone.Index());
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->sweep, earlier.get());
        EXPECT_NE(shown->sweep, &s.h.Engine().Record());
    }
    // No pending request may point at a gone row's item, since nothing on the network answers for
    // it.
    for (const auto& [request, item] : s.h.Engine().RequestItems()) {
        EXPECT_NE(item.item, cafe.Item());
        EXPECT_NE(item.item, camera.Item());
    }
    // With the sweep done and gone rows added, nothing is still polled.
    EXPECT_FALSE(s.h.Polling());

    // Open and Copy read the earlier sweep's record, on the service's row and the rows under it.
    const struct {
        // The rows chosen are a gone service, one of its detail rows and a gone type.
        Row row;
        QString open;  // empty: none
        QString details;
    } cases[] = {
        {cafe, u"&Open http://10.0.0.2:8080/"_s,
         u"Café Web\t[gone]\n  Host name: nas.local.\n    10.0.0.2\n  Host port: 8080\n"
         u"  Network interface: lab1\n  path=/\n"_s},
        {cafe->child(1), u"&Open http://10.0.0.2:8080/"_s, u"Host port: 8080\n"_s},
        {camera->parent(),
         {},
         u"_rtsp._tcp\t[gone]\n  Door Camera\t[gone]\n    Host name: cam.local.\n"
         u"      10.0.0.3\n    Host port: 554\n    Network interface: lab1\n"
         u"    path=/live\n"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row->text(0).toStdString());
        QMenu menu;
        s.h.dlg->AddMenuItems(menu, c.row.Index());
        const QStringList items = MenuTexts(&menu);
        EXPECT_EQ(items.value(0), c.open.isEmpty() ? u"&Copy"_s : c.open);
        // Copy with details gives the row and everything under it, indented two spaces per level
        // counting from the row, with the marks kept.
        for (QAction* action : menu.actions()) {
            if (action->text() != u"Copy with &details"_s) continue;
            action->trigger();
            EXPECT_EQ(QGuiApplication::clipboard()->text(), c.details);
        }
        // Plain Copy gives only the row's own text, which holds no mark.
        for (QAction* action : menu.actions()) {
            if (action->text() != u"&Copy"_s) continue;
            action->trigger();
            EXPECT_EQ(QGuiApplication::clipboard()->text(), c.row->text(0));
        }
    }
}

// What a row's accessible description says, as assistive technology reads the tree's cell.
QString Described(Harness& h, const Row& row) {
    // Every row is expanded so the row counted below is visible and has a cell.
    QTreeView* tree = h.View();
    tree->expandAll();
    const QModelIndex shown = h.Shown(row);
    // The rectangle itself is unused; asking for it makes the view lay out its rows before they
    // are walked.
    tree->visualRect(shown);  // lays the tree out
    // Counts the visible rows above the target by walking indexBelow from the top. The count is
    // the row number the accessible table uses, so cellAt(visible, 0) is the target's cell.
    int visible = 0;
    for (QModelIndex at = tree->model()->index(0, 0); at.isValid() && at != shown;
         at = tree->indexBelow(at))
        ++visible;
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(tree);
    QAccessibleTableInterface* table = view ? view->tableInterface() : nullptr;
    QAccessibleInterface* cell = table ? table->cellAt(visible, 0) : nullptr;
    // With no accessible view, table or cell, a fixed text is returned and the caller's
    // expectations fail on it.
    if (!cell) return u"(no cell)"_s;
    // Checks that the cell found is the row meant before its description is trusted.
    EXPECT_EQ(cell->text(QAccessible::Name), row->text(0));
    return cell->text(QAccessible::Description);
}

TEST(SweepChanges, MarksShowAtAGlanceAndAreReadOutInWords) {
    TwoSweeps s(Before(), After());
    s.second.SweepToDone(s.h);
    // The dialog is shown so its tree is a live, laid-out view that can be reached through
    // QAccessible.
    s.h.dlg->GetSafeHwnd()->show();
    // The palette's normal text colour is what "subdued" is measured against.
    const QColor text = s.h.View()->palette().color(QPalette::Text);
    // New and changed rows get an icon and bold. Gone rows get an icon, italic and a subdued
    // colour. A gone service's details are italic and subdued with no icon, yet are still
    // described as gone. An unmarked detail under a new service, such as Host port: 445, carries
    // none of these.
    const struct {
        QString row;
        QString word;  // empty: unmarked
        bool icon, bold, italic, subdued;
    } cases[] = {
        {u"Backups"_s, u"new"_s, true, true, false, false},
        {u"_smb._tcp"_s, u"new"_s, true, true, false, false},
        {u"Host port: 445"_s, {}, false, false, false, false},
        {u"Printer Setup"_s, u"changed"_s, true, true, false, false},
        {u"note=after"_s, u"changed"_s, true, true, false, false},
        {u"Café Web"_s, u"gone"_s, true, false, true, true},
        {u"_rtsp._tcp"_s, u"gone"_s, true, false, true, true},
        {u"path=/live"_s, u"gone"_s, false, false, true, true},
        {u"nas"_s, {}, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.toStdString());
        const Row row = Find(s.h, c.row);
        ASSERT_TRUE(row);
        const QString description = Described(s.h, row);
        if (c.word.isEmpty()) {
            EXPECT_TRUE(description.isEmpty()) << description.toStdString();
        } else {
            // The mark word may stand among other words or open the description followed by a
            // colon.
            EXPECT_TRUE(description.split(u' ').contains(c.word) ||
                        description.startsWith(c.word + u':'))
                << description.toStdString();
        }
        EXPECT_EQ(!qvariant_cast<QIcon>(Data(row, Qt::DecorationRole)).isNull(), c.icon);
        const QFont font = qvariant_cast<QFont>(Data(row, Qt::FontRole));
        EXPECT_EQ(font.bold(), c.bold);
        EXPECT_EQ(font.italic(), c.italic);
        const QVariant foreground = Data(row, Qt::ForegroundRole);
        // A row is subdued only when a foreground is set and it differs from the palette's text
        // colour.
        EXPECT_EQ(foreground.isValid() && qvariant_cast<QColor>(foreground) != text, c.subdued);
    }
}

TEST(SweepChanges, EachSweepIsComparedWithTheLastOneThatWasDone) {
    TwoSweeps s(Before(), After());
    const QString first = SinceTheSweepBefore(s.h);
    const auto firstRecord = s.h.dlg->Engine().PreviousSweep();
    // Cut short: the next sweep is still compared with the first.
    s.second.Answer(s.h);
    s.h.Settle();
    s.h.dlg->BrowseAgain();
    EXPECT_EQ(s.h.dlg->Engine().PreviousSweep(), firstRecord);
    // The next full sweep of After() is compared with the first record, so it shows the same marks
    // and counts as a second sweep would.
    ScriptedNetwork(After()).SweepToDone(s.h);
    EXPECT_EQ(MarkedOutline(s.h.Root()), kSecondSweep);
    EXPECT_EQ(s.h.Status(), u"Done browsing. Since "_s + first + u": 1 new, 2 gone, 2 changed"_s);

    // Done: this one is the next one's measure.
    s.h.dlg->BrowseAgain();
    ScriptedNetwork(After()).SweepToDone(s.h);
    EXPECT_NE(s.h.dlg->Engine().PreviousSweep(), firstRecord);
    EXPECT_EQ(MarkedOutline(s.h.Root()), Outline(s.h));
    EXPECT_TRUE(s.h.Status().endsWith(u": 0 new, 0 gone, 0 changed"_s));
}

// Browsing again from under a callback's alert happens once the callback returns, inside the
// tick: the new sweep is compared all the same.
TEST(SweepChanges, BrowsingAgainFromUnderAnAlertComparesTheSameWay) {
    Harness h;
    h.Open();
    ScriptedNetwork(Before()).SweepToDone(h);
    h.dlg->BrowseAgain();
    // Taken after browsing again, so it names the first, finished sweep.
    const QString first = SinceTheSweepBefore(h);
    // The second sweep cannot resolve the backups, and the user browses again from the alert.
    h.scripted->SetOpenResult([](const Harness::Request& r) {
        // Only the resolve of Backups fails; each other open succeeds.
        return r.name == "Backups" ? kDNSServiceErr_BadParam : kDNSServiceErr_NoError;
    });
    // Runs while the error alert is up. It clears the failing result before browsing again so the
    // new sweep resolves Backups, and the single alert below stays single.
    h.whileAlertOpen = [&](const QString&) {
        h.scripted->SetOpenResult(nullptr);
        h.dlg->BrowseAgain();
    };
    ScriptedNetwork(After()).SweepToDone(h);
    // Exactly one alert, from the sweep that was then cut short.
    ASSERT_EQ(h.alerts, QStringList{u"Error trying to browse service instance: Backups"_s});
    EXPECT_EQ(SinceTheSweepBefore(h), first) << "the second sweep was cut short";
    EXPECT_EQ(MarkedOutline(h.Root()), kSecondSweep);
    EXPECT_EQ(h.Status(), u"Done browsing. Since "_s + first + u": 1 new, 2 gone, 2 changed"_s);
}

// The record of a whole sweep of `services`, as a saved sweep would give it back.
std::shared_ptr<discovery::SweepRecord> Saved(const std::vector<ScriptedService>& services) {
    // A harness of its own sweeps the services to the end. A new record is then built from its
    // record, so the result outlives the harness at return.
    Harness h;
    h.Open();
    ScriptedNetwork(services).SweepToDone(h);
    return std::make_shared<discovery::SweepRecord>(h.Engine().Record());
}

TEST(CompareWith, MarksADoneTreeAgainstAnyEarlierRecordAndNamesIt) {
    // office holds all five services of Before(); home holds only the SSH host nas.
    const auto office = Saved(Before());
    const auto home = Saved({Before()[3]});
    Harness h;
    h.Open();
    ScriptedNetwork(After()).SweepToDone(h);
    // The unmarked tree, kept to check that ending the comparison restores it.
    const QString plain = h.Tree();

    // The name goes into the summary as given, with neither its markup nor its "%1" interpreted.
    h.dlg->CompareWith(office, u"office <b>%1</b>.json"_s);
    EXPECT_EQ(MarkedOutline(h.Root()), kSecondSweep);
    EXPECT_EQ(h.Status(),
              u"Done browsing. Since office <b>%1</b>.json: 1 new, 2 gone, 2 changed"_s);

    // Another record replaces it, gone rows and all.
    h.dlg->CompareWith(home, u"home.json"_s);
    // After() has four services and home only nas, so 3 are new, none is gone and none changed;
    // office's gone rows leave with its comparison.
    EXPECT_EQ(h.Status(), u"Done browsing. Since home.json: 3 new, 0 gone, 0 changed"_s);
    EXPECT_FALSE(Find(h, u"Café Web"_s));
    EXPECT_EQ(MarkOf(Find(h, u"Printer Setup"_s)), Mark::New);
    // Details of a new service are not marked, even where they differ from the other record.
    EXPECT_EQ(MarkOf(Find(h, u"Host port: 8080"_s)), Mark::None);

    // And none ends the comparing: the tree is as the sweep showed it.
    h.dlg->CompareWith(nullptr, {});
    EXPECT_EQ(h.Tree(), plain);
    EXPECT_EQ(MarkedOutline(h.Root()), plain);
    EXPECT_EQ(h.Status(), u"Done browsing"_s);
    for (const Row& row : AllRows(h.Root())) {
        EXPECT_FALSE(Data(row, Qt::DecorationRole).isValid());
        EXPECT_FALSE(Data(row, Qt::AccessibleDescriptionRole).isValid());
    }
}

TEST(CompareWith, DuringASweepMarksAtOnceAndAddsGoneRowsWhenDone) {
    const auto office = Saved(Before());
    Harness h;
    h.Open();
    ScriptedNetwork network(After());
    // Three rounds answer the types, instances and resolves; the sweep is still polling after
    // them.
    for (int round = 0; round < 3; ++round) {
        network.Answer(h);
        h.Settle();
    }
    ASSERT_TRUE(h.Polling());
    // Comparing mid-sweep marks the rows already present at once. Gone rows still wait for the
    // sweep to end.
    h.dlg->CompareWith(office, u"office.json"_s);
    EXPECT_EQ(MarkOf(Find(h, u"Backups"_s)), Mark::New);
    EXPECT_EQ(MarkOf(Find(h, u"Printer Setup"_s)), Mark::Changed);
    EXPECT_FALSE(Find(h, u"Café Web"_s));
    network.SweepToDone(h);
    EXPECT_EQ(MarkedOutline(h.Root()), kSecondSweep);
    EXPECT_EQ(h.Status(), u"Done browsing. Since office.json: 1 new, 2 gone, 2 changed"_s);
}

// Answers the file dialog with a path of the test's, or cancels with an empty one.
class FileChoice {
public:
    // The hook records what kind of file access was asked and the suggested name, and returns the
    // given path; an empty path acts as a cancel.
    explicit FileChoice(QString path) {
        m_previous = platform::SetFileDialogHook(
            [this, path](platform::FileAccess access, const QString&, const QString& suggested) {
                asked << access;
                offered << suggested;
                return path;
            });
    }
    // The hook that was in place before is put back when the object goes out of scope.
    ~FileChoice() { platform::SetFileDialogHook(std::move(m_previous)); }
    QList<platform::FileAccess> asked;
    QStringList offered;

private:
    platform::FileDialogHook m_previous;
};

// A file that cannot be opened reads as empty.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SavedSweep, CtrlSWritesTheSweepWholeAndCompareReadsItBack) {
    QTemporaryDir folder;
    // The literal "%1" in the name checks that the path is used as given, not formatted.
    const QString path = folder.filePath(u"office %1.json"_s);
    {
        // The office's sweep, saved with Ctrl+S.
        Harness h;
        FileChoice choice(path);
        QByteArray shown;
        WhenDialogIsUp(h, [&] {
            ScriptedNetwork(Before()).SweepToDone(h);
            // Ctrl+S is sent to the dialog's window while it runs modally inside WhenDialogIsUp.
            QTest::keyClick(h.dlg->GetSafeHwnd()->windowHandle(), Qt::Key_S, Qt::ControlModifier);
            // The file must hold byte for byte the JSON that SweepToJson makes of the live record.
            shown = discovery::SweepToJson(h.dlg->m_engine.Record());
        });
        h.dlg->DoModal();
        ASSERT_EQ(choice.asked, QList{platform::FileAccess::Save});
        // Save asks for a file starting from a suggested name with a fixed prefix.
        EXPECT_TRUE(choice.offered.value(0).startsWith(u"dromlet-"_s)) << "a name to start from";
        EXPECT_EQ(Contents(path), shown) << "what the file holds is the sweep";
        EXPECT_TRUE(h.alerts.isEmpty());
    }
    // Later, the network as it is now, compared with the saved sweep from the context menu.
    Harness h;
    FileChoice choice(path);
    QString status;
    QString marked;
    WhenDialogIsUp(h, [&] {
        ScriptedNetwork(After()).SweepToDone(h);
        QTreeView* tree = h.View();
        tree->setFocus();
        // Shift+F10 opens the tree's context menu, and M picks "Co&mpare with saved sweep..." by
        // its accelerator.
        WhenMenuIsUp([&](QMenu* open) { QTest::keyClick(open, Qt::Key_M); });
        QTest::keyClick(tree->window()->windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
        status = h.Status();
        marked = MarkedOutline(h.Root());
    });
    h.dlg->DoModal();
    ASSERT_EQ(choice.asked, QList{platform::FileAccess::Open});
    EXPECT_EQ(marked, kSecondSweep);
    // The summary names the file as given, followed by text in parentheses, then the counts of
    // kSecondSweep.
    EXPECT_TRUE(status.startsWith(u"Done browsing. Since office %1.json ("_s))
        << status.toStdString();
    EXPECT_TRUE(status.endsWith(u"): 1 new, 2 gone, 2 changed"_s)) << status.toStdString();
}

TEST(SavedSweep, TheMenuOffersSaveAndCompareEachWithAKeyOfItsOwn) {
    Harness h;
    h.Open();
    QMenu menu;
    // With no row index the menu still offers both items, with the key shown for Save and the
    // accelerator M for Compare.
    h.dlg->AddMenuItems(menu, {});
    const QStringList items = MenuTexts(&menu);
    EXPECT_TRUE(items.contains(u"&Save sweep as...\tCtrl+S"_s));
    EXPECT_TRUE(items.contains(u"Co&mpare with saved sweep..."_s));
}

TEST(SavedSweep, AFailedSaveSaysWhereAndWhyAndACancelDoesNothing) {
    QTemporaryDir folder;
    Harness h;
    h.Open();
    ScriptedNetwork(Before()).SweepToDone(h);
    {
        // An empty path cancels: no alert and no file written.
        FileChoice cancel{QString()};
        h.dlg->SaveSweep();
        EXPECT_TRUE(h.alerts.isEmpty());
        EXPECT_TRUE(QDir(folder.path()).isEmpty());
    }
    // The folder in this path does not exist, so writing the file fails.
    const QString path = folder.filePath(u"no such folder/sweep.json"_s);
    FileChoice choice(path);
    h.dlg->SaveSweep();
    ASSERT_EQ(h.alerts.size(), 1);
    EXPECT_TRUE(h.alerts[0].startsWith(u"Could not save the sweep to "_s + path + u": "_s))
        << h.alerts[0].toStdString();
    // Something must follow the fixed prefix and path, namely the reason the system gave.
    EXPECT_GT(h.alerts[0].size(), (u"Could not save the sweep to "_s + path + u": "_s).size())
        << "the system's reason follows";
    EXPECT_TRUE(QDir(folder.path()).isEmpty()) << "nothing half written";
}

TEST(SavedSweep, AFileThatIsNotASavedSweepIsShownAsSuchAndChangesNothing) {
    QTemporaryDir folder;
    // Writes the bytes into the temporary folder and returns the full file name.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    QByteArray wrongVersion = discovery::SweepToJson(*Saved(Before()));
    // A real saved sweep whose version text is set to one this reader is expected to refuse.
    wrongVersion.replace("\"version\": 2", "\"version\": 99");
    const QByteArray whole = discovery::SweepToJson(*Saved(Before()));
    // Each case must fail: text that is not JSON, another version, half a file, an empty file, a
    // folder, and a path with no file.
    const struct {
        const char* what;
        QString path;
    } cases[] = {
        {"not JSON", write(u"notes.json"_s, "printer on floor 2\n")},
        {"another version", write(u"future.json"_s, wrongVersion)},
        {"cut short", write(u"cut.json"_s, whole.left(whole.size() / 2))},
        {"empty", write(u"empty.json"_s, {})},
        {"a folder", folder.path()},
        {"no such file", folder.filePath(u"gone.json"_s)},
    };
    Harness h;
    h.Open();
    ScriptedNetwork(After()).SweepToDone(h);
    const QString shown = MarkedOutline(h.Root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Alerts are cleared per case so each case is checked for exactly one alert of its own.
        h.alerts.clear();
        FileChoice choice(c.path);
        h.dlg->CompareWithSaved();
        ASSERT_EQ(h.alerts.size(), 1);
        const QString prefix = u"Could not compare with "_s + c.path + u": "_s;
        EXPECT_TRUE(h.alerts[0].startsWith(prefix)) << h.alerts[0].toStdString();
        EXPECT_GT(h.alerts[0].size(), prefix.size()) << "what is wrong follows";
        // A failed compare must leave the marked tree and the plain status as they were.
        EXPECT_EQ(MarkedOutline(h.Root()), shown);
        EXPECT_EQ(h.Status(), u"Done browsing"_s);
    }
}

}  // namespace
