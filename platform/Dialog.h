// SPDX-License-Identifier: MIT
// Modal dialogs built from a registered layout: CDialogEx, its control binding (DDX_Control) and
// its system menu. The Qt window behind it, platform::DialogWindow, lives in Dialog.cpp.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Menu.h"
#include "platform/Win.h"
#include "platform/Wnd.h"

class QMenu;
class QPoint;
class CDialogEx;

namespace platform {
class DialogWindow;
}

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

    // A resizable layout's modal runs open at the size the last one was left at, kept in the
    // application's settings under `section` (platform/WindowSize.h).
    void RememberSize(const QString& section);
    // Puts `bar` below the control `controlId` while the bar shows: it takes the bottom of the
    // control's place, and comes after it in tab order. From OnInitDialog.
    void AttachBar(int controlId, QWidget* bar);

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
    // The user asks for the context menu over `control` (or the dialog itself when null), at
    // `globalPos`, or from the keyboard when that is (-1, -1). The base shows the system menu
    // there (from the keyboard, on the control).
    virtual void OnContextMenu(QWidget* control, const QPoint& globalPos);
    virtual HCURSOR OnQueryDragIcon();

    // Opens the system menu at the given global position. The items that `controlItems` adds for
    // the control the menu is about come first.
    void ShowSystemMenu(const QPoint& globalPos,
                        const std::function<void(QMenu&)>& controlItems = {});

protected:
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

private:
    friend class platform::DialogWindow;
    platform::DialogWindow* CreateFromTemplate(bool modal);
    UINT m_templateId;
    QString m_sizeSection;
    CWnd* m_parent;
    std::unique_ptr<CMenu> m_systemMenu;
};
