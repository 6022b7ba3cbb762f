// SPDX-License-Identifier: MIT
// Builds the real main dialog over the scripted backend and reads back what a user would see:
// the tree as an outline, the status line and the alerts.
#pragma once

#include <QMenu>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "dnssd/Backend.h"
#include "platform/Afx.h"
#include "platform/IpHelper.h"
#include "tests/support/ScriptedBackend.h"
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

// Opens the dialog's controls to the tests, and the engine's registry only to read or through
// its own operations.
class TestDlg : public CDromletDlg {
public:
    using CDromletDlg::BrowseAgain;
    using CDromletDlg::ForgetRequestItemForTesting;
    using CDromletDlg::m_hIcon;
    using CDromletDlg::m_status;
    using CDromletDlg::m_tree;
    using CDromletDlg::OnQueryDragIcon;
    using CDromletDlg::OnSysCommand;
    using CDromletDlg::RegisterRequest;
    using CDromletDlg::Registry;
    void Tick() { OnTimer(kPollTimer); }
    bool Polling() const { return HasTimer(kPollTimer); }
};

// The tree as indented lines, two spaces per level, in display order.
QString Outline(const QTreeWidget* tree);

struct Harness {
    using Kind = dnssd::ScriptedBackend::Kind;
    using Request = dnssd::ScriptedBackend::Request;

    // Installs a scripted backend (or `backend`) and no chooser, captures alerts, and names
    // interfaces 1..3.
    explicit Harness(std::unique_ptr<dnssd::Backend> backend = nullptr);
    ~Harness();

    // Interfaces are then named by the OS, as in the program.
    void UseOsInterfaceTable() { platform::SetInterfaceTableForTesting(nullptr); }
    // Creates the dialog's window and runs its initialisation, which starts discovery.
    void Open();
    void Tick() { dlg->Tick(); }
    // Ticks until the registry is empty and a tick has said so, at most `limit` ticks.
    void TickUntilDone(int limit = 50);
    // Ticks until no queued reply waits, at most ten times.
    void Settle();

    QString Tree() const { return Outline(dlg->m_tree.Tree()); }
    QString Status() const { return dlg->m_status.GetWindowText(); }
    int Repaints() const { return dlg->m_tree.InvalidateCount(); }

    Request* Enumeration() const;
    Request* Browse(const std::string& type) const { return scripted->Find(Kind::Browse, type); }
    Request* Resolve(const std::string& name) const { return scripted->Find(Kind::Resolve, name); }
    Request* Lookup(const std::string& host) const {
        return scripted->Find(Kind::GetAddrInfo, host);
    }

    dnssd::ScriptedBackend* scripted = nullptr;
    std::unique_ptr<TestDlg> dlg;
    QStringList alerts;
    // Runs while an alert is "open"; by default the alert is dismissed at once.
    std::function<void(const QString&)> whileAlertOpen;

private:
    platform::MessageBoxHook m_previousHook;
    std::unique_ptr<dnssd::Backend> m_previousBackend;
    dnssd::Chooser m_previousChooser;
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
