// SPDX-License-Identifier: MIT
// A window of the shell: text, repainting, client area and timers over a QWidget. CEdit adds
// nothing of its own.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>

#include "platform/Win.h"

class CDataExchange;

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
    friend void DDX_Control(CDataExchange*, int, CWnd&);

    QPointer<QWidget> m_hWnd;
    std::map<UINT_PTR, std::unique_ptr<QTimer>> m_timers;

private:
    // An edit's text waiting for the event loop (see SetWindowText).
    using PendingText = std::optional<QString>;

    int m_invalidateCount = 0;
    std::shared_ptr<PendingText> m_pendingText;
};

class CEdit : public CWnd {};
