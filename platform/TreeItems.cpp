// SPDX-License-Identifier: MIT
#include "platform/TreeItems.h"

#include "platform/RowOrder.h"

namespace platform {

TreeNode::~TreeNode() = default;

TreeItems::TreeItems(QObject* parent) : QAbstractItemModel(parent) {}

TreeItems::~TreeItems() = default;

// Builds a plain node; Insert decides where it goes.
HTREEITEM TreeItems::InsertItem(const QString& text, HTREEITEM parent, HTREEITEM insertAfter) {
    auto node = std::make_unique<TreeNode>();
    node->text = text;
    return Insert(std::move(node), parent, insertAfter);
}

TreeNode* TreeItems::Insert(std::unique_ptr<TreeNode> node, HTREEITEM parent,
                            HTREEITEM insertAfter) {
    // Siblings at rows 0, 1 and 2 with insertAfter at row 1 give place 2, and the old row 2
    // becomes 3. An insertAfter that is not a child of `parent` falls through to the end.
    TreeNode* under = Node(parent);
    auto& siblings = under->children;
    size_t place = siblings.size();
    if (insertAfter == TVI_SORT) {
        place = SortedPlace(
            siblings.size(), [&](size_t i) -> const QString& { return siblings[i]->text; },
            node->text);
    } else if (insertAfter == TVI_FIRST) {
        place = 0;
    } else if (insertAfter && insertAfter != TVI_LAST && insertAfter->parent == under) {
        place = size_t(insertAfter->row) + 1;
    }
    // Qt needs beginInsertRows before the children change. IndexOf gives an invalid parent for the
    // root.
    beginInsertRows(IndexOf(under), int(place), int(place));
    node->parent = under;
    TreeNode* added = node.get();
    siblings.insert(siblings.begin() + std::ptrdiff_t(place), std::move(node));
    // Each node caches its row for IndexOf, so every row from `place` on is renumbered.
    for (size_t i = place; i < siblings.size(); ++i) siblings[i]->row = int(i);
    endInsertRows();
    return added;
}

void TreeItems::DeleteItem(HTREEITEM item) {
    if (!item || item == TVI_ROOT || !item->parent) return;
    TreeNode* under = item->parent;
    const int place = item->row;
    // Erasing the unique_ptr destroys the node and its whole subtree; the siblings after it move
    // up one row.
    beginRemoveRows(IndexOf(under), place, place);
    auto& siblings = under->children;
    siblings.erase(siblings.begin() + place);
    for (size_t i = size_t(place); i < siblings.size(); ++i) siblings[i]->row = int(i);
    endRemoveRows();
}

void TreeItems::DeleteAllItems() {
    // An empty tree is left alone and emits no reset.
    if (m_root.children.empty()) return;
    beginResetModel();
    m_root.children.clear();
    endResetModel();
}

void TreeItems::SetItemText(HTREEITEM item, const QString& text) {
    // Unchanged text emits nothing.
    if (!item || item == TVI_ROOT || item->text == text) return;
    item->text = text;
    NodeChanged(item, {Qt::DisplayRole, kRowKeyRole});
}

QModelIndex TreeItems::IndexOf(const TreeNode* node) const {
    if (!node || node == &m_root) return {};
    // The cached row must be kept current: Insert and DeleteItem renumber it.
    return createIndex(node->row, 0, const_cast<TreeNode*>(node));
}

const TreeNode* TreeItems::NodeOf(const QModelIndex& index) const {
    // An index of any other model, a proxy's included, resolves to the root.
    if (!index.isValid() || index.model() != this) return &m_root;
    return static_cast<const TreeNode*>(index.internalPointer());
}

QModelIndex TreeItems::index(int row, int column, const QModelIndex& parent) const {
    const TreeNode* under = NodeOf(parent);
    // Only column 0 exists; out-of-range rows give an invalid index.
    if (column != 0 || row < 0 || size_t(row) >= under->children.size()) return {};
    return createIndex(row, 0, under->children[size_t(row)].get());
}

QModelIndex TreeItems::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    return IndexOf(NodeOf(child)->parent);
}

int TreeItems::rowCount(const QModelIndex& parent) const {
    // Only column 0 has children.
    if (parent.column() > 0) return 0;
    return int(NodeOf(parent)->children.size());
}

int TreeItems::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant TreeItems::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    return NodeData(*NodeOf(index), role);
}

Qt::ItemFlags TreeItems::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant TreeItems::NodeData(const TreeNode& node, int role) const {
    if (role == Qt::DisplayRole || role == kRowKeyRole) return node.text;
    return {};
}

void TreeItems::NodeChanged(const TreeNode* node, const QList<int>& roles) {
    const QModelIndex index = IndexOf(node);
    // The root has no index, so changes to it are not signalled.
    if (index.isValid()) Q_EMIT dataChanged(index, index, roles);
}

}  // namespace platform
