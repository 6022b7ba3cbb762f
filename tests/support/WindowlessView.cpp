// SPDX-License-Identifier: MIT
#include "tests/support/WindowlessView.h"

#include "platform/TreeCtrl.h"

namespace testing_support {

WindowlessView::WindowlessView() : m_root(std::make_unique<QTreeWidgetItem>()) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (onTimer) onTimer(m_timerId);
    });
}

WindowlessView::~WindowlessView() = default;

HTREEITEM WindowlessView::AddRow(const QString& text, HTREEITEM parent, HTREEITEM position,
                                 const discovery::RowRef& row) {
    QTreeWidgetItem* under = (parent == TVI_ROOT || !parent) ? m_root.get() : parent;
    auto* item = new QTreeWidgetItem(QStringList{text});
    platform::PlaceRow(under, item, position);
    m_added.push_back(row);
    return item;
}

void WindowlessView::ShowAlert(const QString& text) {
    if (onAlert) onAlert(text);
}

void WindowlessView::ClearTree() {
    qDeleteAll(m_root->takeChildren());
}

void WindowlessView::SetPollTimer(UINT_PTR id, UINT periodMs) {
    m_timerId = id;
    m_done = false;
    m_timer.start(int(periodMs));
}

void WindowlessView::KillPollTimer(UINT_PTR) {
    m_timer.stop();
}

}  // namespace testing_support
