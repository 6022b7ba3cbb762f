// SPDX-License-Identifier: MIT
#include "platform/Dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include "platform/App.h"
#include "platform/DialogTemplate.h"
#include "platform/Resources.h"
#include "platform/TreeCopy.h"
#include "platform/TreeCtrl.h"
#include "platform/WindowSize.h"

namespace platform {

// The Qt window behind a CDialogEx: builds the controls of its layout and routes user actions
// to the dialog's handlers.
class DialogWindow final : public QDialog {
public:
    // Builds each layout control at its dialog-unit rect, chains tab order through the WS_TABSTOP
    // controls in layout order, and stores each control's layout id in the dialogId property that
    // CDialogEx::GetDlgItem searches.
    DialogWindow(CDialogEx* owner, const DialogTemplate& layout, QWidget* parent)
        : QDialog(parent), m_owner(owner), m_units(DialogFont()) {
        setWindowTitle(layout.caption);
        Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        // Only a WS_THICKFRAME layout can be resized, and only such a layout can also get a
        // maximize button.
        m_resizable = layout.style & WS_THICKFRAME;
        if (m_resizable && (layout.style & WS_MAXIMIZEBOX)) flags |= Qt::WindowMaximizeButtonHint;
        setWindowFlags(flags);
        setFont(DialogFont());
        // The layout's size in pixels; Relayout measures growth from it, and SaveSize is given it
        // as the base.
        m_layoutSize = QSize(m_units.X(layout.cx), m_units.Y(layout.cy));
        if (m_resizable) {
            // It grows; its layout is as small as it gets.
            setMinimumSize(m_layoutSize);
            resize(m_layoutSize);
        } else {
            setFixedSize(m_layoutSize);
        }

        QWidget* previous = nullptr;
        for (const DialogControl& control : layout.controls) {
            QWidget* widget = MakeControl(control);
            widget->setGeometry(m_units.Rect(control.x, control.y, control.cx, control.cy));
            // An icon control takes the icon's size, whatever the layout says.
            if (control.kind == ControlKind::StaticIcon) widget->adjustSize();
            if (!control.accessibleName.isEmpty())
                widget->setAccessibleName(control.accessibleName);
            widget->setProperty("dialogId", control.id);
            // An id of -1 gets no object name, though its dialogId property still holds -1.
            if (control.id != -1)
                widget->setObjectName(QStringLiteral("control%1").arg(control.id));
            widget->setVisible(control.style & WS_VISIBLE);
            const bool tabStop = control.style & WS_TABSTOP;
            widget->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::NoFocus);
            if (tabStop) {
                if (previous) QWidget::setTabOrder(previous, widget);
                previous = widget;
            }
            m_controls.push_back(widget);
            // The rect recorded here, taken after an icon's resize, is what Relayout anchors to
            // the dialog's growth.
            m_placed.push_back({widget, widget->geometry(), control.anchor});
        }

        // Shift+F10 opens the context menu wherever the focus is, as on other desktops.
        auto* shortcut = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
        connect(shortcut, &QShortcut::activated, this, [this] { OpenSystemMenuAtFocus(); });
    }

    const std::vector<QWidget*>& Controls() const { return m_controls; }

    // Puts `bar` below `control` while it shows.
    void AttachBar(QWidget* control, QWidget* bar) {
        // Every placed entry for that control takes the bar. The event filter makes Relayout run
        // whenever the bar shows or hides, and the bar, or its focus proxy, follows the control in
        // tab order.
        for (Placed& placed : m_placed) {
            if (placed.widget == control) placed.bar = bar;
        }
        bar->installEventFilter(this);
        QWidget::setTabOrder(control, bar->focusProxy() ? bar->focusProxy() : bar);
    }

    void RestoreSize(const QString& section) {
        if (m_resizable) platform::RestoreSize(this, section);
    }
    void SaveSize(const QString& section) const {
        if (m_resizable) platform::SaveSize(this, section, m_layoutSize);
    }

    // Escape from QDialog's key handling, and anything else that calls accept or reject, goes to
    // the owner's handlers; the dialog closes only once one of them reaches FinishWith through
    // EndDialog.
    void accept() override { m_owner->OnOK(); }
    void reject() override { m_owner->OnCancel(); }
    void FinishWith(int result) { QDialog::done(result); }

protected:
    void closeEvent(QCloseEvent* event) override {
        // The close box is a system command; the dialog decides what it does.
        event->ignore();
        m_owner->OnSysCommand(SC_CLOSE, 0);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        // The keyboard's ways in (Menu key, Shift+F10) are handled before they become this event.
        m_owner->OnContextMenu(ControlAt(event->pos()), event->reason() == QContextMenuEvent::Mouse
                                                            ? event->globalPos()
                                                            : QPoint(-1, -1));
    }

