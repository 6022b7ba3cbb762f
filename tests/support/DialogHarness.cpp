#include "tests/support/DialogHarness.h"

#include <optional>

namespace testing_support {

namespace {
void AppendOutline(const QTreeWidgetItem* item, int depth, QString& out) {
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem* child = item->child(i);
        out += QString(depth * 2, u' ') + child->text(0) + u'\n';
        AppendOutline(child, depth + 1, out);
    }
}
}  // namespace

QString Outline(const QTreeWidget* tree) {
    QString out;
    if (tree) AppendOutline(tree->invisibleRootItem(), 0, out);
    return out;
}

Harness::Harness(std::unique_ptr<dnssd::Backend> backend) {
    if (!backend) {
        auto owned = std::make_unique<dnssd::ScriptedBackend>();
        scripted = owned.get();
        backend = std::move(owned);
    }
    m_previousBackend = dnssd::InstallBackend(std::move(backend));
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

}  // namespace testing_support
