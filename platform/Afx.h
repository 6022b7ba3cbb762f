// SPDX-License-Identifier: MIT
// The small part of the Windows class library that Dromlet's shell is written against: an
// application object, modal dialogs built from layouts, tree and edit controls, timers, the
// system menu and the alert box, over Qt Widgets.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/DialogTemplate.h"
#include "platform/Win.h"

class QApplication;
class QDialog;
class QLineEdit;
class QMenu;
class QTreeWidget;

namespace platform {
class DialogWindow;
}

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    QWidget* GetSafeHwnd() const { return m_hWnd; }
    void SetWindowText(const QString& text);
    QString GetWindowText() const;
    // Marks the whole client area for repainting; the count lets tests see how often it happens.
    void InvalidateRect(const RECT* rect, BOOL erase = TRUE);
    int InvalidateCount() const { return m_invalidateCount; }
    void GetClientRect(RECT* rect) const;
    BOOL IsIconic() const;

    // Timers deliver OnTimer(id) on the UI thread, also inside nested modal loops.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, void* timerProc);
    BOOL KillTimer(UINT_PTR id);
    bool HasTimer(UINT_PTR id) const { return m_timers.count(id) != 0; }
    virtual void OnTimer(UINT_PTR id);

protected:
    virtual void Attach(QWidget* widget) { m_hWnd = widget; }
    friend void DDX_Control(class CDataExchange*, int, CWnd&);

    QPointer<QWidget> m_hWnd;
    std::map<UINT_PTR, std::unique_ptr<QTimer>> m_timers;

private:
    int m_invalidateCount = 0;
};

class CTreeCtrl : public CWnd {
public:
    // Adds one collapsed node. TVI_SORT places it after the siblings whose text sorts before it
    // or equal to it, TVI_LAST after the last child. Returns null if it cannot be added.
    HTREEITEM InsertItem(UINT mask, const QString& text, int image, int selectedImage, UINT state,
                         UINT stateMask, LPARAM data, HTREEITEM parent, HTREEITEM insertAfter);
    QTreeWidget* Tree() const;
};

class CEdit : public CWnd {};

class CMenu {
public:
    struct Item {
        UINT flags;
        UINT_PTR id;
        QString text;
    };
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const QString& text = {});
    const std::vector<Item>& Items() const { return m_items; }

private:
    std::vector<Item> m_items;
};

class CDialogEx;

class CDataExchange {
public:
    explicit CDataExchange(CDialogEx* dialog) : m_pDlgWnd(dialog) {}
    CDialogEx* m_pDlgWnd;
};

// Binds a control member to the dialog's control with that id.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

class CDialogEx : public CWnd {
public:
    explicit CDialogEx(UINT templateId, CWnd* parent = nullptr);
    ~CDialogEx() override;

    // Creates the window from the layout, initialises it, centres it (over its owner or on the
    // screen), runs it modally and destroys it. Returns the end code, or -1 if it could not be
    // created.
    virtual INT_PTR DoModal();
    void EndDialog(int result);
    // Creates and initialises the window without running it modally (tests drive it directly).
    BOOL Create();
    void DestroyWindow();

    QWidget* GetDlgItem(int id) const;
    std::vector<QWidget*> Controls() const;
    CMenu* GetSystemMenu(BOOL revert);
    void SetIcon(HICON icon, BOOL big);

    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnSysCommand(UINT id, LPARAM lParam);
    // Painting of the minimised window; the base paints nothing of its own.
    virtual void OnPaint();
    virtual HCURSOR OnQueryDragIcon();

    // Opens the system menu at the given global position (keyboard or mouse). The items that
    // `controlItems` adds for the control the menu is about come first.
    void ShowSystemMenu(const class QPoint& globalPos,
                        const std::function<void(QMenu&)>& controlItems = {});

protected:
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

private:
    friend class platform::DialogWindow;
    platform::DialogWindow* CreateFromTemplate();
    UINT m_templateId;
    CWnd* m_parent;
    std::unique_ptr<CMenu> m_systemMenu;
};

// Shows a modal warning box with one OK button, captioned with the application's name and owned
// by the application's active modal window. Returns IDOK.
int AfxMessageBox(const QString& text, UINT type = MB_OK, UINT helpId = 0);

namespace platform {
// Replaces the alert box; the hook decides what "showing" means and how long it lasts.
using MessageBoxHook = std::function<int(const QString& text, UINT type)>;
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// Icon and string resources by id, registered by the shell that owns them.
void RegisterIcon(int id, const QStringList& files);
void RegisterString(UINT id, const QString& text);
}  // namespace platform

HICON LoadIcon(int resourceId);
// The string resource, or an empty text when there is none.
QString LoadString(UINT id);

constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
int GetSystemMetrics(int index);

class CWinApp {
public:
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    void SetRegistryKey(const QString& key);
    HICON LoadIcon(int resourceId) const { return ::LoadIcon(resourceId); }

    // Makes the Qt application, runs InitInstance and returns the process exit code.
    int Run(int& argc, char** argv);

    CWnd* m_pMainWnd = nullptr;
    const char* m_pszAppName = nullptr;
};

CWinApp* AfxGetApp();