    // The Menu key goes straight to the focused control's menu; every other key takes QDialog's
    // handling.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Menu) {
            OpenSystemMenuAtFocus();
            return;
        }
        QDialog::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent* event) override {
        QDialog::paintEvent(event);
        // The owner paints after Qt has drawn the dialog.
        m_owner->OnPaint();
    }

    void resizeEvent(QResizeEvent* event) override {
        QDialog::resizeEvent(event);
        Relayout();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A bar opening or closing.
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
            Relayout();
        return QDialog::eventFilter(watched, event);
    }

private:
    // A control where its layout puts it, and how it follows the dialog's size.
    struct Placed {
        QWidget* widget;
        QRect rect;
        DialogAnchor anchor;
        QWidget* bar = nullptr;
    };
    static constexpr int kBarHeight = 14;  // dialog units, as a one-line edit
    static constexpr int kBarGap = 6;

    void Relayout() {
        // Growth is the current size minus the layout size, so a 300x200 layout widened to 400x260
        // gives (100, 60), and Anchored applies it according to each control's anchor. A shown bar
        // takes kBarHeight dialog units at the bottom of its control's anchored rect, and the
        // control gives up that height plus kBarGap.
        const QSize growth = size() - m_layoutSize;
        for (const Placed& placed : m_placed) {
            QRect rect = Anchored(placed.rect, placed.anchor, growth);
            if (placed.bar && !placed.bar->isHidden()) {
                const int height = m_units.Y(kBarHeight);
                placed.bar->setGeometry(rect.x(), rect.bottom() + 1 - height, rect.width(), height);
                rect.setBottom(rect.bottom() - height - m_units.Y(kBarGap));
            }
            placed.widget->setGeometry(rect);
        }
    }

    void OpenSystemMenuAtFocus() { m_owner->OnContextMenu(focusWidget(), QPoint(-1, -1)); }

    // Returns the first visible control in layout order whose rect holds the point, given in the
    // dialog's own coordinates; it returns null over empty space.
    QWidget* ControlAt(const QPoint& pos) const {
        for (QWidget* control : m_controls) {
            if (control->isVisible() && control->geometry().contains(pos)) return control;
        }
        return nullptr;
    }

    // A kind that no case handles becomes a plain, empty QWidget.
    QWidget* MakeControl(const DialogControl& control) {
        switch (control.kind) {
            case ControlKind::PushButton: {
                auto* button = new QPushButton(control.text, this);
                // With auto-default off, focus never makes a button the default, so only the
                // layout's BS_DEFPUSHBUTTON button answers Enter.
                button->setAutoDefault(false);
                button->setDefault(control.style & BS_DEFPUSHBUTTON);
                const int id = control.id;
                // Only IDOK and IDCANCEL reach a handler; clicks on any other button are dropped
                // here.
                connect(button, &QPushButton::clicked, this, [this, id] {
                    if (id == IDOK) m_owner->OnOK();
                    if (id == IDCANCEL) m_owner->OnCancel();
                });
                return button;
            }
            case ControlKind::TreeView: {
                auto* tree = new TreeView(this);
                tree->setHeaderHidden(true);
                tree->setRootIsDecorated(control.style & TVS_LINESATROOT);
                tree->setItemsExpandable(control.style & TVS_HASBUTTONS);
                tree->setSortingEnabled(false);
                tree->setUniformRowHeights(true);
                tree->setFrameShape((control.style & WS_BORDER) ? QFrame::StyledPanel
                                                                : QFrame::NoFrame);
                // Long nodes scroll sideways instead of being elided.
                tree->setTextElideMode(Qt::ElideNone);
                tree->header()->setStretchLastSection(false);
                tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
                tree->setHorizontalScrollBarPolicy(
                    (control.style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
                EnableRowCopy(tree);
                return tree;
            }
            case ControlKind::Edit: {
                auto* edit = new QLineEdit(control.text, this);
                edit->setReadOnly(control.style & ES_READONLY);
                edit->setFrame(control.style & WS_BORDER);
                return edit;
            }
            case ControlKind::StaticText: {
                auto* label = new QLabel(this);
                label->setTextFormat(Qt::PlainText);
                // Without SS_NOPREFIX, each ampersand marks a mnemonic and is removed from the
                // shown text.
                label->setText((control.style & SS_NOPREFIX) ? control.text
                                                             : StripMnemonic(control.text));
                return label;
            }
            case ControlKind::StaticIcon: {
                auto* label = new QLabel(this);
                // The icon is drawn at the system icon size; a missing icon leaves an empty label.
                if (HICON icon = LoadIcon(control.iconId)) {
                    const int size = GetSystemMetrics(SM_CXICON);
                    label->setPixmap(icon->pixmap(size, size));
                }
                return label;
            }
        }
        return new QWidget(this);
    }

    // Each ampersand is dropped and the character after it kept, so "Sa&ve" reads "Save" and "&&"
    // reads "&"; an ampersand at the very end is kept.
    static QString StripMnemonic(const QString& text) {
        QString shown;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'&' && i + 1 < text.size()) ++i;
            shown += text[i];
        }
        return shown;
    }

    CDialogEx* m_owner;
    const DialogUnits m_units;
    QSize m_layoutSize;
    bool m_resizable = false;
    std::vector<QWidget*> m_controls;
    std::vector<Placed> m_placed;
};

}  // namespace platform

