// SPDX-License-Identifier: MIT
// The alert box, and the seam that lets tests decide what showing one means.
#pragma once

#include <QString>
#include <functional>

#include "platform/Win.h"

// Shows a modal warning box with one OK button, captioned with the application's name and owned
// by the application's active modal window. Returns IDOK.
int AfxMessageBox(const QString& text, UINT type = MB_OK, UINT helpId = 0);

namespace platform {
// Replaces the alert box; the hook decides what "showing" means and how long it lasts.
using MessageBoxHook = std::function<int(const QString& text, UINT type)>;
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);
}  // namespace platform
