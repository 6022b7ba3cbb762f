// SPDX-License-Identifier: MIT
#include "app/DromletApp.h"

#include <QApplication>
#include <cstdio>

#include "ui/DromletDlg.h"

CDromletApp::CDromletApp() : CWinApp(nullptr) {}

BOOL CDromletApp::InitInstance() {
    CWinApp::InitInstance();
    QApplication::setApplicationVersion(QStringLiteral(DROMLET_VERSION));
    QApplication::setApplicationDisplayName(QStringLiteral("Dromlet"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.dromlet.Dromlet"));
    SetRegistryKey(QStringLiteral("Local AppWizard-Generated Applications"));
    // Qt has taken its own options; a launcher may pass more, and the window opens anyway.
    for (const QString& argument : QCoreApplication::arguments().mid(1))
        std::fprintf(stderr,
                     "dromlet: ignoring %s: the window takes no arguments (dromlet --help)\n",
                     argument.toLocal8Bit().constData());

    CDromletDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    // The dialog was the program: end it rather than run a message loop.
    return FALSE;
}
