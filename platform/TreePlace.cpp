// SPDX-License-Identifier: MIT
#include "platform/TreePlace.h"

#include <QEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

namespace platform {

struct TreePlace::Node {
    Node* parent = nullptr;
    int depth = -1;  // the root's; its children are at 0
    bool expanded = false;
    // A row of the new tree has come back as this one.
    bool matched = false;
    std::map<Key, std::unique_ptr<Node>> children;

    Node* Child(const Key& key) {
        std::unique_ptr<Node>& child = children[key];
        if (!child) {
            child = std::make_unique<Node>();
            child->parent = this;
            child->depth = depth + 1;
        }
        return child.get();
    }
    // Gives the nodes below, built without their parents, their parents and depths.
    void Link() {
        for (auto& [key, child] : children) {
            child->parent = this;
            child->depth = depth + 1;
            child->Link();
        }
    }
};

// Tells the place when the user moves in the tree: from then on the view is theirs.
class TreePlace::UserWatch final : public QObject {
public:
    explicit UserWatch(TreePlace* place) : m_place(place) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Wheel:
            case QEvent::MouseButtonPress:
                m_place->UserMoved();
                break;
            case QEvent::KeyPress:
                if (Moves(*static_cast<QKeyEvent*>(event))) m_place->UserMoved();
                break;
            default:
                break;
        }
        return false;
    }

private:
    // Keys that move through the tree: arrows and pages, or typing to find a row.
    static bool Moves(const QKeyEvent& key) {
        switch (key.key()) {
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_Home:
            case Qt::Key_End:
                return true;
            default:
                return !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
                       !key.text().isEmpty() && key.text().at(0).isPrint();
        }
    }

    TreePlace* m_place;
};

TreePlace::TreePlace() = default;
TreePlace::~TreePlace() = default;

TreePlace::Key TreePlace::KeyOf(const QTreeWidgetItem* row) {
    const QTreeWidgetItem* parent =
        row->parent() ? row->parent() : row->treeWidget()->invisibleRootItem();
    const QString text = row->text(0);
    int same = 0;
    for (int i = parent->indexOfChild(const_cast<QTreeWidgetItem*>(row)) - 1; i >= 0; --i)
        same += parent->child(i)->text(0) == text;
    return {text, same};
}

std::vector<TreePlace::Key> TreePlace::PathOf(const QTreeWidgetItem* row) {
    std::vector<Key> path;
    for (; row; row = row->parent()) path.insert(path.begin(), KeyOf(row));
    return path;
}

std::vector<TreePlace::Key> TreePlace::PathOf(const Node* node) {
    std::vector<Key> path;
    for (; node && node->parent; node = node->parent) {
        for (const auto& [key, child] : node->parent->children) {
            if (child.get() == node) path.insert(path.begin(), key);
        }
    }
    return path;
}

// The expanded rows at and below `row`, children counted in order so that rows of the same text
// get their keys; null when none is.
std::unique_ptr<TreePlace::Node> TreePlace::Collect(const QTreeWidgetItem* row) {
    auto node = std::make_unique<Node>();
    node->expanded = row->isExpanded();
    QHash<QString, int> seen;
    for (int i = 0; i < row->childCount(); ++i) {
        const QTreeWidgetItem* child = row->child(i);
        const Key key{child->text(0), seen[child->text(0)]++};
        if (child->childCount() == 0 && !child->isExpanded()) continue;
        if (auto kept = Collect(child)) node->children[key] = std::move(kept);
    }
    if (!node->expanded && node->children.empty()) return nullptr;
    return node;
}

// What an earlier place still waits for goes into the new one; the rows that came back are
// described by the tree itself.
void TreePlace::MergeUnmatched(const Node& from, Node& into) {
    for (const auto& [key, child] : from.children) {
        Node* target = into.Child(key);
        if (!child->matched) target->expanded = target->expanded || child->expanded;
        MergeUnmatched(*child, *target);
    }
}

bool TreePlace::Leads(const Node* node, const Node* to) {
    for (; to; to = to->parent) {
        if (to == node) return true;
    }
    return false;
}

TreePlace::Node* TreePlace::Ensure(const std::vector<Key>& path) {
    Node* node = m_root.get();
    for (const Key& key : path) node = node->Child(key);
    return node;
}