// Binds the CWnd wrapper to the dialog's widget with that id; if there is no such widget, the
// wrapper is left as it was.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (QWidget* widget = pDX->m_pDlgWnd->GetDlgItem(id)) control.Attach(widget);
}

CDialogEx::CDialogEx(UINT templateId, CWnd* parent) : m_templateId(templateId), m_parent(parent) {}

CDialogEx::~CDialogEx() {
    DestroyWindow();
}

// Returns null when the template is missing or a window already exists. The Qt parent is an
// explicit parent, else the app's main window, and it moves to the active modal widget if one is
// open, so a dialog opened from a modal one stacks over it.
platform::DialogWindow* CDialogEx::CreateFromTemplate(bool modal) {
    const DialogTemplate* layout = platform::FindDialogTemplate(m_templateId);
    if (!layout || m_hWnd) return nullptr;
    // Without a parent the application's main window owns the dialog, unless it is that window.
    CWnd* owner = m_parent;
    if (!owner && AfxGetApp() && AfxGetApp()->m_pMainWnd != this) owner = AfxGetApp()->m_pMainWnd;
    QWidget* ownerWidget = owner ? owner->GetSafeHwnd() : nullptr;
    if (ownerWidget && QApplication::activeModalWidget())
        ownerWidget = QApplication::activeModalWidget();

    auto* window = new platform::DialogWindow(this, *layout, ownerWidget);
    Attach(window);
    // Runs after Attach, so OnInitDialog can find controls through GetDlgItem; a true result gives
    // focus to the first control that takes Tab focus.
    const BOOL focusFirst = OnInitDialog();
    // Only modal dialogs restore a saved size, and they do so before centring, so centring uses
    // the restored size.
    if (modal && !m_sizeSection.isEmpty()) window->RestoreSize(m_sizeSection);

    // Centres on the visible owner's frame, otherwise on the primary screen's free area, or on
    // 1024x768 when there is no screen.
    QRect area = QApplication::primaryScreen() ? QApplication::primaryScreen()->availableGeometry()
                                               : QRect(0, 0, 1024, 768);
    if (ownerWidget && ownerWidget->isVisible()) area = ownerWidget->window()->frameGeometry();
    window->move(area.center() - window->rect().center());
    if (focusFirst) {
        for (QWidget* control : window->Controls()) {
            if (control->focusPolicy() & Qt::TabFocus) {
                control->setFocus();
                break;
            }
        }
    }
    return window;
}

INT_PTR CDialogEx::DoModal() {
    platform::DialogWindow* window = CreateFromTemplate(true);
    if (!window) return -1;
    const int result = window->exec();
    // The size is saved only if this window still belongs to the dialog after exec, since a
    // handler may have destroyed it during the loop.
    if (m_hWnd == window && !m_sizeSection.isEmpty()) window->SaveSize(m_sizeSection);
    DestroyWindow();
    return result;
}

BOOL CDialogEx::Create() {
    return CreateFromTemplate(false) != nullptr;
}

