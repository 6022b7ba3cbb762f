// SPDX-License-Identifier: MIT
// Copying from the tree: the copy shortcut, and the copy items the context menu offers over a
// row. What lands on the clipboard is compared whole with what the tree shows.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <vector>

#include "tests/support/DialogHarness.h"

using namespace Qt::StringLiterals;
using testing_support::Harness;
using testing_support::MenuTexts;
using testing_support::WhenDialogIsUp;
using testing_support::WhenMenuIsUp;

namespace {

// The clipboard is set to this text before each action. A copy that does nothing then leaves it in
// place, and the expectations can tell that apart from an empty copy.
const QString kBefore = u"(clipboard before)"_s;
// The menu offered anywhere, and the tail of every row menu. Entries are compared as action texts
// with their '&' accelerators and '\t' shortcuts, and "-" stands for a separator.
const QStringList kMenu = {u"&Browse again\tF5"_s,
                           u"Browse a &type..."_s,
                           u"Show IPv&6 addresses"_s,
                           u"Keep &watching\tCtrl+K"_s,
                           u"Show &journal\tCtrl+J"_s,
                           u"&Save sweep as...\tCtrl+S"_s,
                           u"Co&mpare with saved sweep..."_s,
                           u"-"_s,
                           u"C&lose\tAlt+F4"_s,
                           u"-"_s,
                           u"&About Dromlet..."_s};
// The type row's menu: the two copy items and a separator, then the general menu. Rows under the
// printer get kServiceRowMenu instead.
const QStringList kRowMenu = QStringList{u"&Copy"_s, u"Copy with &details"_s, u"-"_s} + kMenu;
// Over the printer's rows, its web page comes first, and its host can be asked.
const QStringList kServiceRowMenu = QStringList{u"&Open http://10.0.0.1:631/"_s,
                                                u"-"_s,
                                                u"&Copy"_s,
                                                u"Copy with &details"_s,
                                                u"-"_s,
                                                u"Check &now"_s,
                                                u"-"_s} +
                                    kMenu;

// Rows by their child indexes from the top: {0} the type, {0, 0} the instance, and so on.
using Path = std::vector<int>;
const Path kType{0}, kInstance{0, 0}, kHost{0, 0, 0}, kAddress{0, 0, 0, 1}, kNote{0, 0, 4};

// The instance's name holds markup and a placeholder, its last TXT entry line breaks and other
// control characters: a row copies as the tree shows it, and with details each row stays on its
// line, those characters written as escapes.
const QString kInstanceRow = u"Printer <b>%1</b>"_s;
// Carries CR, LF, U+0001, U+2028, U+0085 and a tab, so a plain copy must keep every control
// character untouched.
const QString kNoteRow = u"note=a\r\nb\u0001c\u2028d\u0085e\tf"_s;
const QString kNoteLine = u"note=a\\x0d\\x0ab\\x01c\\u2028d\\x85e\\x09f"_s;
// Lines are indented two spaces per level below the copied row. The collapsed host's addresses are
// still listed.
const QString kInstanceWithDetails = kInstanceRow +
                                     u"\n"
                                     u"  Host name: printer.local.\n"
                                     u"    10.0.0.1\n"
                                     u"    10.0.0.2\n"
                                     u"  Host port: 631\n"
                                     u"  Network interface: lab1\n"
                                     u"  txtvers=1\n"
                                     u"  "_s +
                                     kNoteLine + u"\n"_s;
// What h.Tree() returns for the fully shown printer, two spaces per depth. The tests check it
// before acting.
const QString kWholeTree =
    u"_ipp._tcp\n"
    u"  "_s +
    kInstanceRow +
    u"\n"
    u"    Host name: printer.local.\n"
    u"      10.0.0.1\n"
    u"      10.0.0.2\n"
    u"    Host port: 631\n"
    u"    Network interface: lab1\n"
    u"    txtvers=1\n"
    u"    "_s +
    kNoteRow + u"\n"_s;
// The whole tree as "Copy with details" on the type writes it: identical except that the note row
// is replaced by its escaped form.
const QString kWholeTreeOnLines = [] {
    QString lines = kWholeTree;
    return lines.replace(kNoteRow, kNoteLine);
}();

// One printer with its details and two addresses; the user has opened the type and the
// instance, the host name stays collapsed.
QTreeView* ShowOnePrinter(Harness& h) {
    // The DNS-SD flow in order: type enumeration, then the browse for the instance, its resolve,
    // and the host's address lookup. Each stage is settled before the next is queued, since the
    // next request is found by what the previous reply started.
    h.scripted->QueueBrowse(h.Enumeration(), kDNSServiceFlagsAdd, 1, 0, "_ipp", "_tcp.local.");
    h.Settle();
    h.scripted->QueueBrowse(h.Browse("_ipp._tcp"), kDNSServiceFlagsAdd, 1, 0, "Printer <b>%1</b>",
                            "_ipp._tcp.");
    h.Settle();
    // The port goes in network byte order, as a resolve reply carries it. The TXT data is DNS TXT
    // layout: each entry is preceded by its length byte, the second counting the note's 20 bytes
    // in UTF-8.
    h.scripted->QueueResolve(h.Resolve("Printer <b>%1</b>"), 0, 1, 0, "printer.local.", htons(631),
                             "\x09txtvers=1\x14"
                             "note=a\r\nb\x01"
                             "c\u2028d\u0085e\tf");
    h.Settle();
    // The first address is flagged as more coming and the second is not, so both arrive as one
    // batch before Settle.
    h.scripted->QueueAddress(h.Lookup("printer.local."), kDNSServiceFlagsMoreComing, 0, "10.0.0.1");
    h.scripted->QueueAddress(h.Lookup("printer.local."), 0, 0, "10.0.0.2");
    h.Settle();
    // Only the type and the instance are expanded, so the host's addresses stay hidden.
    QTreeView* tree = h.View();
    const QModelIndex type = tree->model()->index(0, 0);
    tree->expand(type);
    tree->expand(tree->model()->index(0, 0, type));
    return tree;
}

// Walks down from the invalid root index, taking column 0 at each step. An empty path yields the
// root itself.
QModelIndex Row(QTreeView* tree, const Path& path) {
    QModelIndex row;
    for (int index : path) row = tree->model()->index(index, 0, row);
    return row;
}

// Runs the dialog with the printer shown and the focus in the tree, has `act` use it, and
// returns how the dialog ended.
INT_PTR WithPrinterShown(Harness& h, const std::function<void(QTreeView*)>& act) {
    // The lambda runs once the dialog is shown, inside DoModal. An ASSERT failure in it leaves
    // only the lambda, and DoModal still returns.
    WhenDialogIsUp(h, [&] {
        QTreeView* tree = ShowOnePrinter(h);
        ASSERT_EQ(h.Tree(), kWholeTree);
        // Keyboard input is sent to the window, so the tree must hold focus for keys and menus to
        // apply to it.
        tree->setFocus();
        act(tree);
    });
    return h.dlg->DoModal();
}

QClipboard* Clipboard() {
    return QGuiApplication::clipboard();
}

// The text on the clipboard, provided it is offered as plain text and nothing else.
QString PlainClipboardText() {
    const QMimeData* data = Clipboard()->mimeData();
    // These marker strings make a wrong clipboard show in the failure message, instead of silently
    // matching.
    if (!data) return u"(no data)"_s;
    // Any extra format, HTML for instance, fails here, because the formats list must be exactly
    // text/plain.
    if (data->formats() != QStringList{u"text/plain"_s})
        return u"(formats: "_s + data->formats().join(u' ') + u")"_s;
    return data->text();
}

// Input goes through the window as the desktop delivers it: keys to the focused control, a
// right click also as a context menu request.
void RightClick(QWidget* widget, const QPoint& pos) {
    QWidget* window = widget->window();
    // The position is mapped from the widget into window coordinates, because the click is
    // delivered through the window handle as real input would be.
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, widget->mapTo(window, pos));
}
void Press(QWidget* widget, QKeyCombination key) {
    // Sent to the window handle rather than the widget, so that window-wide shortcuts see the key.
    QTest::keyClick(widget->window()->windowHandle(), key.key(), key.keyboardModifiers());
}

