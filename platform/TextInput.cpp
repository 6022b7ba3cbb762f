// SPDX-License-Identifier: MIT
#include "platform/TextInput.h"

#include <QApplication>
#include <QInputDialog>
#include <utility>

namespace platform {

namespace {
// A function-local static that stays empty until a hook is set, so the real dialog is used by
// default.
TextInputHook& Hook() {
    static TextInputHook hook;
    return hook;
}
}  // namespace

TextInputHook SetTextInputHook(TextInputHook hook) {
    std::swap(Hook(), hook);
    return hook;
}

std::optional<QString> AskText(const QString& caption, const QString& label) {
    // A hook receives only the caption, never the label.
    if (Hook()) return Hook()(caption);
    bool accepted = false;
    const QString text = QInputDialog::getText(QApplication::activeModalWidget(), caption, label,
                                               QLineEdit::Normal, QString(), &accepted);
    // A cancel gives none, while an accepted empty field gives an empty string, so callers can
    // tell the two apart.
    if (!accepted) return std::nullopt;
    return text;
}

}  // namespace platform
