// SPDX-License-Identifier: MIT
// The About command: where it is offered, which command ids open the box, and the box itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "tests/support/DialogHarness.h"
#include "ui/Resources.h"

using testing_support::Harness;
using testing_support::WhenDialogIsUp;
using testing_support::WhenMenuIsUp;

namespace {

// Checks the About command: the system menu's last entry, which OnSysCommand ids open the box, how
// the box looks and where it sits, that discovery goes on behind it, and the keyboard path to it;
// then the minimised window's icon origin and drag icon, and controls' accessible names.
// WatchForAbout polls every 10 ms for the modal box titled "About Dromlet", copies what it shows
// into this struct and closes it with Enter.
struct SeenAbout {
    QString title;
    QStringList texts;
    bool iconShown = false;
    bool focusOnOk = false;
    QSize size;
    QPoint centre;
};

// Watches for the About box while `trigger` runs, reads it, and closes it with Enter.
std::optional<SeenAbout> WatchForAbout(const std::function<void()>& trigger,
                                       const std::function<void()>& whileOpen = nullptr) {
    std::optional<SeenAbout> seen;
    QTimer poll;
    int waited = 0;
    // The timer fires from the event loop while trigger is still running, which is how the box is
    // read while it is open.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box && box->isVisible() && box->windowTitle() == "About Dromlet") {
            SeenAbout about;
            about.title = box->windowTitle();
            for (auto* label : box->findChildren<QLabel*>()) {
                if (!label->pixmap().isNull()) about.iconShown = true;
                if (!label->text().isEmpty()) about.texts << label->text();
            }
            // Any push button with focus counts; the box is expected to show only OK.
            about.focusOnOk = qobject_cast<QPushButton*>(box->focusWidget()) != nullptr;
            about.size = box->size();
            about.centre = box->frameGeometry().center();
            seen = about;
            // Stopped before the Enter key so the handler reads the box only once.
            poll.stop();
            if (whileOpen) whileOpen();
            QTest::keyClick(box, Qt::Key_Return);
        } else if ((waited += 10) > 3000 && box) {
            box->close();
        }
    });
    poll.start(10);
    trigger();
    return seen;
}

TEST(AboutCommand, ContextMenuEndsWithSeparatorAndAbout) {
    Harness h;
    h.Open();
    CMenu* menu = h.dlg->GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    const auto& items = menu->Items();
    ASSERT_GE(items.size(), 2u);
    EXPECT_TRUE(items[items.size() - 2].flags & MF_SEPARATOR);
    // 16 is the id the About entry carries, which the next test checks against OnSysCommand.
    EXPECT_EQ(items.back().id, 16u);
    EXPECT_EQ(items.back().text, "&About Dromlet...");
}

TEST(AboutCommand, LowFourBitsAreIgnored) {
    const struct {
        UINT id;
        bool opensAbout;
    } cases[] = {{15, false}, {16, true}, {17, true}, {31, true}, {32, false}, {0xF010, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Harness h;
        h.Open();
        const auto seen = WatchForAbout([&] { h.dlg->OnSysCommand(c.id, 0); });
        EXPECT_EQ(seen.has_value(), c.opensAbout);
        // The dialog stays open whether or not the box was shown.
        EXPECT_NE(h.dlg->GetSafeHwnd(), nullptr);
    }
}

TEST(AboutCommand, CloseGoesToTheDefaultHandling) {
    Harness h;
    // SC_CLOSE is not taken for About, and the default handling ends DoModal with IDCANCEL.
    WhenDialogIsUp(h, [&] { h.dlg->OnSysCommand(SC_CLOSE, 0); });
    EXPECT_EQ(h.dlg->DoModal(), IDCANCEL);
}

TEST(AboutCommand, BoxFollowsItsLayoutCentredOverTheDialog) {
    Harness h;
    std::optional<SeenAbout> seen;
    QPoint mainCentre;
    WhenDialogIsUp(h, [&] {
        mainCentre = h.dlg->GetSafeHwnd()->frameGeometry().center();
        seen = WatchForAbout([&] { h.dlg->OnSysCommand(16, 0); });
    });
    h.dlg->DoModal();

    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->title, "About Dromlet");
    EXPECT_TRUE(seen->iconShown);
    ASSERT_EQ(seen->texts.size(), 2);
    EXPECT_EQ(seen->texts[0], "Dromlet, Version 1.0");
    EXPECT_TRUE(seen->texts[1].contains("2011"));
    EXPECT_TRUE(seen->focusOnOk);
    const DialogUnits units(QApplication::font());
    // The expected size is the layout's 170 by 62 dialog units converted with the application
    // font.
    EXPECT_EQ(seen->size, QSize(units.X(170), units.Y(62)));
    // Six pixels of Manhattan distance allow for rounding in centring.
    EXPECT_LE((seen->centre - mainCentre).manhattanLength(), 6);
}

