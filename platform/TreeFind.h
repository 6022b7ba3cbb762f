// SPDX-License-Identifier: MIT
// A find bar for a tree control. Hidden until opened; what is typed filters the tree live to the
// rows whose text contains it, ignoring case, each with the rows above it and, under a matching
// row, the rows under that: a filter proxy (QSortFilterProxyModel) the bar puts between the tree
// and its model. It moves from match to match and says how many rows match. Every row of the
// model is treated alike, whoever added it and whenever: rows added while a filter is set obey
// it. What is typed is taken literally.
#pragma once

#include <QPersistentModelIndex>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QModelIndex;
class QSortFilterProxyModel;

namespace platform {

class TreeView;

class TreeFindBar final : public QWidget {
public:
    // Lives in `window`, the tree's window, which lays it out; its filter goes between `tree` and
    // the model the tree shows. Ctrl+F opens it; F3 and Shift+F3 go to the next and previous
    // match (opening it if need be); while it is open, Escape closes it, and Enter or Shift+Enter
    // in its text go to the next or previous match.
    TreeFindBar(TreeView* tree, QWidget* window);

    // Shows the bar with the focus in its text, all of it selected.
    void Open();
    // Hides the bar, shows every row again and gives the focus to the tree. The rows the bar
    // expanded to show matches close again, but for those above the selected row.
    void Close();
    // Selects the next or the previous matching row in display order, round the ends.
    void Next() { Step(true); }
    void Previous() { Step(false); }

    QLineEdit* Text() const { return m_text; }
    // How many rows match what is typed.
    int Matches() const { return m_matches; }

private:
    class Filter;

    void Refilter(bool moveToMatch);
    // Opens the rows at and below `shown` (an index of the filter) above a match, and closes
    // those the bar opened that lead to none any more. Returns whether a match lies below it.
    bool ExpandToMatches(const QModelIndex& shown);
    void Step(bool forward);
    void GoTo(const QModelIndex& source);
    // Counts the matches and finds the selected row among them.
    void UpdateCount();
    void ShowCount(int matches, int position);
    bool Matches(const QModelIndex& index) const;
    // The current row as the model beneath the filter has it.
    QModelIndex CurrentSource() const;
    QModelIndex Shown(const QModelIndex& source) const;
    void Expand(const QModelIndex& shown);

    void RowsShown(const QModelIndex& parent, int first, int last);
    void Later();

    TreeView* m_tree;
    Filter* m_filter;
    QLineEdit* m_text;
    QLabel* m_count;
    QString m_query;
    int m_matches = 0;
    // The rows the bar expanded to show a match, and those the user had open, which a filter
    // that hides them would forget: both as the model beneath the filter has them.
    QSet<QPersistentModelIndex> m_expanded;
    QSet<QPersistentModelIndex> m_usersOpen;
    // True while the bar expands or collapses rows itself.
    bool m_applying = false;
    // The count and the position among the matches take a walk of the tree: after a batch of new
    // rows, once the event loop runs again.
    QTimer m_later;
};

}  // namespace platform
