// SPDX-License-Identifier: MIT
// Builds the discovery engine over the scripted backend, in the real main dialog or with no
// window, and reads back what a user would see: the tree as an outline, the status line and the
// alerts.
#pragma once

#include <QMenu>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QTreeView>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dnssd/Backend.h"
#include "platform/Afx.h"
#include "platform/IpHelper.h"
#include "tests/support/ScriptedBackend.h"
#include "tests/support/WindowlessView.h"
#include "ui/DromletDlg.h"

// Failing comparisons print texts readably.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{';
    for (const QString& text : list) *os << '"' << text.toStdString() << "\" ";
    *os << '}';
}

namespace testing_support {

// Opens the dialog's controls to the tests.
class TestDlg : public CDromletDlg {
public:
    using CDromletDlg::AddMenuItems;
    using CDromletDlg::BrowseAgain;
    using CDromletDlg::CheckNow;
    using CDromletDlg::CompareWithSaved;
    using CDromletDlg::KeepWatching;
    using CDromletDlg::m_engine;
    using CDromletDlg::m_hIcon;
    using CDromletDlg::m_journal;
    using CDromletDlg::m_journalWindow;
    using CDromletDlg::m_model;
    using CDromletDlg::m_status;
    using CDromletDlg::m_tree;
    using CDromletDlg::OnQueryDragIcon;
    using CDromletDlg::OnSysCommand;
    using CDromletDlg::SaveSweep;
    using CDromletDlg::ShowJournal;
    void Tick() { OnTimer(kPollTimer); }
    bool Polling() const { return HasTimer(kPollTimer); }
};

// A row of a sweep's model as a test reads it: its text, the rows under and above it, its mark.
// Used like a pointer to a row, `row->child(0)->text(0)`; null past the last row and above the
// root.
class Row {
public:
    Row() = default;
    Row(const discovery::SweepModel* model, const platform::TreeNode* node)
        : m_model(model), m_node(node) {}
    // The root of `model`: its rows are the top-level rows.
    static Row RootOf(const discovery::SweepModel* model) { return {model, &model->Root()}; }

    const Row* operator->() const { return this; }
    explicit operator bool() const { return m_node != nullptr; }
    friend bool operator==(const Row& a, const Row& b) { return a.m_node == b.m_node; }

    QString text(int = 0) const { return m_node ? m_node->text : QString(); }
    int childCount() const { return m_node ? int(m_node->children.size()) : 0; }
    Row child(int i) const;
    // The root for a top-level row.
    Row parent() const { return m_node ? Row(m_model, m_node->parent) : Row(); }
    int indexOfChild(const Row& child) const;
    discovery::Mark Mark() const;
    QModelIndex Index() const { return m_model ? m_model->IndexOf(m_node) : QModelIndex(); }
    HTREEITEM Item() const { return const_cast<HTREEITEM>(m_node); }

private:
    const discovery::SweepModel* m_model = nullptr;
    const platform::TreeNode* m_node = nullptr;
};

// The tree as indented lines, two spaces per level, in display order.
QString Outline(const QAbstractItemModel* model);
// The rows under `parent` the same way, each marked row followed by its mark as Copy with details
// writes it ("\t[new]").
QString MarkedOutline(const Row& parent, int depth = 0);
// Every row under `parent`, depth first.
std::vector<Row> AllRows(const Row& parent);
// The first row with exactly that text, depth first; null when there is none.
Row FindRow(const Row& parent, const QString& text);

// What every test of the engine needs, with a window or without: the scripted backend (or
// another), no chooser, captured alerts and interfaces named 1..3; then the engine is driven
// tick by tick and read back as the tree, the status line and the alerts a user would see.
class ScriptedHarness {
public:
    using Kind = dnssd::ScriptedBackend::Kind;
    using Request = dnssd::ScriptedBackend::Request;

    explicit ScriptedHarness(std::unique_ptr<dnssd::Backend> backend);
    virtual ~ScriptedHarness();

