// SPDX-License-Identifier: MIT
// The size a resizable window was left at, kept in the application's settings under a section of
// its own, and brought back when it opens again.
#pragma once

#include <QSize>
#include <QString>

class QWidget;

namespace platform {

// Opens `window` at the size it was left at. A size the screen has no room for (it was left on a
// larger one) opens maximised: only the window manager knows how much room the frame takes.
// Never smaller than the window's minimum size.
void RestoreSize(QWidget* window, const QString& section);
// Keeps the size `window` is left at; nothing while it has `layoutSize`, its size at first.
void SaveSize(const QWidget* window, const QString& section, QSize layoutSize);

}  // namespace platform
