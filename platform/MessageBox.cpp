// SPDX-License-Identifier: MIT
#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <utility>

#include "platform/App.h"
#include "platform/Wnd.h"

namespace platform {
namespace {
// A function-local static that stays empty until a hook is set, so the real box shows by default.
MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}
}  // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    std::swap(Hook(), hook);
    return hook;
}
}  // namespace platform

// The third parameter is ignored, and `type` reaches only the hook. A hook's answer is returned as
// it is.
int AfxMessageBox(const QString& text, UINT type, UINT) {
    if (platform::Hook()) return platform::Hook()(text, type);
    QWidget* owner = QApplication::activeModalWidget();
    // With no modal window open, the main window owns the box, but only while it is visible;
    // otherwise the box has no owner.
    if (!owner && AfxGetApp() && AfxGetApp()->m_pMainWnd) {
        owner = AfxGetApp()->m_pMainWnd->GetSafeHwnd();
        if (owner && !owner->isVisible()) owner = nullptr;
    }
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), QString(),
                    QMessageBox::Ok, owner);
    // Alert texts carry names from the network: never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.exec();
    return IDOK;
}
