// SPDX-License-Identifier: MIT
// The main window grows: the tree and the status line take the room, OK stays centred below
// them, and the next run opens at the size the window was left at. The settings are the test
// run's own (see TestMain.cpp).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <functional>

#include "platform/Settings.h"
#include "tests/support/DialogHarness.h"

using namespace Qt::StringLiterals;
using testing_support::Harness;
using testing_support::WhenDialogIsUp;

namespace {

const QString kSection = u"Window"_s;

// Each test starts, and leaves, with no size remembered.
struct NoSizeRemembered {
    NoSizeRemembered() { platform::AppSettings()->remove(kSection); }
    ~NoSizeRemembered() { platform::AppSettings()->remove(kSection); }
};

QSize LayoutSize(QWidget* window) {
    const DialogUnits units(window->font());
    return QSize(units.X(257), units.Y(273));
}

// Where the controls are, and in what window.
struct Seen {
    QRect window, ok, tree, status;
    bool maximized = false;
};

Seen Look(Harness& h) {
    QWidget* window = h.dlg->GetSafeHwnd();
    return Seen{window->rect(), h.dlg->GetDlgItem(IDOK)->geometry(),
                h.dlg->GetDlgItem(CDromletDlg::IDC_TREE)->geometry(),
                h.dlg->GetDlgItem(CDromletDlg::IDC_STATUS)->geometry(), window->isMaximized()};
}

// Runs the dialog, has `act` do something to it, and returns what it looked like when it came
// up and when `act` was done.
std::pair<Seen, Seen> RunDialog(const std::function<void(QWidget*)>& act = {}) {
    Harness h;
    std::pair<Seen, Seen> seen;
    WhenDialogIsUp(h, [&] {
        seen.first = Look(h);
        if (act) act(h.dlg->GetSafeHwnd());
        seen.second = Look(h);
    });
    h.dlg->DoModal();
    return seen;
}

void ResizeTo(QWidget* window, QSize size) {
    window->resize(size);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->size() == size; }, 2000));
}

void Maximize(QWidget* window) {
    window->showMaximized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, 2000));
}

TEST(WindowSize, TestsKeepTheSettingsInAFolderOfTheirOwn) {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_FALSE(config.isEmpty());
    EXPECT_TRUE(config.startsWith(QDir::tempPath() + u'/'));
    EXPECT_TRUE(platform::AppSettings()->fileName().startsWith(config + u'/'));
}

// Where Linux users look for a program's settings; a file the first versions left under the
// start-up's registry key name, taken for a folder, moves there once.
TEST(WindowSize, TheSettingsLiveWhereLinuxUsersLookAndAnOldFileMovesThereOnce) {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString now = config + u"/dromlet/dromlet.conf"_s;
    const QString old = config + u"/Local AppWizard-Generated Applications/dromlet.conf"_s;
    EXPECT_EQ(platform::SettingsPath(), now);
    QFile::remove(now);
    const auto write = [](const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(old, "[Window]\nwidth=640\nheight=600\n");
    EXPECT_EQ(platform::AppSettings()->value(u"Window/width"_s).toInt(), 640);
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(now));
    // Once: a file in the old place later is left alone.
    write(old, "[Window]\nwidth=700\nheight=600\n");
    EXPECT_EQ(platform::AppSettings()->value(u"Window/width"_s).toInt(), 640);
    EXPECT_TRUE(QFile::exists(old));
    QFile::remove(old);
    platform::AppSettings()->remove(kSection);
}

TEST(WindowSize, FirstStartOpensAtTheLayoutSizeAndStoresNothingUnchanged) {
    NoSizeRemembered fresh;
    QSize layout, minimum, maximum;
    RunDialog([&](QWidget* window) {
        layout = LayoutSize(window);
        minimum = window->minimumSize();
        maximum = window->maximumSize();
        EXPECT_EQ(window->size(), layout);
    });
    EXPECT_EQ(minimum, layout);
    EXPECT_GT(maximum.width(), layout.width());
    EXPECT_GT(maximum.height(), layout.height());
    EXPECT_FALSE(platform::AppSettings()->childGroups().contains(kSection));
}

