// SPDX-License-Identifier: MIT
#include "ui/DromletDlg.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <algorithm>
#include <variant>

#include "discovery/ReplyText.h"
#include "discovery/ServiceTypeName.h"
#include "discovery/SweepJson.h"
#include "platform/Settings.h"
#include "platform/TreeCopy.h"
#include "platform/TreeFind.h"
#include "ui/AboutDlg.h"
#include "ui/Resources.h"
#include "ui/ServiceUrl.h"

namespace {
// File-dialog filter shared by SaveSweep and CompareWithSaved, so saved sweeps and compared sweeps
// are picked from the same kind of file.
const QString kFilter = QStringLiteral("Saved sweeps (*.json);;All files (*)");
// Settings keys, written by KeepChoices and read back once in OnInitDialog.
const QString kIpv6Key = QStringLiteral("Browse/ipv6");
const QString kTypesKey = QStringLiteral("Browse/types");
const QString kWatchKey = QStringLiteral("Browse/watch");
}  // namespace

CDromletDlg::CDromletDlg(CWnd* parent) : CDialogEx(IDD, parent) {
    RegisterDromletResources();
    m_hIcon = LoadIcon(IDR_MAINFRAME);
}

// The window goes first, so no view outlives the model it shows. The engine's registries drop
// their entries; open requests are left to the end of the process.
CDromletDlg::~CDromletDlg() {
    // Members are destroyed after this body in reverse order of declaration, so m_checks, the
    // journal and m_engine all go before m_model, which the engine fills.
    DestroyWindow();
}

void CDromletDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    // Binds m_tree and m_status to the dialog's IDC_TREE and IDC_STATUS controls, which
    // OnInitDialog and the view operations then use.
    DDX_Control(pDX, IDC_TREE, m_tree);
    DDX_Control(pDX, IDC_STATUS, m_status);
}

BOOL CDromletDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

    // The About item is added only when its string loads non-empty: first a separator, then
    // IDM_ABOUTBOX, which OnSysCommand recognises.
    if (CMenu* sysMenu = GetSystemMenu(FALSE)) {
        const QString aboutMenu = LoadString(IDS_ABOUTBOX);
        if (!aboutMenu.isEmpty()) {
            sysMenu->AppendMenu(MF_SEPARATOR);
            sysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, aboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // The tree shows m_model from here on; the find bar is attached only when the tree widget is a
    // platform::TreeView, otherwise there is none.
    m_tree.SetItems(&m_model);
    if (auto* tree = dynamic_cast<platform::TreeView*>(m_tree.Tree()))
        AttachBar(IDC_TREE, new platform::TreeFindBar(tree, GetSafeHwnd()));
    // Each shortcut is parented to the window and used as its own connection context, so the
    // connection ends with the shortcut; Ctrl+K goes through KeepWatching, so the toggle is also
    // saved.
    auto* browseAgain = new QShortcut(QKeySequence(Qt::Key_F5), GetSafeHwnd());
    QObject::connect(browseAgain, &QShortcut::activated, browseAgain, [this] { BrowseAgain(); });
    auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), GetSafeHwnd());
    QObject::connect(save, &QShortcut::activated, save, [this] { SaveSweep(); });
    auto* watch = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), GetSafeHwnd());
    QObject::connect(watch, &QShortcut::activated, watch, [this] { KeepWatching(!m_watch); });
    auto* journal = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_J), GetSafeHwnd());
    QObject::connect(journal, &QShortcut::activated, journal, [this] { ShowJournal(); });
    RememberSize(QStringLiteral("Window"));

    const auto settings = platform::AppSettings();
    // Stored booleans are read back as strings, and only "true" turns a choice on; a missing or
    // other value leaves it off.
    m_showIpv6 = settings->value(kIpv6Key).toString() == u"true";
    m_watch = settings->value(kWatchKey).toString() == u"true";
    for (const QString& type : settings->value(kTypesKey).toStringList()) {
        // Only what "Browse a type" would take, as it would write it.
        const auto asked = discovery::ParseServiceType(type);
        if (const auto* valid = std::get_if<discovery::AskedType>(&asked))
            m_askedTypes.push_back(valid->name);
    }
    // The engine gets every choice before StartBrowsing, so the first sweep already asks for IPv6,
    // the saved types and watching.
    m_engine.AskIpv6(m_showIpv6);
    m_engine.AskTypes(m_askedTypes);
    m_engine.AskToWatch(m_watch);
    m_engine.StartBrowsing();
    return TRUE;
}

void CDromletDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    // The low four bits of a system command ID are reserved by the system, so they are masked off
    // before comparing.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialogEx::OnSysCommand(nID, lParam);
    }
}

void CDromletDlg::OnTimer(UINT_PTR nIDEvent) {
    // The engine's poll tick for this timer runs first, then the base handling.
    m_engine.OnTimer(nIDEvent);
    CDialogEx::OnTimer(nIDEvent);
}

void CDromletDlg::OnContextMenu(QWidget* control, const QPoint& globalPos) {
    QTreeView* tree = m_tree.Tree();
    QModelIndex row;
    QPoint at = globalPos;
    // A position of (-1, -1) means the menu was opened from the keyboard: the selected row is used
    // and the menu is placed at that row; a mouse click uses the row under the pointer.
    const bool fromKeyboard = globalPos == QPoint(-1, -1);
    if (tree && control == tree) {
        row = fromKeyboard ? platform::SelectedRow(tree) : platform::RowAt(tree, globalPos);
        if (fromKeyboard && row.isValid()) at = platform::RowMenuAnchor(tree, row);
    }
    // The position is still (-1, -1) when the keyboard opened the menu with no valid row, or
    // opened it outside the tree; the menu then opens at the centre of the control, or of the
    // window when there is no control.
    if (at == QPoint(-1, -1)) {
        QWidget* anchor = control ? control : GetSafeHwnd();
        at = anchor->mapToGlobal(anchor->rect().center());
    }
    // The row is captured by value, so the callback fills the menu with what was under it at the
    // time the menu was opened.
    ShowSystemMenu(at, [this, row](QMenu& menu) { AddMenuItems(menu, row); });
}

void CDromletDlg::AddMenuItems(QMenu& menu, const QModelIndex& row) {
    // A view index is mapped to its model index; an invalid one leaves only the window's own
    // items.
    const QModelIndex source = platform::ToSource(row);
    std::string askedType;
    if (source.isValid()) {
        if (const auto shown = m_model.ShownBy(source)) {
            const auto service = service_url::DetailsOf(*shown->sweep, shown->row);
            if (const auto url = service ? service_url::Of(*service) : std::nullopt) {
                // Handed to the desktop as a URL, never to a shell.
                menu.addAction(service_url::ItemText(*url),
                               [url = *url] { QDesktopServices::openUrl(url); });
                menu.addSeparator();
            }
            // The type is noted only on a Type row for a type the user asked for, so "Forget this
            // type" never shows for a type the sweep found by itself.
            const discovery::ServiceType* type = shown->sweep->TypeOf(shown->row);
            if (type && shown->row.kind == discovery::RowRef::Kind::Type &&
                std::find(m_askedTypes.begin(), m_askedTypes.end(), type->name) !=
                    m_askedTypes.end())
                askedType = type->name;
        }
        platform::AddCopyItems(menu, source);
        // "Check now" is offered on every row except Type and Address rows; the persistent index
        // survives changes to the model until it is clicked, and CheckNow climbs from it to its
        // instance.
        if (const auto shown = m_model.ShownBy(source);
            shown && shown->row.kind != discovery::RowRef::Kind::Type &&
            shown->row.kind != discovery::RowRef::Kind::Address) {
            menu.addAction(QStringLiteral("Check &now"),
                           [this, row = QPersistentModelIndex(source)] { CheckNow(row); });
            menu.addSeparator();
        }
        if (!askedType.empty()) {
            menu.addAction(QStringLiteral("&Forget this type"),
                           [this, askedType] { ForgetType(askedType); });
            menu.addSeparator();
        }
    }
    // These window items are added whether or not there is a row.
    menu.addAction(QStringLiteral("&Browse again\tF5"), [this] { BrowseAgain(); });
    menu.addAction(QStringLiteral("Browse a &type..."), [this] { BrowseAType(); });
    QAction* ipv6 = menu.addAction(QStringLiteral("Show IPv&6 addresses"));
    ipv6->setCheckable(true);
    // The checkable items start at the current choice; their setters return early when nothing
    // changes, so a toggle that matches the current state does not begin a new sweep.
    ipv6->setChecked(m_showIpv6);
    QObject::connect(ipv6, &QAction::toggled, ipv6, [this](bool show) { ShowIpv6(show); });
    QAction* watch = menu.addAction(QStringLiteral("Keep &watching\tCtrl+K"));
    watch->setCheckable(true);
    watch->setChecked(m_watch);
    QObject::connect(watch, &QAction::toggled, watch, [this](bool on) { KeepWatching(on); });
    menu.addAction(QStringLiteral("Show &journal\tCtrl+J"), [this] { ShowJournal(); });
    menu.addAction(QStringLiteral("&Save sweep as...\tCtrl+S"), [this] { SaveSweep(); });
    menu.addAction(QStringLiteral("Co&mpare with saved sweep..."), [this] { CompareWithSaved(); });
    menu.addSeparator();
}