TEST(AboutCommand, DiscoveryGoesOnBehindTheBox) {
    Harness h;
    QString treeWhileOpen;
    WhenDialogIsUp(h, [&] {
        WatchForAbout([&] { h.dlg->OnSysCommand(16, 0); },
                      [&] {
                          // Queued only after the box is up, so the row can appear only through
                          // poll ticks that keep running behind it.
                          h.scripted->QueueBrowse(h.Enumeration(), kDNSServiceFlagsAdd, 1, 0,
                                                  "_ipp", "_tcp.local.");
                          // Long enough for the poll timer to tick behind the box.
                          QTest::qWait(700);
                          treeWhileOpen = h.Tree();
                      });
    });
    h.dlg->DoModal();
    EXPECT_EQ(treeWhileOpen, "_ipp._tcp\n");
}

TEST(AboutCommand, KeyboardReachesTheBoxThroughTheContextMenu) {
    Harness h;
    std::optional<SeenAbout> seen;
    WhenDialogIsUp(h, [&] {
        // Shift+F10 opens the menu; Up from nothing selected lands on its last entry.
        WhenMenuIsUp([](QMenu* menu) {
            QTest::keyClick(menu, Qt::Key_Up);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        seen = WatchForAbout([&] {
            // The key goes to the dialog's focused widget, where the menu helper set up above
            // takes over.
            QTest::keyClick(h.dlg->GetSafeHwnd()->focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
        });
    });
    h.dlg->DoModal();
    EXPECT_TRUE(seen.has_value());
}

TEST(MinimisedWindow, IconIsCentredBySignedTruncatingArithmetic) {
    const struct {
        int width, height, icon;
        QPoint origin;
    } cases[] = {
        {36, 36, 32, {2, 2}},  {33, 33, 32, {1, 1}},
        {28, 32, 32, {-1, 0}},  // four pixels too narrow: -3/2 truncates to -1
        {32, 32, 32, {0, 0}},  {0, 0, 32, {-15, -15}},
    };
    for (const auto& c : cases) {
        // The cases fit (width - icon + 1) / 2 truncated toward zero: 0 wide gives -31 / 2 = -15,
        // where floor division would give -16.
        EXPECT_EQ(CDromletDlg::IconOrigin(c.width, c.height, c.icon, c.icon), c.origin)
            << c.width << "x" << c.height;
    }
}

TEST(MinimisedWindow, DragIconIsTheApplicationIcon) {
    Harness h;
    ASSERT_NE(h.dlg->m_hIcon, nullptr);
    // The drag icon is the same icon object the dialog holds, not a copy.
    EXPECT_EQ(h.dlg->OnQueryDragIcon(), h.dlg->m_hIcon);
    EXPECT_FALSE(h.dlg->m_hIcon->availableSizes().isEmpty());
}

TEST(Accessibility, ControlsCarryNamesForScreenReaders) {
    Harness h;
    h.Open();
    EXPECT_EQ(h.dlg->GetDlgItem(CDromletDlg::IDC_TREE)->accessibleName(), "Services found");
    EXPECT_EQ(h.dlg->GetDlgItem(CDromletDlg::IDC_STATUS)->accessibleName(), "Status");
    EXPECT_EQ(h.dlg->GetDlgItem(IDOK)->accessibleName(), "OK");
}

}  // namespace
