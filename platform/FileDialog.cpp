// SPDX-License-Identifier: MIT
#include "platform/FileDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <utility>

namespace platform {

namespace {
// A function-local static, so the hook exists whenever it is first needed; it stays empty until a
// hook is set.
FileDialogHook& Hook() {
    static FileDialogHook hook;
    return hook;
}
}  // namespace

// Swapping installs the new hook and returns the one it replaced, so a test can put that back
// afterwards. An empty function brings back the real dialog.
FileDialogHook SetFileDialogHook(FileDialogHook hook) {
    std::swap(Hook(), hook);
    return hook;
}

QString AskFileName(FileAccess access, const QString& caption, const QString& suggested,
                    const QString& filter) {
    // An installed hook is not given the filter, and no dialog is shown.
    if (Hook()) return Hook()(access, caption, suggested);
    QWidget* owner = QApplication::activeModalWidget();
    return access == FileAccess::Save
               ? QFileDialog::getSaveFileName(owner, caption, suggested, filter)
               : QFileDialog::getOpenFileName(owner, caption, suggested, filter);
}

}  // namespace platform
