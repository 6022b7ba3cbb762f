// SPDX-License-Identifier: MIT
// The small part of the Windows class library that Dromlet's shell is written against, over Qt
// Widgets: one header for the shell to include, one file per concept behind it.
#pragma once

#include "platform/App.h"             // CWinApp, AfxGetApp
#include "platform/Dialog.h"          // CDialogEx, DDX_Control, the dialog's Qt window
#include "platform/DialogTemplate.h"  // layouts in dialog units
#include "platform/FileDialog.h"      // asking for a file to save or open
#include "platform/Menu.h"            // CMenu
#include "platform/MessageBox.h"      // AfxMessageBox and its test hook
#include "platform/Resources.h"       // layouts, icons and strings by id
#include "platform/TextInput.h"       // asking for a line of text
#include "platform/TreeCtrl.h"        // CTreeCtrl
#include "platform/Wnd.h"             // CWnd, CEdit, timers
