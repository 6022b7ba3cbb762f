// SPDX-License-Identifier: MIT
// The main dialog: the result tree, the status line and OK. It shows the discovery engine's sweep
// through the view operations, and runs the engine's poll tick on its timer.
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "discovery/DiscoveryEngine.h"
#include "discovery/DiscoveryView.h"
#include "platform/Afx.h"
#include "platform/TreePlace.h"
#include "ui/Resources.h"
#include "ui/SweepMarks.h"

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
    void OnContextMenu(QMenu& menu, const QTreeWidgetItem* row) override;

    // F5 and "Browse again": the engine sweeps anew.
    void BrowseAgain() { m_engine.BrowseAgain(); }
    // Ctrl+S and "Save sweep as...": the sweep so far, written whole to a JSON file the user
    // names; a failure is shown with the file and the system's reason.
    void SaveSweep();
    // "Compare with saved sweep...": the tree marked against a sweep saved before, as against
    // the previous sweep; a file that is not a saved sweep is shown as such and changes nothing.
    void CompareWithSaved();

    HICON m_hIcon;
    CTreeCtrl m_tree;
    CEdit m_status;
    // Holds the registries of open requests and the record of the sweep.
    CDiscoveryEngine m_engine{*this};
    // Where the user was before browsing again, coming back as the rows do.
    platform::TreePlace m_place;
    sweep_marks::SweepMarks m_marks;

private:
    // The view operations, over the tree, the status line and the alert box.
    HTREEITEM AddRow(const QString& text, HTREEITEM parent, HTREEITEM position,
                     const discovery::RowRef& row) override;
    void SetStatus(const QString& text) override;
    void ShowAlert(const QString& text) override;
    void RepaintTree() override;
    void ClearTree() override;
    void SetPollTimer(UINT_PTR id, UINT periodMs) override;
    void KillPollTimer(UINT_PTR id) override;
    void RowEnded(HTREEITEM item, const discovery::RowRef& row) override;
    void SweepDone() override;

    // What a row stands for: a part of this sweep's record, or of the earlier one for a gone row.
    struct Shown {
        const discovery::SweepRecord* sweep;
        discovery::RowRef row;
    };
    std::optional<Shown> ShownBy(const QTreeWidgetItem* row) const;
    // A row of the sweep and everything under it as Copy with details writes it.
    QString RowWithDetails(const QTreeWidgetItem* row) const;
    // Once the sweep is done: the gone rows, and the summary after "Done browsing".
    void ShowChanges();
};
