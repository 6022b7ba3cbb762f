// SPDX-License-Identifier: MIT
#include "ui/Resources.h"

#include <QStringList>

#include "platform/Afx.h"
#include "ui/DromletDlg.h"

namespace {

// clang-format off
const DialogTemplate kAboutBox{
    IDD_ABOUTBOX, QStringLiteral("About Dromlet"), 0, 0, 170, 62,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT, 0,
    {
        {-1, ControlKind::StaticIcon, {}, 14, 14, 21, 20,
         WS_CHILD | WS_VISIBLE | SS_ICON, IDR_MAINFRAME},
        {-1, ControlKind::StaticText, QStringLiteral("Dromlet, Version 1.0"), 42, 14, 114, 8,
         WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX},
        {-1, ControlKind::StaticText, QStringLiteral("Copyright (C) 2011"), 42, 26, 114, 8,
         WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT},
        {IDOK, ControlKind::PushButton, QStringLiteral("OK"), 113, 41, 50, 14,
         WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON},
    },
};

// Unlike the About box, this dialog can be resized and maximised, so each control also carries a
// name and four numbers that set how it moves and grows with the window.
const DialogTemplate kMainDialog{
    IDD_DROMLET_DIALOG, QStringLiteral("Dromlet"), 0, 0, 257, 273,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX | DS_MODALFRAME | DS_SHELLFONT, WS_EX_APPWINDOW,
    {
        // As the window grows, OK stays centred at the bottom; the tree and the status line
        // take the room.
        {IDOK, ControlKind::PushButton, QStringLiteral("OK"), 103, 251, 50, 14,
         WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
         0, QStringLiteral("OK"), {50, 100, 0, 0}},
        {CDromletDlg::IDC_TREE, ControlKind::TreeView, {}, 7, 7, 243, 218,
         WS_CHILD | WS_VISIBLE | WS_BORDER | WS_HSCROLL | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT,
         0, QStringLiteral("Services found"), {0, 0, 100, 100}},
        {CDromletDlg::IDC_STATUS, ControlKind::Edit, {}, 7, 231, 242, 14,
         WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL,
         0, QStringLiteral("Status"), {0, 100, 100, 0}},
    },
};
// clang-format on

}  // namespace

// Outside any namespace: the resource initialiser is a global symbol.
static void InitQtResources() {
    // Registers the compiled-in dromlet resource bundle, so the ":/icons/..." paths registered
    // below can be found.
    Q_INIT_RESOURCE(dromlet);
}

void RegisterDromletResources() {
    // A function-local static set by a lambda runs the body once, even when called from several
    // threads; later calls only read the flag.
    static const bool registered = [] {
        InitQtResources();
        // The templates are passed by address; they are namespace-scope constants that live for
        // the whole program, so the pointers stay valid.
        platform::RegisterDialogTemplate(&kAboutBox);
        platform::RegisterDialogTemplate(&kMainDialog);
        platform::RegisterString(IDS_ABOUTBOX, QStringLiteral("&About Dromlet..."));
        QStringList icons;
        // Builds five paths, from ":/icons/dromlet-16.png" to ":/icons/dromlet-256.png", all
        // registered under one icon id.
        for (int size : {16, 24, 32, 48, 256})
            icons << QStringLiteral(":/icons/dromlet-%1.png").arg(size);
        platform::RegisterIcon(IDR_MAINFRAME, icons);
        // The value only gives the static something to hold; the cast below keeps it from being
        // flagged as unused.
        return true;
    }();
    (void)registered;
}
