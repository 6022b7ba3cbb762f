// SPDX-License-Identifier: MIT
#include "ui/DromletDlg.h"

#include <QDesktopServices>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QWidget>

#include "ui/AboutDlg.h"
#include "ui/Resources.h"
#include "ui/ServiceUrl.h"

CDromletDlg::CDromletDlg(CWnd* parent) : CDialogEx(IDD, parent) {
    RegisterDromletResources();
    m_hIcon = LoadIcon(IDR_MAINFRAME);
}

// The registries drop their entries; open requests are left to the end of the process.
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

    StartBrowsing();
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

void CDromletDlg::OnContextMenu(QMenu& menu, const QTreeWidgetItem* row) {
    if (const auto service = service_url::At(row)) {
        if (const auto url = service_url::Of(*service)) {
            // Handed to the desktop as a URL, never to a shell.
            menu.addAction(service_url::ItemText(*url),
                           [url = *url] { QDesktopServices::openUrl(url); });
            menu.addSeparator();
        }
    }
    CDialogEx::OnContextMenu(menu, row);
    menu.addAction(QStringLiteral("&Browse again\tF5"), [this] { BrowseAgain(); });
    menu.addSeparator();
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
