// SPDX-License-Identifier: MIT
// Asking the user for a line of text, and the seam that lets tests answer instead.
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace platform {

// Asks in a small dialog owned by the active modal window. Returns what was typed, or none when
// the user cancels.
std::optional<QString> AskText(const QString& caption, const QString& label);

// Replaces the dialog: the hook answers with the text, or none for a cancel.
using TextInputHook = std::function<std::optional<QString>(const QString& caption)>;
TextInputHook SetTextInputHook(TextInputHook hook);

}  // namespace platform
