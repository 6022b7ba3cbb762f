// SPDX-License-Identifier: MIT
#include "tests/support/DialogHarness.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <optional>

#include "platform/TreeCopy.h"
#include "platform/TreeCtrl.h"

namespace testing_support {

Row Row::child(int i) const {
    // A null row, a negative index or an index past the last child gives a null Row.
    if (!m_node || i < 0 || size_t(i) >= m_node->children.size()) return {};
    return {m_model, m_node->children[size_t(i)].get()};
}

int Row::indexOfChild(const Row& child) const {
    // Returns the child's stored row number only when the child's parent is this row. A null child
    // or another row's child gives -1.
    return child.m_node && child.m_node->parent == m_node ? child.m_node->row : -1;
}

discovery::Mark Row::Mark() const {
    // Without a model the row reports Mark::None.
    return m_model ? m_model->MarkOf(Index()) : discovery::Mark::None;
}

QString Outline(const QAbstractItemModel* model) {
    return model ? platform::RowsAsText(model) : QString();
}

QString MarkedOutline(const Row& parent, int depth) {
    QString out;
    for (int i = 0; i < parent->childCount(); ++i) {
        const Row row = parent->child(i);
        // Each line is two spaces per depth, then the text, then the kCopiedSuffixRole string,
        // which is empty when the role holds no value.
        out += QString(depth * 2, u' ') + row->text(0) +
               row.Index().data(platform::kCopiedSuffixRole).toString() + u'\n';
        out += MarkedOutline(row, depth + 1);
    }
    return out;
}

// Pre-order: each row comes immediately before all of its descendants.
std::vector<Row> AllRows(const Row& parent) {
    std::vector<Row> rows;
    for (int i = 0; i < parent->childCount(); ++i) {
        rows.push_back(parent->child(i));
        const std::vector<Row> below = AllRows(parent->child(i));
        rows.insert(rows.end(), below.begin(), below.end());
    }
    return rows;
}

Row FindRow(const Row& parent, const QString& text) {
    // Collects the whole subtree first, then returns the first match in pre-order.
    for (const Row& row : AllRows(parent)) {
        if (row->text(0) == text) return row;
    }
    return {};
}

ScriptedHarness::ScriptedHarness(std::unique_ptr<dnssd::Backend> backend) {
    // Only when no backend is given is a ScriptedBackend created. Its non-owning pointer goes in
    // `scripted`; otherwise `scripted` stays null, and the helpers that use it need this default.
    if (!backend) {
        auto owned = std::make_unique<dnssd::ScriptedBackend>();
        scripted = owned.get();
        backend = std::move(owned);
    }
    // Each Install/Set call returns what it replaced, which the destructor puts back.
    m_previousBackend = dnssd::InstallBackend(std::move(backend));
    m_previousChooser = dnssd::InstallChooser(nullptr);
    // Every alert is recorded and answered with IDOK, without blocking.
    m_previousHook = platform::SetMessageBoxHook([this](const QString& text, UINT) {
        Alerted(text);
        return IDOK;
    });
    platform::SetInterfaceTableForTesting([](DWORD index) -> std::optional<std::string> {
        // Interface indexes 1 to 3 are named "lab1" to "lab3"; any other index has no name.
        if (index >= 1 && index <= 3) return "lab" + std::to_string(index);
        return std::nullopt;
    });
}

ScriptedHarness::~ScriptedHarness() {
    // Restores in the reverse order of installation.
    platform::SetInterfaceTableForTesting(nullptr);
    platform::SetMessageBoxHook(std::move(m_previousHook));
    dnssd::InstallChooser(std::move(m_previousChooser));
    dnssd::InstallBackend(std::move(m_previousBackend));
}

void ScriptedHarness::Alerted(const QString& text) {
    alerts << text;
    // The hook runs after the text is recorded, so `alerts` already includes it.
    if (whileAlertOpen) whileAlertOpen(text);
}

QString ScriptedHarness::Tree() const {
    return platform::RowsAsText(&Model());
}

void ScriptedHarness::TickUntilDone(int limit) {
    // Stops at `limit` ticks, or as soon as Polling() is false before a tick.
    for (int i = 0; i < limit && Polling(); ++i) Tick();
}

void ScriptedHarness::Settle() {
    for (int tick = 0; tick < 10; ++tick) {
        bool waiting = false;
        // Checked before each tick, so Settle returns without ticking when nothing is queued.
        for (const auto& request : scripted->Requests())
            waiting = waiting || !request->pending.empty();
        if (!waiting) return;
        Tick();
    }
}

ScriptedHarness::Request* ScriptedHarness::Enumeration() const {
    return scripted->Find(Kind::Browse, "_services._dns-sd._udp");
}

ScriptedHarness::Request* ScriptedHarness::WithoutNode(Request* like) {
    DNSServiceRef ref = nullptr;
    switch (like->kind) {
        case Kind::Browse:
            // Goes through the global DNS-SD calls, which reach the installed backend, with
            // `like`'s own callback and context.
            DNSServiceBrowse(&ref, like->flags, like->interfaceIndex, like->type.c_str(),
                             like->domain.c_str(), like->browseReply, like->context);
            break;
        case Kind::Resolve:
            DNSServiceResolve(&ref, like->flags, like->interfaceIndex, like->name.c_str(),
                              like->type.c_str(), like->domain.c_str(), like->resolveReply,
                              like->context);
            break;
        case Kind::GetAddrInfo:
            DNSServiceGetAddrInfo(&ref, like->flags, like->interfaceIndex, like->protocol,
                                  like->host.c_str(), like->addrInfoReply, like->context);
            break;
    }
    // A failed open returns null and registers nothing.
    if (!ref) return nullptr;
    Engine().RegisterRequest(ref);
    // Relies on the scripted backend's refs being its Request objects.
    return reinterpret_cast<Request*>(ref);
}

Harness::Harness(std::unique_ptr<dnssd::Backend> backend) : ScriptedHarness(std::move(backend)) {
    // Built after the base constructor has installed the backend and hooks, so the dialog uses
    // them.
    dlg = std::make_unique<TestDlg>();
}

Harness::~Harness() {
    // The dialog goes before the base destructor restores the previous backend and hooks.
    dlg.reset();
}

void Harness::Open() {
    dlg->Create();
}

QModelIndex Harness::Shown(const Row& row) const {
    QTreeView* view = View();
    // Maps the source index through the view's model, the find bar's filter, so a filtered-out row
    // gives an invalid index.
    return view ? platform::FromSource(view->model(), row.Index()) : QModelIndex();
}

EngineHarness::EngineHarness(std::unique_ptr<dnssd::Backend> backend)
    : ScriptedHarness(std::move(backend)), engine(std::make_unique<CDiscoveryEngine>(view)) {
    // Routes the windowless view's timers and alerts to the engine and the harness, in place of a
    // window.
    view.onTimer = [this](UINT_PTR id) { engine->OnTimer(id); };
    view.onAlert = [this](const QString& text) { Alerted(text); };
}

EngineHarness::~EngineHarness() {
    engine.reset();
}

void WhenDialogIsUp(Harness& h, std::function<void()> act) {
    // Runs inside the dialog's modal loop, which DoModal enters after this returns.
    QTimer::singleShot(0, [&h, act = std::move(act)] {
        const auto up = [&h] {
            QWidget* window = h.dlg->GetSafeHwnd();
            // Keyboard shortcuts reach only the active window, as on a desktop.
            if (window && window->isVisible() && !window->isActiveWindow())
                window->activateWindow();
            return window && window->isVisible() && window->isActiveWindow() &&
                   window->focusWidget() && QApplication::activeModalWidget() == window;
        };
        // After five seconds without the dialog up, `act` is skipped but the dialog is still
        // ended.
        if (QTest::qWaitFor(up, 5000)) act();
        // Unless `act` closed it, the dialog has served its purpose.
        if (h.dlg->GetSafeHwnd() && h.dlg->GetSafeHwnd()->isVisible()) h.dlg->EndDialog(IDOK);
    });
}

void WhenMenuIsUp(std::function<void(QMenu*)> act) {
    // Watches for the menu to show rather than polling for it: a menu opened by a posted event
    // runs its own loop, and `act` must run inside that loop.
    class MenuWatch final : public QObject {
    public:
        explicit MenuWatch(std::function<void(QMenu*)> act) : m_act(std::move(act)) {
            qApp->installEventFilter(this);
            QTimer::singleShot(3000, this, [this] { deleteLater(); });
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            auto* menu = qobject_cast<QMenu*>(watched);
            // Only the first Show of a QMenu after arming triggers. Clearing `m_act` below makes
            // every later event pass straight through.
            if (!menu || event->type() != QEvent::Show || !m_act) return false;
            // QPointer makes the deferred call skip a menu that was deleted in the meantime.
            QPointer<QMenu> open(menu);
            // Once the menu's loop runs.
            QTimer::singleShot(0, this, [this, open, act = std::move(m_act)] {
                if (open) act(open);
                if (open && open->isVisible()) open->close();
                deleteLater();
            });
            m_act = nullptr;
            return false;
        }

    private:
        std::function<void(QMenu*)> m_act;
    };
    // The watcher deletes itself, either after running `act` or after three seconds.
    new MenuWatch(std::move(act));
}

QStringList MenuTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

}  // namespace testing_support
