// SPDX-License-Identifier: MIT
// The main dialog: the result tree, the status line and OK. The tree is a view of the sweep's
// model, which the discovery engine fills through the view operations; the dialog runs the
// engine's poll tick on its timer.
#pragma once

#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/DiscoveryEngine.h"
#include "discovery/DiscoveryView.h"
#include "discovery/HostCheck.h"
#include "platform/Afx.h"
#include "platform/TreePlace.h"
#include "ui/JournalWindow.h"
#include "ui/Resources.h"
#include "ui/SweepMarks.h"

class QMenu;

class CDromletDlg : public CDialogEx, private IDiscoveryView {
public:
    enum { IDD = IDD_DROMLET_DIALOG };
    static constexpr int IDC_TREE = 1000;
    static constexpr int IDC_STATUS = 1002;
    static constexpr UINT IDM_ABOUTBOX = 0x0010;
    static constexpr UINT_PTR kPollTimer = CDiscoveryEngine::kPollTimer;

    explicit CDromletDlg(CWnd* parent = nullptr);
    ~CDromletDlg() override;

    // Where a minimised window draws its icon: centred, signed, truncating toward zero.
    static QPoint IconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

    // The engine that fills the tree; what its sweep found so far.
    const CDiscoveryEngine& Engine() const { return m_engine; }
    // The tree's rows.
    const discovery::SweepModel& Model() const { return m_model; }

    // Marks the tree against `earlier`: what is new and changed at once and as rows come, and
    // once the sweep is done the gone services' rows and, after "Done browsing", a summary that
    // names the earlier sweep as `since` ("Since <since>: 1 new, 0 gone, 2 changed"). Replaces
    // any comparison before; with none, the tree is shown unmarked. Browse again compares each
    // sweep this way with the last one done, named by the time it was done ("14:02:31").
    void CompareWith(std::shared_ptr<const discovery::SweepRecord> earlier, QString since);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnSysCommand(UINT nID, LPARAM lParam) override;
    void OnPaint() override;
    HCURSOR OnQueryDragIcon() override;
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnContextMenu(QWidget* control, const QPoint& globalPos) override;

    // What the context menu offers over `row` (an index of the tree's view or of its model;
    // invalid where there is no row): the row's items, then the window's.
    void AddMenuItems(QMenu& menu, const QModelIndex& row);
    // F5 and "Browse again": the engine sweeps anew.
    void BrowseAgain() { m_engine.BrowseAgain(); }
    // Ctrl+S and "Save sweep as...": the sweep so far, written whole to a JSON file the user
    // names; a failure is shown with the file and the system's reason.
    void SaveSweep();
    // "Compare with saved sweep...": the tree marked against a sweep saved before, as against
    // the previous sweep; a file that is not a saved sweep is shown as such and changes nothing.
    void CompareWithSaved();
    // "Show IPv6 addresses": kept in the settings; the sweep begins anew with the new choice.
    void ShowIpv6(bool show);
    // "Browse a type...": asks for a service type by name; one that is not such a type is shown
    // as such and nothing is added. A type asked for is browsed at once and in every sweep after.
    void BrowseAType();
    // "Forget this type": later sweeps no longer ask for the type; this one keeps its row.
    void ForgetType(const std::string& name);
    // "Keep watching" (Ctrl+K), kept in the settings: on, the network is followed once the sweep
    // is done (a sweep done without it is begun anew); off, it no longer is, and the rows stay.
    void KeepWatching(bool watch);
    // "Show journal" (Ctrl+J): the window of what watching has seen, opened or raised.
    void ShowJournal();
    // "Check now", on a service's row or a row under it: its host is asked directly, at the first
    // IPv4 address shown for it, and the row says whether it answered within 2 s and when. The
    // status line says so too, or that there is no IPv4 address to ask.
    void CheckNow(const QModelIndex& row);

    HICON m_hIcon;
    CTreeCtrl m_tree;
    CEdit m_status;
    // The tree's rows; it outlives the engine that fills it.
    sweep_marks::ShownSweep m_model;
    // Holds the registries of open requests and the record of the sweep.
    CDiscoveryEngine m_engine{*this};
    // Where the user was before browsing again, coming back as the rows do.
    platform::TreePlace m_place;
    // What watching has seen, and its window while open.
    journal_window::JournalModel m_journal;
    QPointer<journal_window::JournalWindow> m_journalWindow;
    // The checks under way, by a number of their own.
    std::map<int, std::unique_ptr<discovery::HostCheckRun>> m_checks;
    int m_nextCheck = 0;

private:
    // The view operations, over the model, the status line and the alert box.
    HTREEITEM AddRow(const QString& text, HTREEITEM parent, HTREEITEM position,
                     const std::shared_ptr<const discovery::SweepRecord>& sweep,
                     const discovery::RowRef& row) override;
    void SetStatus(const QString& text) override;
    void ShowAlert(const QString& text) override;
    void RepaintTree() override;
    void ClearTree(std::shared_ptr<const discovery::SweepRecord> previous) override;
    void SetPollTimer(UINT_PTR id, UINT periodMs) override;
    void KillPollTimer(UINT_PTR id) override;
    void RowEnded(HTREEITEM item) override;
    void SweepDone(const std::shared_ptr<const discovery::SweepRecord>& sweep,
                   const QString& status) override;
    void WatchStarted(const std::shared_ptr<const discovery::SweepRecord>& sweep,
                      std::shared_ptr<const discovery::SweepRecord> from) override;
    void RowsChanged(HTREEITEM item,
                     const std::shared_ptr<const discovery::SweepRecord>& sweep) override;
    void RemoveRows(HTREEITEM item) override;
    void ServiceEvent(const discovery::SweepEvent& event) override;
    void WatchStopped() override;

    // Once the sweep is done: its status, and after it the comparison's summary if any.
    void ShowSummary(const QString& summary);

    // What the status line said when the sweep was done; empty while it runs.
    QString m_doneStatus;
    // What the user asked sweeps to show beyond the first sweep's questions (kept in the
    // settings): IPv6 addresses, and service types by name.
    bool m_showIpv6 = false;
    bool m_watch = false;
    std::vector<std::string> m_askedTypes;
    void KeepChoices() const;
};
