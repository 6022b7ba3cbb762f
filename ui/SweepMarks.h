// SPDX-License-Identifier: MIT
// The marks of a sweep compared with an earlier one, as the window shows them: rows that are new
// or changed (by the one comparison rule, discovery::SweepComparer), the rows of services that
// are gone, built from the earlier record, and the line that sums it up. A mark shows as an icon
// and a font, and is told in words to assistive technology and in copied text.
#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "discovery/SweepComparison.h"
#include "discovery/SweepRecord.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace sweep_marks {

enum class Mark { None, New, Changed, Gone };

// The role under which a row keeps its own mark, as an int of Mark.
constexpr int kMarkRole = Qt::UserRole + 0x24;

// The mark a row carries itself: none for the rows under a new or gone service, which its own
// row marks.
Mark MarkOf(const QTreeWidgetItem* row);
// What Copy with details writes after a marked row's text: a tab (which a row's text, copied on
// one line, never holds) and the mark in brackets, "\t[new]"; nothing for an unmarked row.
QString CopiedMark(const QTreeWidgetItem* row);

class SweepMarks {
public:
    SweepMarks();
    ~SweepMarks();
    SweepMarks(const SweepMarks&) = delete;
    SweepMarks& operator=(const SweepMarks&) = delete;

    // From now on rows are compared with `earlier`, which `since` names in the summary; with
    // none, nothing is. Rows already shown keep their marks until marked again (MarkRow), and gone
    // rows stay until RemoveGoneRows.
    void CompareWith(std::shared_ptr<const discovery::SweepRecord> earlier, QString since);
    bool Comparing() const { return m_comparer.has_value(); }
    const discovery::SweepRecord* Earlier() const { return m_earlier.get(); }

    // Marks the row that shows `row` of `now` as the comparison finds it, or clears its mark.
    void MarkRow(QTreeWidgetItem* item, const discovery::SweepRecord& now,
                 const discovery::RowRef& row);
    // A row of `now` has been added: it is marked, and so is the row above it when its arrival
    // can change that row (an instance's for its type, an answer's for its instance).
    void RowAdded(QTreeWidgetItem* item, const discovery::SweepRecord& now,
                  const discovery::RowRef& row);
    // A request has ended: its row's service may differ now that all of its addresses are in.
    void RowEnded(QTreeWidgetItem* item, const discovery::SweepRecord& now,
                  const discovery::RowRef& row);

    // Once `now` is done: adds a row for every service of the earlier sweep that is gone, under
    // the row of its type (a gone row of its own when the whole type went), with its details as
    // the earlier sweep had them, and returns the summary line.
    QString AddGoneRows(QTreeWidget* tree, const discovery::SweepRecord& now);
    // What a gone row stands for in the earlier record; null for any other row.
    const discovery::RowRef* GoneRowOf(const QTreeWidgetItem* item) const;
    // Deletes the gone rows from the tree.
    void RemoveGoneRows();
    // The tree is being emptied: forgets every row.
    void ForgetRows();

private:
    void Show(QTreeWidgetItem* item, Mark mark, bool ownMark);
    QTreeWidgetItem* AddGoneRow(QTreeWidgetItem* parent, const discovery::RowRef& row, bool sorted);

    std::shared_ptr<const discovery::SweepRecord> m_earlier;
    std::optional<discovery::SweepComparer> m_comparer;
    QString m_since;
    // The rows showing the types of the sweep, by type name as sent.
    QHash<QByteArray, QTreeWidgetItem*> m_typeRows;
    QHash<QTreeWidgetItem*, discovery::RowRef> m_goneRows;
};

}  // namespace sweep_marks