    // Interfaces are then named by the OS, as in the program.
    void UseOsInterfaceTable() { platform::SetInterfaceTableForTesting(nullptr); }
    // Starts discovery (with a window: creates it and runs its initialisation).
    virtual void Open() = 0;
    virtual void Tick() = 0;
    virtual bool Polling() const = 0;
    virtual CDiscoveryEngine& Engine() const = 0;
    virtual const discovery::SweepModel& Model() const = 0;
    Row Root() const { return Row::RootOf(&Model()); }
    virtual QString Status() const = 0;
    virtual void SetStatus(const QString& text) = 0;
    virtual int Repaints() const = 0;
    // The tree as indented lines, two spaces per level, in display order.
    QString Tree() const;

    // Ticks until the registry is empty and a tick has said so, at most `limit` ticks.
    void TickUntilDone(int limit = 50);
    // Ticks until no queued reply waits, at most ten times.
    void Settle();

    Request* Enumeration() const;
    Request* Browse(const std::string& type) const { return scripted->Find(Kind::Browse, type); }
    Request* Resolve(const std::string& name) const { return scripted->Find(Kind::Resolve, name); }
    Request* Lookup(const std::string& host) const {
        return scripted->Find(Kind::GetAddrInfo, host);
    }
    // Opens another request exactly like `like`, to the same callback, and registers it with no
    // node: its replies have nowhere to go.
    Request* WithoutNode(Request* like);

    dnssd::ScriptedBackend* scripted = nullptr;
    QStringList alerts;
    // Runs while an alert is "open"; by default the alert is dismissed at once.
    std::function<void(const QString&)> whileAlertOpen;

protected:
    void Alerted(const QString& text);

private:
    platform::MessageBoxHook m_previousHook;
    std::unique_ptr<dnssd::Backend> m_previousBackend;
    dnssd::Chooser m_previousChooser;
};

// The real main dialog on the offscreen platform.
class Harness final : public ScriptedHarness {
public:
    explicit Harness(std::unique_ptr<dnssd::Backend> backend = nullptr);
    ~Harness() override;

    void Open() override;
    void Tick() override { dlg->Tick(); }
    bool Polling() const override { return dlg->Polling(); }
    CDiscoveryEngine& Engine() const override { return dlg->m_engine; }
    const discovery::SweepModel& Model() const override { return dlg->Model(); }
    QTreeView* View() const { return dlg->m_tree.Tree(); }
    // Where a row shows in the view (through the find bar's filter): invalid when it does not.
    QModelIndex Shown(const Row& row) const;
    QString Status() const override { return dlg->m_status.GetWindowText(); }
    void SetStatus(const QString& text) override { dlg->m_status.SetWindowText(text); }
    int Repaints() const override { return dlg->m_tree.InvalidateCount(); }

    std::unique_ptr<TestDlg> dlg;
};

// The engine alone, with a view that has no window.
class EngineHarness final : public ScriptedHarness {
public:
    explicit EngineHarness(std::unique_ptr<dnssd::Backend> backend = nullptr);
    ~EngineHarness() override;

    void Open() override { engine->StartBrowsing(); }
    void Tick() override { engine->OnTimer(CDiscoveryEngine::kPollTimer); }
    bool Polling() const override { return view.Polling(); }
    CDiscoveryEngine& Engine() const override { return *engine; }
    const discovery::SweepModel& Model() const override { return view.Model(); }
    QString Status() const override { return view.Status(); }
    void SetStatus(const QString& text) override { view.SetStatus(text); }
    int Repaints() const override { return view.Repaints(); }

    WindowlessView view;
    std::unique_ptr<CDiscoveryEngine> engine;
};

// Calls `act` once the dialog runs modally, is active and has its focus, then ends the dialog
// with IDOK unless `act` closed it; gives up after five seconds. Arm it, then call DoModal.
void WhenDialogIsUp(Harness& h, std::function<void()> act);

// Calls `act` with the popup menu once one opens, then closes the menu if `act` left it open;
// gives up after three seconds. Arm it, then open the menu.
void WhenMenuIsUp(std::function<void(QMenu*)> act);

// A menu's entries as they read, a separator as "-".
QStringList MenuTexts(const QMenu* menu);

}  // namespace testing_support
