// SPDX-License-Identifier: MIT
// The application object: makes the Qt application and runs the shell's InitInstance.
#pragma once

#include <QString>

#include "platform/Resources.h"
#include "platform/Win.h"

class CWnd;

class CWinApp {
public:
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    // The name settings were once kept under; kept as the start-up sets it, and read by nothing
    // (platform/Settings.h says where settings live).
    void SetRegistryKey(const QString& key) { m_pszRegistryKey = key; }
    HICON LoadIcon(int resourceId) const { return ::LoadIcon(resourceId); }

    // Makes the Qt application, runs InitInstance and returns the process exit code.
    int Run(int& argc, char** argv);

    CWnd* m_pMainWnd = nullptr;
    const char* m_pszAppName = nullptr;
    QString m_pszRegistryKey;
};

// The one application object, or null before it is made.
CWinApp* AfxGetApp();
