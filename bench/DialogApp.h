// SPDX-License-Identifier: MIT
// What the benchmarks that run the real dialog share: Qt's offscreen platform unless told
// otherwise, the program's display name, and alerts counted and printed instead of shown.
#pragma once

#include <QApplication>
#include <QString>
#include <cstdio>
#include <string>

#include "platform/Afx.h"

class DialogApp {
public:
    // `program` prefixes each alert printed on standard error.
    DialogApp(int& argc, char** argv, std::string program)
        : m_offscreen(PreferOffscreen()), m_application(argc, argv), m_program(std::move(program)) {
        QApplication::setApplicationDisplayName(QStringLiteral("Dromlet"));
        platform::SetMessageBoxHook([this](const QString& text, UINT) {
            ++m_alerts;
            std::fprintf(stderr, "%s: alert: %s\n", m_program.c_str(), text.toUtf8().constData());
            return IDOK;
        });
    }

    int Alerts() const { return m_alerts; }

private:
    // Before the application exists, which reads it.
    static bool PreferOffscreen() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }

    bool m_offscreen;
    QApplication m_application;
    std::string m_program;
    int m_alerts = 0;
};