TEST(WindowSize, GrownOkStaysCentredBelowTheTreeAndStatusLineThatTakeTheRoom) {
    struct Case {
        const char* what;
        std::function<void(QWidget*)> grow;
    };
    const auto by = [](int dx, int dy) {
        return [dx, dy](QWidget* w) { ResizeTo(w, w->size() + QSize(dx, dy)); };
    };
    const Case cases[] = {
        {"wider", by(200, 0)},
        {"taller", by(0, 151)},
        {"both", by(201, 151)},
        {"maximised", Maximize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NoSizeRemembered fresh;
        QRect bar;
        const auto [before, after] = RunDialog([&](QWidget* window) {
            c.grow(window);
            QTest::keyClick(window->windowHandle(), Qt::Key_F, Qt::ControlModifier);
            bar = window->findChild<QWidget*>(u"findBar"_s)->geometry();
            QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        });
        const QSize growth = after.window.size() - before.window.size();
        EXPECT_TRUE(growth.width() > 0 || growth.height() > 0);

        EXPECT_EQ(after.ok.size(), before.ok.size());
        EXPECT_NEAR(after.ok.center().x() - after.window.center().x(),
                    before.ok.center().x() - before.window.center().x(), 1);
        EXPECT_EQ(after.window.bottom() - after.ok.bottom(),
                  before.window.bottom() - before.ok.bottom());

        EXPECT_EQ(after.tree.topLeft(), before.tree.topLeft());
        EXPECT_EQ(after.tree.size(), before.tree.size() + growth);
        EXPECT_EQ(after.status.left(), before.status.left());
        EXPECT_EQ(after.status.size(), before.status.size() + QSize(growth.width(), 0));
        EXPECT_EQ(after.status.top() - after.tree.bottom(),
                  before.status.top() - before.tree.bottom());
        EXPECT_EQ(after.ok.top() - after.status.bottom(), before.ok.top() - before.status.bottom());

        // The find bar takes the bottom of the grown tree's place.
        EXPECT_EQ(bar.left(), after.tree.left());
        EXPECT_EQ(bar.width(), after.tree.width());
        EXPECT_EQ(bar.bottom(), after.tree.bottom());
    }
}

TEST(WindowSize, TheNextRunOpensAtTheSizeTheWindowWasLeftAt) {
    NoSizeRemembered fresh;
    const QSize wanted(640, 600);
    QSize layout;
    const auto first = RunDialog([&](QWidget* window) {
        layout = LayoutSize(window);
        ResizeTo(window, wanted);
    });
    EXPECT_EQ(first.first.window.size(), layout);

    QPoint centre;
    QSize normal;
    const auto second = RunDialog([&](QWidget* window) {
        centre = window->frameGeometry().center();
        Maximize(window);
    });
    EXPECT_EQ(second.first.window.size(), wanted);
    EXPECT_FALSE(second.first.maximized);
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((centre - screen.center()).manhattanLength(), 6);

    // Left maximised, it opens maximised, and un-maximised at the size before.
    const auto third = RunDialog([&](QWidget* window) {
        normal = window->normalGeometry().size();
        window->showNormal();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isMaximized(); }, 2000));
        ResizeTo(window, layout);
    });
    EXPECT_TRUE(third.first.maximized);
    EXPECT_EQ(normal, wanted);

    // Back at its layout's size, nothing is kept.
    EXPECT_FALSE(platform::AppSettings()->childGroups().contains(kSection));
    EXPECT_EQ(RunDialog().first.window.size(), layout);
}

TEST(WindowSize, SizesOutOfReachOrGarbageInTheSettingsOpenSanely) {
    struct Case {
        const char* what;
        QVariant width, height, maximizedSaved;
        // The size expected from the layout's and the screen's.
        std::function<QSize(QSize layout, QSize screen)> size;
        bool maximized = false;
    };
    const auto layoutSize = [](QSize layout, QSize) { return layout; };
    const Case cases[] = {
        {"not numbers", u"wide"_s, u"500"_s, {}, layoutSize},
        {"one missing", 600, {}, {}, layoutSize},
        {"below the layout", 100, -5, {}, layoutSize},
        {"one below", -5, 600, {}, [](QSize l, QSize) { return QSize(l.width(), 600); }},
        // Left on a larger screen: maximised, at most the screen's size when un-maximised.
        {"past the screen",
         100000,
         480,
         {},
         [](QSize, QSize s) { return QSize(s.width(), 480); },
         true},
        {"far past it", 99999999, 99999999, u"false"_s, [](QSize, QSize s) { return s; }, true},
        {"maximised neither true nor false", 600, 550, u"banana"_s,
         [](QSize, QSize) { return QSize(600, 550); }},
    };
    const QSize screen = QApplication::primaryScreen()->availableGeometry().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NoSizeRemembered fresh;
        {
            const auto settings = platform::AppSettings();
            settings->beginGroup(kSection);
            if (c.width.isValid()) settings->setValue(u"width"_s, c.width);
            if (c.height.isValid()) settings->setValue(u"height"_s, c.height);
            if (c.maximizedSaved.isValid()) settings->setValue(u"maximized"_s, c.maximizedSaved);
        }
        QSize layout, normal;
        const auto seen = RunDialog([&](QWidget* window) {
            layout = LayoutSize(window);
            normal = window->normalGeometry().size();
        });
        EXPECT_EQ(normal, c.size(layout, screen));
        EXPECT_EQ(seen.first.maximized, c.maximized);
    }

    // A settings file that is not text at all.
    NoSizeRemembered fresh;
    QFile file(platform::AppSettings()->fileName());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\xff\xfe\x00[Window]\x00width=\x01\x02\nheight=\xc3(\n[\n=\n", 33));
    file.close();
    QSize layout;
    const auto seen = RunDialog([&](QWidget* window) { layout = LayoutSize(window); });
    EXPECT_EQ(seen.first.window.size(), layout);
}

}  // namespace
