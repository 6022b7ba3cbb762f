// SPDX-License-Identifier: MIT
// The journal of a watched network in the window: a list the model keeps bounded, and a window
// of its own that shows it (Ctrl+J), copies it as text and clears it.
#pragma once

#include <QAbstractListModel>
#include <QDialog>

#include "discovery/Journal.h"

class QLabel;
class QListView;

namespace journal_window {

// The journal as a list model, a row per event, oldest first.
class JournalModel final : public QAbstractListModel {
public:
    explicit JournalModel(size_t capacity = discovery::Journal::kCapacity,
                          QObject* parent = nullptr);

    void Add(discovery::SweepEvent event);
    void Clear();
    const discovery::Journal& Journal() const { return m_journal; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    discovery::Journal m_journal;
};

// The journal's window: the events, what was dropped, and Copy, Clear and Close.
class JournalWindow final : public QDialog {
public:
    JournalWindow(JournalModel& model, QWidget* parent);

    // The events selected as text, or the whole journal when none is.
    QString CopiedText() const;
    void Copy() const;

private:
    void ShowDropped();

    JournalModel& m_model;
    QListView* m_list;
    QLabel* m_dropped;
};

}  // namespace journal_window
