// SPDX-License-Identifier: MIT
// A tree control's rows as an item model: each row a node with its text, placed among its
// siblings as the tree control places it (TVI_SORT, TVI_FIRST, TVI_LAST or after a given row).
// HTREEITEM is a node of it. A view shows it through Qt's item views; a derived model says more
// of each row (what it stands for, its mark) through its own nodes and roles.
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <memory>
#include <vector>

#include "platform/Win.h"

namespace platform {

// The roles a tree's model answers beside Qt's own.
enum TreeRole : int {
    // What a row is known by among its siblings when the tree is filled anew: by default its
    // text (TreePlace).
    kRowKeyRole = Qt::UserRole + 0x100,
    // What copying a row with everything under it writes after the row's text: by default
    // nothing (TreeCopy).
    kCopiedSuffixRole,
};

struct TreeNode {
    virtual ~TreeNode();
    TreeNode* parent = nullptr;
    int row = 0;  // its place among its parent's children
    QString text;
    std::vector<std::unique_ptr<TreeNode>> children;
};

class TreeItems : public QAbstractItemModel {
public:
    explicit TreeItems(QObject* parent = nullptr);
    ~TreeItems() override;

    // Adds one childless row with `text` under `parent` (TVI_ROOT or null for a top-level row),
    // placed by `insertAfter`: TVI_SORT after the siblings whose text sorts before or equal to
    // its own, TVI_FIRST first, TVI_LAST (or null) last, a child of `parent` right after it.
    HTREEITEM InsertItem(const QString& text, HTREEITEM parent, HTREEITEM insertAfter);
    // Removes a row and every row under it; handles to them are void from then on.
    void DeleteItem(HTREEITEM item);
    // Removes every row.
    void DeleteAllItems();
    // Replaces a row's text; it keeps its place.
    void SetItemText(HTREEITEM item, const QString& text);

    const TreeNode& Root() const { return m_root; }
    QModelIndex IndexOf(const TreeNode* node) const;
    // The node of an index of this model; the root for an invalid one.
    const TreeNode* NodeOf(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    // Places `node` as InsertItem does and returns it.
    TreeNode* Insert(std::unique_ptr<TreeNode> node, HTREEITEM parent, HTREEITEM insertAfter);
    // What a row says for `role`; the base gives its text (also as its key).
    virtual QVariant NodeData(const TreeNode& node, int role) const;
    // Tells the views that `node` reads differently for `roles` (all of them when empty).
    void NodeChanged(const TreeNode* node, const QList<int>& roles = {});
    TreeNode* Node(HTREEITEM item) { return item && item != TVI_ROOT ? item : &m_root; }
    TreeNode& RootNode() { return m_root; }

private:
    TreeNode m_root;
};

}  // namespace platform