void CDromletDlg::SaveSweep() {
    // The suggested file name carries the local date and time to the second, so saves made in the
    // same second get the same name.
    const QString suggested =
        QDateTime::currentDateTime().toString(QStringLiteral("'dromlet-'yyyyMMdd-HHmmss'.json'"));
    const QString path = platform::AskFileName(platform::FileAccess::Save,
                                               QStringLiteral("Save sweep as"), suggested, kFilter);
    // An empty path means the dialog was cancelled, and nothing is written.
    if (path.isEmpty()) return;
    // SaveWhole returns a reason only when it fails; when there is none, the save worked.
    if (const auto reason = discovery::SaveWhole(path, discovery::SweepToJson(m_engine.Record())))
        AfxMessageBox(discovery::Format("Could not save the sweep to %s: %s", {path, *reason}),
                      MB_OK);
}

void CDromletDlg::CompareWithSaved() {
    const QString path = platform::AskFileName(
        platform::FileAccess::Open, QStringLiteral("Compare with saved sweep"), {}, kFilter);
    if (path.isEmpty()) return;
    discovery::SweepReading reading = discovery::LoadSweep(path);
    // A file that does not load as a sweep is reported with its loader's error, and the current
    // comparison is left as it was.
    if (!reading.sweep) {
        AfxMessageBox(discovery::Format("Could not compare with %s: %s", {path, reading.error}),
                      MB_OK);
        return;
    }
    // The loaded sweep moves into a shared const record, so the model can hold it as long as the
    // comparison lasts.
    auto earlier = std::make_shared<const discovery::SweepRecord>(std::move(*reading.sweep));
    const QString since =
        discovery::Format("%s (%s)", {QFileInfo(path).fileName(), discovery::WhenDone(*earlier)});
    CompareWith(std::move(earlier), since);
}

void CDromletDlg::KeepChoices() const {
    const auto settings = platform::AppSettings();
    settings->setValue(kIpv6Key, m_showIpv6);
    settings->setValue(kWatchKey, m_watch);
    QStringList types;
    for (const std::string& type : m_askedTypes) types << QString::fromStdString(type);
    // An empty type list removes the key rather than storing an empty list, and OnInitDialog then
    // reads no types.
    if (types.isEmpty()) {
        settings->remove(kTypesKey);
    } else {
        settings->setValue(kTypesKey, types);
    }
}

void CDromletDlg::ShowIpv6(bool show) {
    // The order matters: the choice is saved and given to the engine before BrowseAgain, so the
    // new sweep already uses it.
    if (show == m_showIpv6) return;
    m_showIpv6 = show;
    KeepChoices();
    m_engine.AskIpv6(show);
    BrowseAgain();
}

void CDromletDlg::KeepWatching(bool watch) {
    if (watch == m_watch) return;
    m_watch = watch;
    KeepChoices();
    m_engine.AskToWatch(watch);
    // Turning watching on restarts the sweep only when the engine is not already watching, since a
    // sweep done without watching is not followed; turning it off stops watching and leaves the
    // rows in place.
    if (watch) {
        if (!m_engine.Watching()) BrowseAgain();
    } else {
        m_engine.StopWatching();
    }
}

