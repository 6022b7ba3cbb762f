// SPDX-License-Identifier: MIT
// Where the user is in a tree control, kept while the tree is filled anew: the rows expanded, the
// row selected and the row at the top of the view, each found again by its path of keys (what
// the model says a row is known by, kRowKeyRole; among siblings of one key, its place among
// them) as the same rows come back.
#pragma once

#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QObject;
class QTreeView;

namespace platform {

class TreePlace {
public:
    TreePlace();
    ~TreePlace();
    TreePlace(const TreePlace&) = delete;
    TreePlace& operator=(const TreePlace&) = delete;

    // Remembers where the user is in `tree`, whose rows are about to go. Of a place still coming
    // back from an earlier capture, the rows that have not come back yet are kept, and so are its
    // selection and top row unless the user has moved since.
    void Capture(QTreeView* tree);
    // A row has been added (an index of the model beneath the view's proxies): it is expanded if
    // its match was, and selected or kept at the top of the view when it is, or leads to, the row
    // that was. Rows are added parents first.
    void RowAdded(const QModelIndex& row);
    // No more rows come: the view is put back at its top row once more, and what did not come back
    // is let go. The selection stays on the nearest ancestor of the selected row that came back.
    void Finish();
    // A place is still coming back.
    bool Pending() const { return m_root != nullptr; }

private:
    struct Node;
    class UserWatch;
    // A row among its siblings: its key, and how many siblings before it have the same key.
    using Key = std::pair<QString, int>;

    static QString KeyText(const QModelIndex& row);
    static Key KeyOf(const QModelIndex& row);
    static std::vector<Key> PathOf(QModelIndex row);
    std::unique_ptr<Node> Collect(const QModelIndex& row) const;
    static void MergeUnmatched(const Node& from, Node& into);
    static std::vector<Key> PathOf(const Node* node);
    static bool Leads(const Node* node, const Node* to);
    Node* Ensure(const std::vector<Key>& path);
    void WatchUser(QTreeView* tree);
    void UserMoved();
    QModelIndex Shown(const QModelIndex& row) const;
    void Select(const QModelIndex& row);
    void QueueScroll();
    void ScrollToTop();

    std::unique_ptr<Node> m_root;
    Node* m_selected = nullptr;
    Node* m_top = nullptr;
    // The rows come back so far that match a node, and the node each matches.
    QHash<QPersistentModelIndex, Node*> m_matched;
    // How deep the row selected, and the row kept at the top, are on their paths so far.
    int m_selectedDepth = -1;
    int m_topDepth = -1;
    QPersistentModelIndex m_topRow;
    bool m_selecting = false;
    bool m_following = false;
    bool m_scrollQueued = false;
    // True while this class moves the view itself, so the move is not taken for the user's.
    bool m_applying = false;
    QPointer<QTreeView> m_tree;
    std::unique_ptr<QObject> m_watch;
};

}  // namespace platform
