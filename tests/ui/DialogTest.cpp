// SPDX-License-Identifier: MIT
// The main dialog as the user meets it: its controls, focus and the ways it closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "tests/support/DialogHarness.h"
#include "ui/Resources.h"

using testing_support::Harness;

namespace {

TEST(MainDialog, ControlsFollowTheLayout) {
    Harness h;
    h.Open();
    QWidget* window = h.dlg->GetSafeHwnd();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Dromlet");

    // Dialog units are derived from the window's font, so the layout is checked in units, whatever
    // font the platform supplies.
    const DialogUnits units(window->font());
    // 257 by 273 dialog units, converted through the font.
    EXPECT_EQ(window->size(), QSize(units.X(257), units.Y(273)));

    auto* ok = qobject_cast<QPushButton*>(h.dlg->GetDlgItem(IDOK));
    auto* tree = qobject_cast<QTreeView*>(h.dlg->GetDlgItem(CDromletDlg::IDC_TREE));
    auto* status = qobject_cast<QLineEdit*>(h.dlg->GetDlgItem(CDromletDlg::IDC_STATUS));
    // The casts fail on a wrong control type, so a control that exists but is of another kind also
    // stops the test.
    ASSERT_TRUE(ok && tree && status);

    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->geometry(), units.Rect(103, 251, 50, 14));
    EXPECT_EQ(tree->geometry(), units.Rect(7, 7, 243, 218));
    EXPECT_EQ(status->geometry(), units.Rect(7, 231, 242, 14));

    // The tree starts empty: no rows until a browse reports services.
    EXPECT_TRUE(tree->isHeaderHidden());
    EXPECT_TRUE(tree->rootIsDecorated());
    EXPECT_EQ(tree->model()->rowCount(), 0);
    EXPECT_TRUE(status->isReadOnly());
}

TEST(MainDialog, DialogUnitsComeFromTheFontMetrics) {
    // The expectations fix the conversion as X(n) = round(n * 8 / 4) and Y(n) = round(n * 16 / 8).
    // For example, 257 across is 514 pixels.
    const DialogUnits units(8, 16);
    EXPECT_EQ(units.X(4), 8);
    EXPECT_EQ(units.Y(8), 16);
    EXPECT_EQ(units.X(257), 514);
    EXPECT_EQ(units.Y(273), 546);
    EXPECT_EQ(DialogUnits(7, 15).X(3), 5);  // 5.25 rounds to 5
    EXPECT_EQ(DialogUnits(7, 15).Y(4), 8);  // 7.5 rounds up
}

TEST(MainDialog, LongStatusStaysOnOneLineFromItsStart) {
    Harness h;
    h.Open();
    const QString longText = QString(500, u'x') + QStringLiteral("end");
    h.dlg->m_status.SetWindowText(longText);
    QCoreApplication::processEvents();
    auto* status = qobject_cast<QLineEdit*>(h.dlg->GetDlgItem(CDromletDlg::IDC_STATUS));
    EXPECT_EQ(status->text(), longText);
    // With the cursor at 0, the start of the 503-character text stays in view rather than "end".
    EXPECT_EQ(status->cursorPosition(), 0);
}

// Texts set while the event loop is away (a tick) reach the edit once it runs again, the last
// one only; reading the text sees the latest at once.
TEST(MainDialog, TheStatusLineShowsTheLastTextSetBeforeTheEventLoopRuns) {
    Harness h;
    h.Open();
    auto* status = qobject_cast<QLineEdit*>(h.dlg->GetDlgItem(CDromletDlg::IDC_STATUS));
    int changes = 0;
    QObject::connect(status, &QLineEdit::textChanged, [&] { ++changes; });
    // A hundred texts are set without the event loop running in between.
    for (int i = 0; i < 100; ++i) h.dlg->m_status.SetWindowText(QString::number(i));
    // h.Status() already reads the latest text, before any event has been processed.
    EXPECT_EQ(h.Status(), "99");
    QCoreApplication::processEvents();
    EXPECT_EQ(status->text(), "99");
    // The hundred texts reach the edit as a single change.
    EXPECT_EQ(changes, 1);
    h.dlg->m_status.SetWindowText(QStringLiteral("Done browsing"));
    QCoreApplication::processEvents();
    EXPECT_EQ(status->text(), "Done browsing");
    // A later text is delivered as its own change once the loop runs again.
    EXPECT_EQ(changes, 2);
}