void TreePlace::Capture(QTreeWidget* tree) {
    if (!tree) return;
    WatchUser(tree);
    std::unique_ptr<Node> earlier = std::move(m_root);
    m_root = Collect(tree->invisibleRootItem());
    if (!m_root) m_root = std::make_unique<Node>();
    m_root->expanded = false;
    m_root->Link();
    if (earlier) MergeUnmatched(*earlier, *m_root);

    // A selection or top row still on its way back stays the one to bring back.
    std::vector<Key> selected;
    if (earlier && m_selecting && m_selected && !m_selected->matched) {
        selected = PathOf(m_selected);
    } else if (const QTreeWidgetItem* row = tree->selectedItems().value(0)) {
        selected = PathOf(row);
    }
    std::vector<Key> top;
    if (earlier && m_following && m_top) {
        top = PathOf(m_top);
    } else if (tree->verticalScrollBar()->value() > 0) {
        // A view at its very top stays there, showing whatever comes first.
        if (const QTreeWidgetItem* row = tree->itemAt(0, 0)) top = PathOf(row);
    }
    m_selected = selected.empty() ? nullptr : Ensure(selected);
    m_top = top.empty() ? nullptr : Ensure(top);
    m_selecting = m_selected != nullptr;
    m_following = m_top != nullptr;
    m_matched.clear();
    m_selectedDepth = m_topDepth = -1;
    m_topRow = nullptr;
}

void TreePlace::RowAdded(QTreeWidgetItem* row) {
    if (!m_root || !row) return;
    // Rows added above the top row push it down.
    if (m_following && m_topRow) QueueScroll();
    Node* parent = row->parent() ? m_matched.value(row->parent()) : m_root.get();
    if (!parent || parent->children.empty()) return;
    const QString text = row->text(0);
    const auto first = parent->children.lower_bound({text, 0});
    if (first == parent->children.end() || first->first.first != text) return;
    const auto found = parent->children.find(KeyOf(row));
    if (found == parent->children.end()) return;

    Node* node = found->second.get();
    node->matched = true;
    m_matched.insert(row, node);
    if (node->expanded) {
        m_applying = true;
        row->setExpanded(true);
        m_applying = false;
    }
    if (m_selecting && node->depth > m_selectedDepth && Leads(node, m_selected)) {
        m_selectedDepth = node->depth;
        Select(row);
    }
    if (m_following && node->depth > m_topDepth && Leads(node, m_top)) {
        m_topDepth = node->depth;
        m_topRow = row;
        QueueScroll();
    }
}

void TreePlace::Finish() {
    if (m_following && m_topRow) ScrollToTop();
    m_root.reset();
    m_selected = m_top = nullptr;
    m_matched.clear();
    m_topRow = nullptr;
    m_selecting = m_following = false;
}

void TreePlace::WatchUser(QTreeWidget* tree) {
    if (m_tree == tree) return;
    m_tree = tree;
    m_watch = std::make_unique<UserWatch>(this);
    for (QObject* watched : {static_cast<QObject*>(tree), static_cast<QObject*>(tree->viewport()),
                             static_cast<QObject*>(tree->verticalScrollBar())})
        watched->installEventFilter(m_watch.get());
    QObject::connect(tree, &QTreeWidget::currentItemChanged, m_watch.get(),
                     [this](QTreeWidgetItem* current) {
                         // Emptying the tree leaves no current row; that is no move of the user's.
                         if (!m_applying && current) UserMoved();
                     });
}

void TreePlace::UserMoved() {
    m_selecting = false;
    m_following = false;
}

void TreePlace::Select(QTreeWidgetItem* row) {
    QTreeWidget* tree = row->treeWidget();
    // Selecting would scroll the row into view; the top row decides where the view is.
    const bool autoScroll = tree->hasAutoScroll();
    tree->setAutoScroll(false);
    m_applying = true;
    tree->setCurrentItem(row);
    m_applying = false;
    tree->setAutoScroll(autoScroll);
}

// Once the rows of this turn of the event loop are in: scrolling lays the tree out, once.
void TreePlace::QueueScroll() {
    if (m_scrollQueued) return;
    m_scrollQueued = true;
    QTimer::singleShot(0, m_watch.get(), [this] {
        m_scrollQueued = false;
        if (m_following && m_topRow) ScrollToTop();
    });
}

void TreePlace::ScrollToTop() {
    QTreeWidget* tree = m_topRow->treeWidget();
    if (!tree) return;
    m_applying = true;
    tree->scrollToItem(m_topRow, QAbstractItemView::PositionAtTop);
    m_applying = false;
}

}  // namespace platform
