// SPDX-License-Identifier: MIT
// The engine's view with no window: the sweep's model that no widget shows, filled as the
// dialog's is; the status line, alerts, repaints and the poll timer are plain state a test reads.
// The timer is a real one, so ticks keep arriving while an alert is "open", as they do under a
// modal alert box.
#pragma once

#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

#include "discovery/DiscoveryView.h"

namespace testing_support {

class WindowlessView final : public discovery::ModelView {
public:
    WindowlessView();
    ~WindowlessView() override;

    // What a timer tick calls; what showing an alert means.
    std::function<void(UINT_PTR)> onTimer;
    std::function<void(const QString&)> onAlert;

    QString Status() const { return m_status; }
    int Repaints() const { return m_repaints; }
    bool Polling() const { return m_timer.isActive(); }
    bool Done() const { return m_done; }
    // What each row added stands for, in the order added.
    const std::vector<discovery::RowRef>& Added() const { return m_added; }

    HTREEITEM AddRow(const QString& text, HTREEITEM parent, HTREEITEM position,
                     const std::shared_ptr<const discovery::SweepRecord>& sweep,
                     const discovery::RowRef& row) override;
    void SetStatus(const QString& text) override { m_status = text; }
    void ShowAlert(const QString& text) override;
    void RepaintTree() override { ++m_repaints; }
    void SetPollTimer(UINT_PTR id, UINT periodMs) override;
    void KillPollTimer(UINT_PTR id) override;
    void SweepDone(const std::shared_ptr<const discovery::SweepRecord>& sweep,
                   const QString& status) override;
    void ServiceEvent(const discovery::SweepEvent& event) override { events.push_back(event); }

    // What watching told, in order.
    std::vector<discovery::SweepEvent> events;

private:
    QString m_status;
    int m_repaints = 0;
    bool m_done = false;
    QTimer m_timer;
    UINT_PTR m_timerId = 0;
    std::vector<discovery::RowRef> m_added;
};

}  // namespace testing_support
