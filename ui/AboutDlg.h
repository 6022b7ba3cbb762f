// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Afx.h"
#include "ui/Resources.h"

class CAboutDlg : public CDialogEx {
public:
    // IDD names the dialog's resource template, which the constructor hands to CDialogEx to build
    // the window.
    enum { IDD = IDD_ABOUTBOX };
    CAboutDlg() : CDialogEx(IDD) {}

protected:
    void DoDataExchange(CDataExchange* pDX) override { CDialogEx::DoDataExchange(pDX); }
};