TEST(MainDialog, SortedNodesGoInOrderAndAppendedOnesInArrival) {
    Harness h;
    h.Open();
    CTreeCtrl& tree = h.dlg->m_tree;
    auto add = [&](const char* text, HTREEITEM parent, HTREEITEM where) {
        return tree.InsertItem(TVIF_TEXT, QString::fromUtf8(text), 0, 0, 0, 0, 0, parent, where);
    };
    // Root items go in with TVI_SORT and land in sorted order, whatever order they arrive in.
    add("beta", TVI_ROOT, TVI_SORT);
    HTREEITEM alpha = add("Alpha", TVI_ROOT, TVI_SORT);
    add("gamma", TVI_ROOT, TVI_SORT);
    add("alpha", TVI_ROOT, TVI_SORT);
    // Children appended with TVI_LAST keep arrival order: zulu stays ahead of yankee.
    add("zulu", alpha, TVI_LAST);
    add("yankee", alpha, TVI_LAST);
    EXPECT_EQ(h.Tree(), "Alpha\n  zulu\n  yankee\nalpha\nbeta\ngamma\n");
}

// Runs the dialog modally and has `act` do something to it once it is shown. A dialog that is
// still open after five seconds is ended with -2, so a broken close never hangs the suite.
INT_PTR RunModal(Harness& h, std::function<void(QWidget*)> act) {
    // Polls every 10 ms. It acts only once the window is visible and a modal widget is active,
    // since DoModal has not yet shown it when the timer starts.
    QTimer poll;
    int waited = 0;
    bool acted = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* window = h.dlg->GetSafeHwnd();
        if (!acted && window && window->isVisible() && QApplication::activeModalWidget()) {
            acted = true;
            act(window);
        } else if ((waited += 10) > 5000) {
            h.dlg->EndDialog(-2);
        }
    });
    poll.start(10);
    return h.dlg->DoModal();
}

TEST(MainDialog, OpensWithFocusOnOkAndEnterEndsIt) {
    Harness h;
    bool focusOnOk = false;
    QList<QWidget*> tabbedTo;
    QList<QWidget*> tabOrder;
    const INT_PTR result = RunModal(h, [&](QWidget* window) {
        QWidget* focused = window->focusWidget();
        focusOnOk = focused == h.dlg->GetDlgItem(IDOK);
        // The expected order after three Tabs starts from OK: tree, status, then OK again.
        tabOrder = {h.dlg->GetDlgItem(CDromletDlg::IDC_TREE),
                    h.dlg->GetDlgItem(CDromletDlg::IDC_STATUS), focused};
        // Tab order is layout order: OK, tree, status line, and round again.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
            tabbedTo << window->focusWidget();
        }
        // OK is refocused before Return, so that the key reaches the default button whatever Tab
        // left focused.
        focused->setFocus();
        QTest::keyClick(window, Qt::Key_Return);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(focusOnOk);
    EXPECT_EQ(tabbedTo, tabOrder);
    // After DoModal returns, the window is gone: GetSafeHwnd reports null.
    EXPECT_EQ(h.dlg->GetSafeHwnd(), nullptr);
}

TEST(MainDialog, EveryWayOfClosingEndsIt) {
    struct Case {
        const char* what;
        std::function<void(QWidget*)> close;
        INT_PTR result;
    };
    const Case cases[] = {
        {"OK clicked",
         [](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>(), Qt::LeftButton); }, IDOK},
        {"Escape", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, IDCANCEL},
        {"close box", [](QWidget* w) { w->close(); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        EXPECT_EQ(RunModal(h, c.close), c.result);
        // After every way of closing, Polling() must report false.
        EXPECT_FALSE(h.dlg->Polling());
    }
}

TEST(MainDialog, OpensCentredOnTheScreen) {
    Harness h;
    QPoint centre;
    RunModal(h, [&](QWidget* window) {
        centre = window->frameGeometry().center();
        window->close();
    });
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    // Within rounding of odd sizes and the frame.
    EXPECT_LE((centre - screen.center()).manhattanLength(), 6);
}

}  // namespace