QPoint RowCentre(QTreeView* tree, const Path& path) {
    return tree->visualRect(Row(tree, path)).center();
}

QModelIndexList Selected(QTreeView* tree) {
    return tree->selectionModel()->selectedRows();
}

TEST(CopyShortcut, CopiesTheSelectedRowExactlyAsShown) {
    const struct {
        const char* what;
        Path row;
        QString copied;
    } cases[] = {
        {"type", kType, u"_ipp._tcp"_s},
        {"instance", kInstance, kInstanceRow},
        {"a hidden address", kAddress, u"10.0.0.2"_s},
        {"TXT entry", kNote, kNoteRow},
    };
    // Every platform binding for Copy is tried, and Ctrl+C must be one of them. On a platform with
    // several bindings, each must behave alike.
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(QKeySequence::Copy);
    ASSERT_FALSE(bindings.isEmpty());
    ASSERT_TRUE(bindings.contains(QKeySequence(Qt::CTRL | Qt::Key_C)));

    Harness h;
    WithPrinterShown(h, [&](QTreeView* tree) {
        for (const QKeySequence& binding : bindings) {
            for (const auto& c : cases) {
                SCOPED_TRACE(binding.toString().toStdString() + " on the " + c.what);
                // Selects the row and makes it current in one step.
                tree->setCurrentIndex(Row(tree, c.row));
                // Reset before every case, so a binding that copies nothing fails against kBefore
                // rather than passing on the last case's text.
                Clipboard()->setText(kBefore);
                // Sent as the full key sequence through the window, the way the user's shortcut
                // arrives.
                QTest::keySequence(tree->window()->windowHandle(), binding);
                EXPECT_EQ(PlainClipboardText(), c.copied);
            }
        }
    });
}

