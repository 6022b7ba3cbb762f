// SPDX-License-Identifier: MIT
#include "platform/App.h"

#include <QApplication>

namespace {
// A single slot shared by every CWinApp: each constructor points it at the new object, and a
// destructor clears it only while it still names itself.
CWinApp*& TheApp() {
    static CWinApp* app = nullptr;
    return app;
}
}  // namespace

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName) {
    TheApp() = this;
}

CWinApp::~CWinApp() {
    if (TheApp() == this) TheApp() = nullptr;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

// The QApplication lives only for this call, so InitInstance and the event loop both run while it
// exists; a false InitInstance exits with 0 before any loop starts.
int CWinApp::Run(int& argc, char** argv) {
    QApplication application(argc, argv);
    if (m_pszAppName) QCoreApplication::setApplicationName(QString::fromUtf8(m_pszAppName));
    if (!InitInstance()) return 0;
    return application.exec();
}

CWinApp* AfxGetApp() {
    return TheApp();
}