void CDromletDlg::ShowJournal() {
    // With WA_DeleteOnClose the window is deleted when closed and the QPointer becomes null, so
    // the next call builds a new one over the same m_journal, which keeps its events.
    if (!m_journalWindow) {
        m_journalWindow = new journal_window::JournalWindow(m_journal, GetSafeHwnd());
        m_journalWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_journalWindow->show();
    m_journalWindow->raise();
    m_journalWindow->activateWindow();
}

void CDromletDlg::CheckNow(const QModelIndex& row) {
    QModelIndex service = row;
    std::optional<discovery::SweepModel::Shown> shown = m_model.ShownBy(service);
    // Climbs from the clicked row to its Instance row; an index the model does not show ends the
    // climb with no row, and nothing is asked.
    while (shown && shown->row.kind != discovery::RowRef::Kind::Instance) {
        service = service.parent();
        shown = m_model.ShownBy(service);
    }
    const discovery::Instance* instance = shown ? shown->sweep->InstanceOf(shown->row) : nullptr;
    if (!instance) return;
    const QString name = Widen(CP_UTF8, instance->name.data(), int(instance->name.size()));
    const auto address = discovery::CheckedAddress(*instance);
    if (!address) {
        SetStatus(discovery::Format("No IPv4 address is shown for %s: nothing was asked", {name}));
        return;
    }
    // Each run gets a number from an increasing counter; the number is its key in m_checks and the
    // way report finds it later.
    const int id = m_nextCheck++;
    // A persistent index lets report see whether the row is still there when the answer comes,
    // because the tree may have been cleared by a new sweep in the meantime.
    const QPersistentModelIndex checked(service);
    auto report = [this, id, checked, name](bool answered) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString at = now.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
        using State = discovery::HostCheck::State;
        if (checked.isValid())
            m_model.SetCheck(checked, discovery::HostCheck{
                                          answered ? State::Answering : State::NotAnswering, now});
        SetStatus(answered ? discovery::Format("%s answered at %s", {name, at})
                           : discovery::Format("%s is not answering (asked at %s)", {name, at}));
        // Not from inside the run's own notification.
        QTimer::singleShot(0, GetSafeHwnd(), [this, id] { m_checks.erase(id); });
    };
    auto started = discovery::HostCheckRun::Start(*address, *instance, std::move(report));
    // Start returns either a failure text or the running check; on failure, neither the row nor
    // m_checks is changed.
    if (const QString* failure = std::get_if<QString>(&started)) {
        SetStatus(discovery::Format("Could not ask the host of %s: %s", {name, *failure}));
        return;
    }
    // The row shows Asking only once the run has started, and the run is kept in m_checks until
    // its report erases it.
    m_model.SetCheck(service, discovery::HostCheck{discovery::HostCheck::State::Asking,
                                                   QDateTime::currentDateTimeUtc()});
    m_checks[id] = std::move(std::get<std::unique_ptr<discovery::HostCheckRun>>(started));
}

void CDromletDlg::BrowseAType() {
    const std::optional<QString> text = platform::AskText(
        QStringLiteral("Browse a type"),
        QStringLiteral("Service type, such as _ipp._tcp or _printer._sub._http._tcp:"));
    // No text means the user cancelled.
    if (!text) return;
    const auto asked = discovery::ParseServiceType(*text);
    // An invalid type is shown with the parser's own message, and nothing is added.
    if (const QString* problem = std::get_if<QString>(&asked)) {
        AfxMessageBox(*problem, MB_OK);
        return;
    }
    const std::string& name = std::get<discovery::AskedType>(asked).name;
    // A new type is saved and given to the engine for later sweeps only once; BrowseType runs
    // either way, so a type already asked for is browsed again now.
    if (std::find(m_askedTypes.begin(), m_askedTypes.end(), name) == m_askedTypes.end()) {
        m_askedTypes.push_back(name);
        KeepChoices();
        m_engine.AskTypes(m_askedTypes);
    }
    m_engine.BrowseType(name);
}

void CDromletDlg::ForgetType(const std::string& name) {
    // Erase-remove drops every entry equal to name, and the row already in the tree stays.
    m_askedTypes.erase(std::remove(m_askedTypes.begin(), m_askedTypes.end(), name),
                       m_askedTypes.end());
    KeepChoices();
    m_engine.AskTypes(m_askedTypes);
}

void CDromletDlg::CompareWith(std::shared_ptr<const discovery::SweepRecord> earlier,
                              QString since) {
    // The model compares the engine's current record with earlier and returns the summary text,
    // which may be empty.
    const QString summary =
        m_model.CompareWith(m_engine.SharedRecord(), std::move(earlier), std::move(since));
    ShowSummary(summary);
}

