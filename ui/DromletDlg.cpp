// SPDX-License-Identifier: MIT
#include "ui/DromletDlg.h"

#include <QDate>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWidget>
#include <functional>

#include "discovery/ReplyText.h"
#include "discovery/SweepJson.h"
#include "platform/TreeCopy.h"
#include "ui/AboutDlg.h"
#include "ui/Resources.h"
#include "ui/ServiceUrl.h"

namespace {

const QString kFilter = QStringLiteral("Saved sweeps (*.json);;All files (*)");

// How the summary names an earlier sweep: by when it was done (or, for a saved sweep cut short,
// begun), with the day when that was not today.
QString WhenDone(const discovery::SweepRecord& earlier) {
    const QDateTime when = (earlier.done ? *earlier.done : earlier.started).toLocalTime();
    return when.toString(when.date() == QDate::currentDate()
                             ? QStringLiteral("HH:mm:ss")
                             : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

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
    auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), GetSafeHwnd());
    QObject::connect(save, &QShortcut::activated, save, [this] { SaveSweep(); });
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
    const std::optional<Shown> shown = row ? ShownBy(row) : std::nullopt;
    if (shown) {
        const auto service = service_url::DetailsOf(*shown->sweep, shown->row);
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
    menu.addAction(QStringLiteral("&Save sweep as...\tCtrl+S"), [this] { SaveSweep(); });
    menu.addAction(QStringLiteral("Co&mpare with saved sweep..."), [this] { CompareWithSaved(); });
    menu.addSeparator();
}

void CDromletDlg::SaveSweep() {
    const QString suggested =
        QDateTime::currentDateTime().toString(QStringLiteral("'dromlet-'yyyyMMdd-HHmmss'.json'"));
    const QString path = platform::AskFileName(platform::FileAccess::Save,
                                               QStringLiteral("Save sweep as"), suggested, kFilter);
    if (path.isEmpty()) return;
    if (const auto reason = discovery::SaveWhole(path, discovery::SweepToJson(m_engine.Record())))
        AfxMessageBox(discovery::Format("Could not save the sweep to %s: %s", {path, *reason}),
                      MB_OK);
}

void CDromletDlg::CompareWithSaved() {
    const QString path = platform::AskFileName(
        platform::FileAccess::Open, QStringLiteral("Compare with saved sweep"), {}, kFilter);
    if (path.isEmpty()) return;
    discovery::SweepReading reading = discovery::LoadSweep(path);
    if (!reading.sweep) {
        AfxMessageBox(discovery::Format("Could not compare with %s: %s", {path, reading.error}),
                      MB_OK);
        return;
    }
    auto earlier = std::make_shared<const discovery::SweepRecord>(std::move(*reading.sweep));
    const QString since =
        discovery::Format("%s (%s)", {QFileInfo(path).fileName(), WhenDone(*earlier)});
    CompareWith(std::move(earlier), since);
}

std::optional<CDromletDlg::Shown> CDromletDlg::ShownBy(const QTreeWidgetItem* row) const {
    if (const discovery::RowRef* live = m_engine.RowOf(const_cast<HTREEITEM>(row)))
        return Shown{&m_engine.Record(), *live};
    if (const discovery::RowRef* gone = m_marks.GoneRowOf(row))
        return Shown{m_marks.Earlier(), *gone};
    return std::nullopt;
}

QString CDromletDlg::RowWithDetails(const QTreeWidgetItem* row) const {
    if (!ShownBy(row)) return platform::RowWithDetails(row);
    // The rows as shown, gone ones among them, each read from the record it stands for.
    QString text;
    const std::function<void(const QTreeWidgetItem*, int)> add = [&](const QTreeWidgetItem* item,
                                                                     int depth) {
        const std::optional<Shown> shown = ShownBy(item);
        const QString line = shown ? discovery::RowText(*shown->sweep, shown->row) : item->text(0);
        text += QString(depth * 2, u' ') + platform::OnOneLine(line) +
                sweep_marks::CopiedMark(item) + u'\n';
        for (int i = 0; i < item->childCount(); ++i) add(item->child(i), depth + 1);
    };
    add(row, 0);
    return text;
}

void CDromletDlg::CompareWith(std::shared_ptr<const discovery::SweepRecord> earlier,
                              QString since) {
    m_marks.RemoveGoneRows();
    m_marks.CompareWith(std::move(earlier), std::move(since));
    if (QTreeWidget* tree = m_tree.Tree()) {
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            if (const discovery::RowRef* row = m_engine.RowOf(*it))
                m_marks.MarkRow(*it, m_engine.Record(), *row);
        }
    }
    if (m_engine.Record().done) ShowChanges();
}

void CDromletDlg::ShowChanges() {
    const QString summary = m_marks.AddGoneRows(m_tree.Tree(), m_engine.Record());
    // The engine's own text stays first, as a first sweep shows it.
    SetStatus(summary.isEmpty() ? QStringLiteral("Done browsing")
                                : QStringLiteral("Done browsing. ") + summary);
}

HTREEITEM CDromletDlg::AddRow(const QString& text, HTREEITEM parent, HTREEITEM position,
                              const discovery::RowRef& row) {
    const HTREEITEM item = m_tree.InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, position);
    m_marks.RowAdded(item, m_engine.Record(), row);
    m_place.RowAdded(item);
    return item;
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

// Browsing again: the user's place is kept to come back, and the new sweep is compared with the
// last one done.
void CDromletDlg::ClearTree() {
    m_place.Capture(m_tree.Tree());
    m_marks.ForgetRows();
    m_tree.DeleteAllItems();
    const auto previous = m_engine.PreviousSweep();
    CompareWith(previous, previous ? WhenDone(*previous) : QString());
}

void CDromletDlg::RowEnded(HTREEITEM item, const discovery::RowRef& row) {
    m_marks.RowEnded(item, m_engine.Record(), row);
}

void CDromletDlg::SweepDone() {
    if (m_marks.Comparing()) ShowChanges();
    m_place.Finish();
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
