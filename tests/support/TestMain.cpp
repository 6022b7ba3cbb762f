// SPDX-License-Identifier: MIT
// GoogleTest entry point for tests that need a Qt application; windows render offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // What the dialogs keep in the settings (the window's size) goes to a folder of the run's
    // own, removed at its end: a test never reads or writes the user's settings.
    const QTemporaryDir config;
    if (!config.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Dromlet"));
    QApplication::setOrganizationName(QStringLiteral("Dromlet tests"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
