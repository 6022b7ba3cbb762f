// SPDX-License-Identifier: MIT
#include "tests/support/DialogHarness.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <optional>

#include "platform/TreeCopy.h"

namespace testing_support {

QString Outline(const QTreeWidget* tree) {
    return tree ? platform::RowsAsText(tree->invisibleRootItem()) : QString();
}

Harness::Harness(std::unique_ptr<dnssd::Backend> backend) {
    if (!backend) {
        auto owned = std::make_unique<dnssd::ScriptedBackend>();
        scripted = owned.get();
        backend = std::move(owned);
    }
    m_previousBackend = dnssd::InstallBackend(std::move(backend));
    m_previousChooser = dnssd::InstallChooser(nullptr);
    m_previousHook = platform::SetMessageBoxHook([this](const QString& text, UINT) {
        alerts << text;
        if (whileAlertOpen) whileAlertOpen(text);
        return IDOK;
    });
    platform::SetInterfaceTableForTesting([](DWORD index) -> std::optional<std::string> {
        if (index >= 1 && index <= 3) return "lab" + std::to_string(index);
        return std::nullopt;
    });
    dlg = std::make_unique<TestDlg>();
}

Harness::~Harness() {
    dlg.reset();
    platform::SetInterfaceTableForTesting(nullptr);
    platform::SetMessageBoxHook(std::move(m_previousHook));
    dnssd::InstallChooser(std::move(m_previousChooser));
    dnssd::InstallBackend(std::move(m_previousBackend));
}

void Harness::Open() {
    dlg->Create();
}

void Harness::TickUntilDone(int limit) {
    for (int i = 0; i < limit && dlg->Polling(); ++i) Tick();
}

Harness::Request* Harness::Enumeration() const {
    return scripted->Find(Kind::Browse, "_services._dns-sd._udp");
}

void WhenDialogIsUp(Harness& h, std::function<void()> act) {
    auto* poll = new QTimer;
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [=, &h] {
        QWidget* window = h.dlg->GetSafeHwnd();
        // Keyboard shortcuts reach only the active window, as on a desktop.
        if (window && window->isVisible() && !window->isActiveWindow()) window->activateWindow();
        const bool up = window && window->isVisible() && window->isActiveWindow() &&
                        window->focusWidget() && QApplication::activeModalWidget() == window;
        if (up || (*waited += 10) > 5000) {
            poll->stop();
            poll->deleteLater();
            if (up) act();
            // Unless `act` closed it, the dialog has served its purpose.
            if (h.dlg->GetSafeHwnd() && h.dlg->GetSafeHwnd()->isVisible()) h.dlg->EndDialog(IDOK);
        }
    });
    poll->start(10);
}

void WhenMenuIsUp(std::function<void(QMenu*)> act) {
    auto* poll = new QTimer;
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu || (*waited += 10) > 3000) {
            poll->stop();
            poll->deleteLater();
        }
        if (!menu) return;
        QPointer<QMenu> open(menu);
        act(menu);
        if (open && open->isVisible()) open->close();
    });
    poll->start(10);
}

QStringList MenuTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

}  // namespace testing_support