TEST(CopyShortcut, DoesNothingWithoutASelection) {
    Harness h;
    WithPrinterShown(h, [&](QTreeView* tree) {
        // The focus frame is on the instance, but nothing is selected.
        tree->selectionModel()->setCurrentIndex(Row(tree, kInstance), QItemSelectionModel::Clear);
        ASSERT_TRUE(Selected(tree).isEmpty());
        Clipboard()->setText(kBefore);
        Press(tree, Qt::CTRL | Qt::Key_C);
        // The clipboard's text is compared, so any copy at all, even an empty one, would show.
        EXPECT_EQ(Clipboard()->text(), kBefore);
    });
}

TEST(CopyMenu, ARightClickOnARowSelectsItAndOffersBothCopies) {
    const struct {
        const char* what;
        Path row;
        QString item;
        QString copied;
    } cases[] = {
        {"Copy on the instance", kInstance, u"&Copy"_s, kInstanceRow},
        {"Copy on a TXT entry: exactly as shown", kNote, u"&Copy"_s, kNoteRow},
        {"details of the instance, collapsed host included", kInstance, u"Copy with &details"_s,
         kInstanceWithDetails},
        {"details of the type: everything", kType, u"Copy with &details"_s, kWholeTreeOnLines},
        {"details of the host name: its addresses", kHost, u"Copy with &details"_s,
         u"Host name: printer.local.\n  10.0.0.1\n  10.0.0.2\n"_s},
        {"details of a TXT entry: the entry on one line", kNote, u"Copy with &details"_s,
         kNoteLine + u"\n"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        QStringList menu;
        QModelIndexList selectedWithMenu;
        const INT_PTR result = WithPrinterShown(h, [&](QTreeView* tree) {
            // Another row is selected: the click moves the selection to the clicked one.
            tree->setCurrentIndex(Row(tree, c.row == kType ? kNote : kType));
            Clipboard()->setText(kBefore);
            // Registered before the click, because the menu runs modally. This handler records the
            // menu and the selection while it is open, then clicks the item whose text matches.
            WhenMenuIsUp([&](QMenu* open) {
                menu = MenuTexts(open);
                selectedWithMenu = Selected(tree);
                for (QAction* action : open->actions()) {
                    if (action->text() != c.item) continue;
                    QTest::mouseClick(open, Qt::LeftButton, {},
                                      open->actionGeometry(action).center());
                    break;
                }
            });
            // Returns once the menu has closed, so the clipboard can be checked right after.
            RightClick(tree->viewport(), RowCentre(tree, c.row));
            EXPECT_EQ(selectedWithMenu, QList{Row(tree, c.row)});
            EXPECT_EQ(PlainClipboardText(), c.copied);
        });
        // The type row lacks the printer's open and check items. Instance, host and note rows all
        // get the service menu.
        EXPECT_EQ(menu, c.row == kType ? kRowMenu : kServiceRowMenu);
        // Choosing a copy item must not end the dialog with anything but IDOK.
        EXPECT_EQ(result, IDOK);
    }
}

TEST(CopyMenu, TheKeyboardOpensItOnTheSelectedRow) {
    const struct {
        const char* what;
        QKeyCombination open;
        Qt::Key key;
        QString copied;
        INT_PTR result;
    } cases[] = {
        {"Shift+F10, D", Qt::SHIFT | Qt::Key_F10, Qt::Key_D, kInstanceWithDetails, IDOK},
        {"Menu key, C", QKeyCombination(Qt::Key_Menu), Qt::Key_C, kInstanceRow, IDOK},
        {"Shift+F10, L closes", Qt::SHIFT | Qt::Key_F10, Qt::Key_L, kBefore, IDCANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        QStringList menu;
        bool opensOnTheRow = false;
        const INT_PTR result = WithPrinterShown(h, [&](QTreeView* tree) {
            tree->setCurrentIndex(Row(tree, kInstance));
            Clipboard()->setText(kBefore);
            const QRect row = tree->visualRect(Row(tree, kInstance));
            // The row's rectangle in global coordinates, the same coordinate system as the menu's
            // position.
            const QRect rowOnScreen(tree->viewport()->mapToGlobal(row.topLeft()), row.size());
            WhenMenuIsUp([&](QMenu* open) {
                menu = MenuTexts(open);
                // A menu opened from the keyboard must appear over the selected row, not at the
                // mouse pointer.
                opensOnTheRow = rowOnScreen.contains(open->pos());
                QTest::keyClick(open, c.key);
            });
            Press(tree, c.open);
            EXPECT_EQ(Clipboard()->text(), c.copied);
        });
        EXPECT_EQ(menu, kServiceRowMenu);
        EXPECT_TRUE(opensOnTheRow);
        EXPECT_EQ(result, c.result);
    }
}

TEST(CopyMenu, AnywhereElseItHasNoRowItems) {
    const struct {
        const char* what;
        std::function<void(Harness&, QTreeView*)> open;
    } cases[] = {
        {"right click below the last row",
         [](Harness&, QTreeView* tree) {
             tree->setCurrentIndex(Row(tree, kInstance));
             // Four pixels in from the viewport's bottom-left corner, below the printer's last
             // visible row, while the instance is selected.
             RightClick(tree->viewport(), tree->viewport()->rect().bottomLeft() + QPoint(4, -4));
         }},
        {"right click on the dialog beside the controls",
         [](Harness& h, QTreeView*) { RightClick(h.dlg->GetSafeHwnd(), QPoint(2, 2)); }},
        {"Shift+F10 in the tree with nothing selected",
         [](Harness&, QTreeView* tree) { Press(tree, Qt::SHIFT | Qt::Key_F10); }},
        {"Shift+F10 on OK while a row is selected",
         [](Harness& h, QTreeView* tree) {
             // A row is selected here, to show that a menu opened from OK still ignores it.
             tree->setCurrentIndex(Row(tree, kInstance));
             QWidget* ok = h.dlg->GetDlgItem(IDOK);
             ok->setFocus();
             Press(ok, Qt::SHIFT | Qt::Key_F10);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        QStringList menu;
        WithPrinterShown(h, [&](QTreeView* tree) {
            Clipboard()->setText(kBefore);
            WhenMenuIsUp([&](QMenu* open) {
                menu = MenuTexts(open);
                // Escape closes the menu without choosing, so the clipboard must stay at kBefore.
                QTest::keyClick(open, Qt::Key_Escape);
            });
            c.open(h, tree);
            EXPECT_EQ(Clipboard()->text(), kBefore);
        });
        // Each case must offer exactly the general menu, with no copy items.
        EXPECT_EQ(menu, kMenu);
    }
}

}  // namespace
