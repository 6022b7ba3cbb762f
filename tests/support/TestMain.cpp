// SPDX-License-Identifier: MIT
// GoogleTest entry point for tests that need a Qt application; windows render offscreen.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Dromlet"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