void CDialogEx::RememberSize(const QString& section) {
    m_sizeSection = section;
}

void CDialogEx::AttachBar(int controlId, QWidget* bar) {
    auto* window = dynamic_cast<platform::DialogWindow*>(m_hWnd.data());
    QWidget* control = GetDlgItem(controlId);
    if (window && control && bar) window->AttachBar(control, bar);
}

// Kills every timer and drops the system menu, and nulls m_hWnd before the delete, so anything
// that runs while the widget is torn down finds no window.
void CDialogEx::DestroyWindow() {
    QWidget* window = m_hWnd;
    if (!window) return;
    // Timers end with the window, as they do on the platform.
    while (!m_timers.empty()) KillTimer(m_timers.begin()->first);
    m_systemMenu.reset();
    m_hWnd = nullptr;
    delete window;
}

void CDialogEx::EndDialog(int result) {
    if (auto* window = dynamic_cast<platform::DialogWindow*>(m_hWnd.data()))
        window->FinishWith(result);
}

QWidget* CDialogEx::GetDlgItem(int id) const {
    auto* window = dynamic_cast<platform::DialogWindow*>(m_hWnd.data());
    if (!window) return nullptr;
    for (QWidget* control : window->Controls()) {
        // The first control in layout order whose dialogId matches wins; with no window, the
        // result is null.
        if (control->property("dialogId").toInt() == id) return control;
    }
    return nullptr;
}

std::vector<QWidget*> CDialogEx::Controls() const {
    auto* window = dynamic_cast<platform::DialogWindow*>(m_hWnd.data());
    return window ? window->Controls() : std::vector<QWidget*>{};
}

CMenu* CDialogEx::GetSystemMenu(BOOL) {
    if (!m_hWnd) return nullptr;
    // Built on first use with a single Close item; DestroyWindow resets it, so each window gets a
    // fresh one.
    if (!m_systemMenu) {
        m_systemMenu = std::make_unique<CMenu>();
        m_systemMenu->AppendMenu(MF_STRING, SC_CLOSE, QStringLiteral("C&lose\tAlt+F4"));
    }
    return m_systemMenu.get();
}

void CDialogEx::ShowSystemMenu(const QPoint& globalPos,
                               const std::function<void(QMenu&)>& controlItems) {
    CMenu* systemMenu = GetSystemMenu(FALSE);
    if (!systemMenu) return;
    // Control items come first, then system items; only system items carry data, which is how the
    // chosen action is told apart below.
    QMenu menu(m_hWnd);
    if (controlItems) controlItems(menu);
    for (const CMenu::Item& item : systemMenu->Items()) {
        if (item.flags & MF_SEPARATOR) {
            menu.addSeparator();
        } else {
            QAction* action = menu.addAction(item.text);
            action->setData(QVariant::fromValue<qulonglong>(item.id));
        }
    }
    // A control's item has done its work when chosen; only system items carry a command.
    QAction* chosen = menu.exec(globalPos);
    if (chosen && chosen->data().isValid()) OnSysCommand(UINT(chosen->data().toULongLong()), 0);
}

void CDialogEx::SetIcon(HICON icon, BOOL) {
    if (m_hWnd && icon) m_hWnd->setWindowIcon(*icon);
}

BOOL CDialogEx::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

BOOL CDialogEx::UpdateData(BOOL) {
    CDataExchange dx(this);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialogEx::DoDataExchange(CDataExchange*) {}

void CDialogEx::OnOK() {
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialogEx::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialogEx::OnSysCommand(UINT id, LPARAM) {
    // The low four bits of the command are masked off, so any SC_CLOSE variant cancels the dialog.
    if ((id & 0xFFF0) == SC_CLOSE) OnCancel();
}

void CDialogEx::OnPaint() {}

void CDialogEx::OnContextMenu(QWidget* control, const QPoint& globalPos) {
    QPoint at = globalPos;
    // (-1, -1) marks a keyboard request: the menu opens at the centre of the control, or of the
    // dialog when there is no control, and nothing opens if neither exists.
    if (at == QPoint(-1, -1)) {
        QWidget* anchor = control ? control : m_hWnd.data();
        if (!anchor) return;
        at = anchor->mapToGlobal(anchor->rect().center());
    }
    ShowSystemMenu(at);
}

// There is no drag icon; null is always returned.
HCURSOR CDialogEx::OnQueryDragIcon() {
    return nullptr;
}
