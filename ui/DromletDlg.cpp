// SPDX-License-Identifier: MIT
#include "ui/DromletDlg.h"

#include <QDesktopServices>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QWidget>

#include "discovery/ReplyText.h"
#include "platform/TreeCopy.h"
#include "ui/AboutDlg.h"
#include "ui/Resources.h"
#include "ui/ServiceUrl.h"

CDromletDlg::CDromletDlg(CWnd* parent) : CDialogEx(IDD, parent) {
    RegisterDromletResources();
    m_hIcon = LoadIcon(IDR_MAINFRAME);
}

// The engine's registries drop their entries; open requests are left to the end of the process.
CDromletDlg::~CDromletDlg() = default;

void CDromletDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_TREE, m_tree);
    DDX_Control(pDX, IDC_STATUS, m_status);
}

BOOL CDromletDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

    if (CMenu* sysMenu = GetSystemMenu(FALSE)) {
        const QString aboutMenu = LoadString(IDS_ABOUTBOX);
        if (!aboutMenu.isEmpty()) {
            sysMenu->AppendMenu(MF_SEPARATOR);
            sysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, aboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    auto* browseAgain = new QShortcut(QKeySequence(Qt::Key_F5), GetSafeHwnd());
    QObject::connect(browseAgain, &QShortcut::activated, browseAgain, [this] { BrowseAgain(); });
    AddFindBar(IDC_TREE);
    RememberSize(QStringLiteral("Window"));

    m_engine.StartBrowsing();
    return TRUE;
}

void CDromletDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialogEx::OnSysCommand(nID, lParam);
    }
}

void CDromletDlg::OnTimer(UINT_PTR nIDEvent) {
    m_engine.OnTimer(nIDEvent);
    CDialogEx::OnTimer(nIDEvent);
}

void CDromletDlg::OnContextMenu(QMenu& menu, const QTreeWidgetItem* row) {
    const discovery::RowRef* shown = row ? m_engine.RowOf(const_cast<HTREEITEM>(row)) : nullptr;
    if (shown) {
        const auto service = service_url::DetailsOf(m_engine.Record(), *shown);
        if (const auto url = service ? service_url::Of(*service) : std::nullopt) {
            // Handed to the desktop as a URL, never to a shell.
            menu.addAction(service_url::ItemText(*url),
                           [url = *url] { QDesktopServices::openUrl(url); });
            menu.addSeparator();
        }
        platform::AddCopyItems(menu, row, [this, row] { return RowWithDetails(row); });
    } else {
        CDialogEx::OnContextMenu(menu, row);
    }
    menu.addAction(QStringLiteral("&Browse again\tF5"), [this] { BrowseAgain(); });
    menu.addSeparator();
}

QString CDromletDlg::RowWithDetails(const QTreeWidgetItem* row) const {
    const discovery::RowRef* shown = m_engine.RowOf(const_cast<HTREEITEM>(row));
    if (!shown) return platform::RowWithDetails(row);
    const discovery::SweepRecord& sweep = m_engine.Record();
    const int top = discovery::Depth(shown->kind);
    QString text;
    for (const discovery::RowRef& line : discovery::RowAndBelow(sweep, *shown)) {
        text += QString((discovery::Depth(line.kind) - top) * 2, u' ') +
                platform::OnOneLine(discovery::RowText(sweep, line)) + u'\n';
    }
    return text;
}

HTREEITEM CDromletDlg::AddRow(const QString& text, HTREEITEM parent, HTREEITEM position,
                              const discovery::RowRef&) {
    return m_tree.InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, position);
}

void CDromletDlg::SetStatus(const QString& text) {
    m_status.SetWindowText(text);
}

void CDromletDlg::ShowAlert(const QString& text) {
    AfxMessageBox(text, MB_OK);
}

void CDromletDlg::RepaintTree() {
    m_tree.InvalidateRect(nullptr, TRUE);
}

void CDromletDlg::ClearTree() {
    m_tree.DeleteAllItems();
}

void CDromletDlg::SetPollTimer(UINT_PTR id, UINT periodMs) {
    SetTimer(id, periodMs, nullptr);
}

void CDromletDlg::KillPollTimer(UINT_PTR id) {
    KillTimer(id);
}

QPoint CDromletDlg::IconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
    return QPoint((clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2);
}

void CDromletDlg::OnPaint() {
    if (!IsIconic() || !m_hIcon) return CDialogEx::OnPaint();
    // Only reached from the window's paint event, where painting on it is allowed.
    QPainter painter(GetSafeHwnd());
    RECT rect;
    GetClientRect(&rect);
    painter.eraseRect(GetSafeHwnd()->rect());
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    const QPoint origin =
        IconOrigin(rect.right - rect.left, rect.bottom - rect.top, cxIcon, cyIcon);
    painter.drawPixmap(origin, m_hIcon->pixmap(cxIcon, cyIcon));
}

HCURSOR CDromletDlg::OnQueryDragIcon() {
    return m_hIcon;
}
