// SPDX-License-Identifier: MIT
// A find bar for a tree control. Hidden until opened; what is typed filters the tree live to the
// rows whose text contains it, ignoring case, each with the rows above it and, under a matching
// row, the rows under that. It moves from match to match and says how many rows match. Every
// row of the tree is treated alike, whoever added it and whenever: rows added while a filter is
// set obey it. What is typed is taken literally.
#pragma once

#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QModelIndex;
class QTreeWidgetItem;

namespace platform {

class TreeWidget;

class TreeFindBar final : public QWidget {
public:
    // Lives in `window`, the tree's window, which lays it out. Ctrl+F opens it; F3 and Shift+F3
    // go to the next and previous match (opening it if need be); while it is open, Escape closes
    // it, and Enter or Shift+Enter in its text go to the next or previous match.
    TreeFindBar(TreeWidget* tree, QWidget* window);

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
    // Whether a row shows under the filter, and whether it or a row under it matches.
    struct Reach {
        bool shown;
        bool match;
    };
    struct Pass;

    void Refilter(bool moveToMatch);
    Reach FilterRow(QTreeWidgetItem* row, bool covered, Pass& pass);
    void ShowAll(QTreeWidgetItem* row);
    void Reveal(QTreeWidgetItem* parent, QTreeWidgetItem* row);
    void ExpandAbove(QTreeWidgetItem* row);
    void Step(bool forward);
    void GoTo(QTreeWidgetItem* row);
    void UpdateCount();
    void ShowCount();
    bool Matches(const QTreeWidgetItem* row) const;

    void RowsInserted(const QModelIndex& parent, int first, int last);
    void RowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void Later(bool refilter);

    TreeWidget* m_tree;
    QLineEdit* m_text;
    QLabel* m_count;
    QString m_query;
    int m_matches = 0;
    // The rows the bar expanded to show a match.
    QSet<QTreeWidgetItem*> m_expanded;
    // Changes to the tree other than new rows are taken in once the event loop runs again.
    QTimer m_later;
    bool m_refilterLater = false;
};

}  // namespace platform
