// SPDX-License-Identifier: MIT
// Asking the user for a file to write or to read, and the seam that lets tests answer instead.
#pragma once

#include <QString>
#include <functional>

namespace platform {

enum class FileAccess { Save, Open };

// Asks with the desktop's file dialog, owned by the active modal window; `suggested` is the name
// (or path) offered first, `filter` the kinds of file shown. Returns the chosen path, or an empty
// one when the user cancels.
QString AskFileName(FileAccess access, const QString& caption, const QString& suggested,
                    const QString& filter);

// Replaces the file dialog: the hook answers with a path, or an empty one for a cancel.
using FileDialogHook =
    std::function<QString(FileAccess access, const QString& caption, const QString& suggested)>;
FileDialogHook SetFileDialogHook(FileDialogHook hook);

}  // namespace platform
