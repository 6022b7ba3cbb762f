// SPDX-License-Identifier: MIT
#include "platform/TreePlace.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include "platform/TreeCtrl.h"
#include "platform/TreeItems.h"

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

QString TreePlace::KeyText(const QModelIndex& row) {
    return row.data(kRowKeyRole).toString();
}

TreePlace::Key TreePlace::KeyOf(const QModelIndex& row) {
    const QString key = KeyText(row);
    int same = 0;
    for (int i = row.row() - 1; i >= 0; --i) same += KeyText(row.siblingAtRow(i)) == key;
    return {key, same};
}

std::vector<TreePlace::Key> TreePlace::PathOf(QModelIndex row) {
    std::vector<Key> path;
    for (; row.isValid(); row = row.parent()) path.insert(path.begin(), KeyOf(row));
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

QModelIndex TreePlace::Shown(const QModelIndex& row) const {
    return m_tree ? FromSource(m_tree->model(), row) : QModelIndex();
}

// The expanded rows at and below `row` (of the model beneath the view's proxies), children counted
// in order so that rows of one key get their places; null when none is.
std::unique_ptr<TreePlace::Node> TreePlace::Collect(const QModelIndex& row) const {
    auto node = std::make_unique<Node>();
    node->expanded = row.isValid() && m_tree->isExpanded(Shown(row));
    const QAbstractItemModel* model = SourceModel(m_tree->model());
    QHash<QString, int> seen;
    const int count = model->rowCount(row);
    for (int i = 0; i < count; ++i) {
        const QModelIndex child = model->index(i, 0, row);
        const QString text = KeyText(child);
        const Key key{text, seen[text]++};
        if (!model->hasChildren(child) && !m_tree->isExpanded(Shown(child))) continue;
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

void TreePlace::Capture(QTreeView* tree) {
    if (!tree) return;
    WatchUser(tree);
    std::unique_ptr<Node> earlier = std::move(m_root);
    m_root = Collect({});
    if (!m_root) m_root = std::make_unique<Node>();
    m_root->expanded = false;
    m_root->Link();
    if (earlier) MergeUnmatched(*earlier, *m_root);

    // A selection or top row still on its way back stays the one to bring back.
    std::vector<Key> selected;
    const QItemSelectionModel* selection = tree->selectionModel();
    const QModelIndex selectedRow = selection ? selection->selectedRows().value(0) : QModelIndex();
    if (earlier && m_selecting && m_selected && !m_selected->matched) {
        selected = PathOf(m_selected);
    } else if (selectedRow.isValid()) {
        selected = PathOf(ToSource(selectedRow));
    }
    std::vector<Key> top;
    if (earlier && m_following && m_top) {
        top = PathOf(m_top);
    } else if (tree->verticalScrollBar()->value() > 0) {
        // A view at its very top stays there, showing whatever comes first.
        if (const QModelIndex row = tree->indexAt(QPoint(0, 0)); row.isValid())
            top = PathOf(ToSource(row));
    }
    m_selected = selected.empty() ? nullptr : Ensure(selected);
    m_top = top.empty() ? nullptr : Ensure(top);
    m_selecting = m_selected != nullptr;
    m_following = m_top != nullptr;
    m_matched.clear();
    m_selectedDepth = m_topDepth = -1;
    m_topRow = QPersistentModelIndex();
}

void TreePlace::RowAdded(const QModelIndex& row) {
    if (!m_root || !row.isValid()) return;
    // Rows added above the top row push it down.
    if (m_following && m_topRow.isValid()) QueueScroll();
    Node* parent = row.parent().isValid() ? m_matched.value(row.parent()) : m_root.get();
    if (!parent || parent->children.empty()) return;
    const QString key = KeyText(row);
    const auto first = parent->children.lower_bound({key, 0});
    if (first == parent->children.end() || first->first.first != key) return;
    const auto found = parent->children.find(KeyOf(row));
    if (found == parent->children.end()) return;

    Node* node = found->second.get();
    node->matched = true;
    m_matched.insert(row, node);
    if (node->expanded) {
        m_applying = true;
        m_tree->expand(Shown(row));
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
    if (m_following && m_topRow.isValid()) ScrollToTop();
    m_root.reset();
    m_selected = m_top = nullptr;
    m_matched.clear();
    m_topRow = QPersistentModelIndex();
    m_selecting = m_following = false;
}

void TreePlace::WatchUser(QTreeView* tree) {
    if (m_tree == tree && m_watch) return;
    m_tree = tree;
    m_watch = std::make_unique<UserWatch>(this);
    for (QObject* watched : {static_cast<QObject*>(tree), static_cast<QObject*>(tree->viewport()),
                             static_cast<QObject*>(tree->verticalScrollBar())})
        watched->installEventFilter(m_watch.get());
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, m_watch.get(),
                     [this](const QModelIndex& current) {
                         // Emptying the tree leaves no current row; that is no move of the user's.
                         if (!m_applying && current.isValid()) UserMoved();
                     });
}

void TreePlace::UserMoved() {
    m_selecting = false;
    m_following = false;
}

void TreePlace::Select(const QModelIndex& row) {
    const QModelIndex shown = Shown(row);
    if (!shown.isValid()) return;
    // Selecting would scroll the row into view; the top row decides where the view is.
    const bool autoScroll = m_tree->hasAutoScroll();
    m_tree->setAutoScroll(false);
    m_applying = true;
    m_tree->setCurrentIndex(shown);
    m_applying = false;
    m_tree->setAutoScroll(autoScroll);
}

// Once the rows of this turn of the event loop are in: scrolling lays the tree out, once.
void TreePlace::QueueScroll() {
    if (m_scrollQueued) return;
    m_scrollQueued = true;
    QTimer::singleShot(0, m_watch.get(), [this] {
        m_scrollQueued = false;
        if (m_following && m_topRow.isValid()) ScrollToTop();
    });
}

void TreePlace::ScrollToTop() {
    const QModelIndex shown = Shown(m_topRow);
    if (!m_tree || !shown.isValid()) return;
    m_applying = true;
    m_tree->scrollTo(shown, QAbstractItemView::PositionAtTop);
    m_applying = false;
}

}  // namespace platform