void CDromletDlg::ShowSummary(const QString& summary) {
    // While a sweep runs m_doneStatus is empty and no summary is shown; SweepDone shows it once
    // the sweep is done, for example "Done browsing. Since 14:02:31: 1 new, 0 gone, 2 changed".
    if (m_doneStatus.isEmpty()) return;
    // The engine's own text stays first, as a first sweep shows it.
    SetStatus(summary.isEmpty() ? m_doneStatus : m_doneStatus + QStringLiteral(". ") + summary);
}

HTREEITEM CDromletDlg::AddRow(const QString& text, HTREEITEM parent, HTREEITEM position,
                              const std::shared_ptr<const discovery::SweepRecord>& sweep,
                              const discovery::RowRef& row) {
    const HTREEITEM item = m_model.AddRow(text, parent, position, sweep, row);
    // The place is told about each new row, so the user's earlier position can be restored as the
    // rows come back.
    m_place.RowAdded(m_model.IndexOf(item));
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
void CDromletDlg::ClearTree(std::shared_ptr<const discovery::SweepRecord> previous) {
    // The place is captured before the model is cleared, while the old rows still exist; clearing
    // m_doneStatus holds back summaries until SweepDone.
    m_place.Capture(m_tree.Tree());
    m_doneStatus.clear();
    // The previous sweep's time names the comparison, and it is empty on the first sweep, when
    // there is nothing to compare.
    const QString since = previous ? discovery::WhenDone(*previous) : QString();
    m_model.Clear(std::move(previous), since);
}

void CDromletDlg::RowEnded(HTREEITEM item) {
    m_model.RowEnded(item);
}

void CDromletDlg::SweepDone(const std::shared_ptr<const discovery::SweepRecord>& sweep,
                            const QString& status) {
    m_doneStatus = status;
    // The summary is shown only when the comparison gives one; otherwise the status line keeps the
    // engine's text as the engine set it.
    const QString summary = m_model.SweepDone(sweep);
    if (!summary.isEmpty()) ShowSummary(summary);
    // Ends the restoring of the place once all rows are in.
    m_place.Finish();
}

void CDromletDlg::WatchStarted(const std::shared_ptr<const discovery::SweepRecord>& sweep,
                               std::shared_ptr<const discovery::SweepRecord> from) {
    m_model.WatchFrom(sweep, std::move(from));
}

void CDromletDlg::RowsChanged(HTREEITEM item,
                              const std::shared_ptr<const discovery::SweepRecord>& sweep) {
    m_model.SyncRows(item, sweep);
}

void CDromletDlg::RemoveRows(HTREEITEM item) {
    m_model.DeleteItem(item);
}

void CDromletDlg::ServiceEvent(const discovery::SweepEvent& event) {
    m_journal.Add(event);
}

void CDromletDlg::WatchStopped() {}

void CDromletDlg::SetPollTimer(UINT_PTR id, UINT periodMs) {
    // The engine sets and kills its own timers through these; each tick comes back to it through
    // OnTimer with the same id.
    SetTimer(id, periodMs, nullptr);
}

void CDromletDlg::KillPollTimer(UINT_PTR id) {
    KillTimer(id);
}

QPoint CDromletDlg::IconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
    // Adding one before halving rounds up and then truncates toward zero: a 100-wide client and a
    // 32-wide icon give (100-32+1)/2 = 34; a 20-wide client gives (20-32+1)/2 = -5.
    return QPoint((clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2);
}

void CDromletDlg::OnPaint() {
    // The icon is drawn by hand only when the window is minimised and has an icon; any other paint
    // goes to the base handler.
    if (!IsIconic() || !m_hIcon) return CDialogEx::OnPaint();
    // Only reached from the window's paint event, where painting on it is allowed.
    QPainter painter(GetSafeHwnd());
    RECT rect;
    GetClientRect(&rect);
    // The whole client area is erased before the icon is drawn at the system's icon size.
    painter.eraseRect(GetSafeHwnd()->rect());
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    const QPoint origin =
        IconOrigin(rect.right - rect.left, rect.bottom - rect.top, cxIcon, cyIcon);
    painter.drawPixmap(origin, m_hIcon->pixmap(cxIcon, cyIcon));
}

HCURSOR CDromletDlg::OnQueryDragIcon() {
    // A minimised window is dragged with its own icon.
    return m_hIcon;
}
