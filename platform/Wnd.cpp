// SPDX-License-Identifier: MIT
#include "platform/Wnd.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>

CWnd::~CWnd() = default;

void CWnd::SetWindowText(const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(m_hWnd.data())) {
        // A sweep's tick may set the status line hundreds of times, and nothing is painted until
        // it returns to the event loop; laying out each text cost the tick milliseconds. The
        // edit takes the last one when the loop runs again; GetWindowText sees it at once.
        // The call is dropped with the edit, and holds the text, not this object.
        if (!m_pendingText) m_pendingText = std::make_shared<PendingText>();
        const bool queued = m_pendingText->has_value();
        *m_pendingText = text;
        if (!queued) {
            QMetaObject::invokeMethod(
                edit,
                [pending = m_pendingText, edit] {
                    const QString last = std::move(**pending);
                    pending->reset();
                    edit->setText(last);
                    // A replaced text shows from its start, like an edit control.
                    edit->setCursorPosition(0);
                },
                Qt::QueuedConnection);
        }
    } else if (auto* label = qobject_cast<QLabel*>(m_hWnd.data())) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QPushButton*>(m_hWnd.data())) {
        button->setText(text);
    } else if (m_hWnd) {
        m_hWnd->setWindowTitle(text);
    }
}

QString CWnd::GetWindowText() const {
    if (auto* edit = qobject_cast<QLineEdit*>(m_hWnd.data()))
        return m_pendingText && *m_pendingText ? **m_pendingText : edit->text();
    if (auto* label = qobject_cast<QLabel*>(m_hWnd.data())) return label->text();
    if (auto* button = qobject_cast<QPushButton*>(m_hWnd.data())) return button->text();
    return m_hWnd ? m_hWnd->windowTitle() : QString();
}

void CWnd::InvalidateRect(const RECT*, BOOL) {
    ++m_invalidateCount;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(m_hWnd.data())) {
        area->viewport()->update();
    } else if (m_hWnd) {
        m_hWnd->update();
    }
}

void CWnd::GetClientRect(RECT* rect) const {
    if (!rect) return;
    *rect = RECT{};
    if (m_hWnd) {
        rect->right = m_hWnd->width();
        rect->bottom = m_hWnd->height();
    }
}

BOOL CWnd::IsIconic() const {
    return m_hWnd && m_hWnd->window()->isMinimized();
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, void*) {
    auto& timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, [this, id] { OnTimer(id); });
    }
    timer->start(int(elapseMs));
    return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
    const auto it = m_timers.find(id);
    if (it == m_timers.end()) return FALSE;
    // Usually called from inside the timer's own timeout signal, where deleting the QTimer is
    // unsafe: QObject::deleteLater defers it to the event loop.
    it->second->stop();
    it->second.release()->deleteLater();
    m_timers.erase(it);
    return TRUE;
}

void CWnd::OnTimer(UINT_PTR) {}
