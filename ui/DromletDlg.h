// SPDX-License-Identifier: MIT
// The main dialog: the result tree, the status line and OK. It shows the discovery engine's sweep
// through the view operations, and runs the engine's poll tick on its timer.
#pragma once

#include "discovery/DiscoveryEngine.h"
#include "discovery/DiscoveryView.h"
#include "platform/Afx.h"
#include "ui/Resources.h"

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

    HICON m_hIcon;
    CTreeCtrl m_tree;
    CEdit m_status;
    // Holds the registries of open requests and the record of the sweep.
    CDiscoveryEngine m_engine{*this};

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

    // A row of the sweep and everything under it as Copy with details writes it.
    QString RowWithDetails(const QTreeWidgetItem* row) const;
};
