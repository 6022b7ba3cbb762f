// SPDX-License-Identifier: MIT
#include "tests/support/WindowlessView.h"

namespace testing_support {

// Records what the engine does to its view: each added row is logged before the model view adds
// it, alerts and timer ticks go to the test's callbacks, and the poll timer is a real QTimer whose
// timeout passes the id last given to SetPollTimer. Done is cleared by every SetPollTimer and set
// by SweepDone, so it reports only on the latest sweep.
WindowlessView::WindowlessView() {
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (onTimer) onTimer(m_timerId);
    });
}

WindowlessView::~WindowlessView() = default;

HTREEITEM WindowlessView::AddRow(const QString& text, HTREEITEM parent, HTREEITEM position,
                                 const std::shared_ptr<const discovery::SweepRecord>& sweep,
                                 const discovery::RowRef& row) {
    m_added.push_back(row);
    return ModelView::AddRow(text, parent, position, sweep, row);
}

void WindowlessView::ShowAlert(const QString& text) {
    if (onAlert) onAlert(text);
}

void WindowlessView::SetPollTimer(UINT_PTR id, UINT periodMs) {
    m_timerId = id;
    m_done = false;
    m_timer.start(int(periodMs));
}

void WindowlessView::KillPollTimer(UINT_PTR) {
    m_timer.stop();
}

void WindowlessView::SweepDone(const std::shared_ptr<const discovery::SweepRecord>& sweep,
                               const QString& status) {
    ModelView::SweepDone(sweep, status);
    m_done = true;
}

}  // namespace testing_support
