// SPDX-License-Identifier: MIT
#include "platform/TreeFind.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVarLengthArray>
#include <vector>

#include "platform/TreeCtrl.h"

namespace platform {

namespace {

// Enter goes to a match: the dialog's default button must not see it.
class FindText final : public QLineEdit {
public:
    FindText(TreeFindBar* bar, QWidget* parent) : QLineEdit(parent), m_bar(bar) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
            return QLineEdit::keyPressEvent(event);
        if (event->modifiers() & Qt::ShiftModifier) {
            m_bar->Previous();
        } else {
            m_bar->Next();
        }
        event->accept();
    }

private:
    TreeFindBar* m_bar;
};

QToolButton* AddButton(QWidget* bar, QStyle::StandardPixmap icon, const QString& name,
                       const QString& tip) {
    auto* button = new QToolButton(bar);
    button->setIcon(bar->style()->standardIcon(icon));
    button->setAccessibleName(name);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    // The keys do what the buttons do; tabbing goes from the text to the next control.
    button->setFocusPolicy(Qt::NoFocus);
    bar->layout()->addWidget(button);
    return button;
}

// The tree's row for a model index of its model.
QTreeWidgetItem* RowOf(QTreeWidget* tree, const QModelIndex& index) {
    if (!index.isValid()) return tree->invisibleRootItem();
    QTreeWidgetItem* parent = RowOf(tree, index.parent());
    return parent ? parent->child(index.row()) : nullptr;
}

// Rows under `row` in display order, `row` first.
template <typename Visit>
void EachRow(QTreeWidgetItem* row, const Visit& visit) {
    visit(row);
    for (int i = 0; i < row->childCount(); ++i) EachRow(row->child(i), visit);
}

void SetHidden(QTreeWidgetItem* row, bool hide) {
    if (row->isHidden() != hide) row->setHidden(hide);
}

}  // namespace

// One walk of the filter over rows: counts the matches and finds where to go.
struct TreeFindBar::Pass {
    const QTreeWidgetItem* current = nullptr;
    int matches = 0;
    bool pastCurrent = false;
    QTreeWidgetItem* first = nullptr;
    // The first match at or after the current row.
    QTreeWidgetItem* fromCurrent = nullptr;

    void Visit(QTreeWidgetItem* row, bool match) {
        if (row == current) pastCurrent = true;
        if (!match) return;
        ++matches;
        if (!first) first = row;
        if (pastCurrent && !fromCurrent) fromCurrent = row;
    }
};

TreeFindBar::TreeFindBar(TreeWidget* tree, QWidget* window)
    : QWidget(window), m_tree(tree), m_text(new FindText(this, this)), m_count(new QLabel(this)) {
    setObjectName(QStringLiteral("findBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Find:"), this);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    m_text->setAccessibleName(QStringLiteral("Find"));
    layout->addWidget(m_text, 1);
    m_count->setObjectName(QStringLiteral("findCount"));
    m_count->setTextFormat(Qt::PlainText);
    layout->addWidget(m_count);
    connect(AddButton(this, QStyle::SP_ArrowUp, QStringLiteral("Previous match"),
                      QStringLiteral("Previous match (Shift+F3)")),
            &QToolButton::clicked, this, [this] { Previous(); });
    connect(AddButton(this, QStyle::SP_ArrowDown, QStringLiteral("Next match"),
                      QStringLiteral("Next match (F3)")),
            &QToolButton::clicked, this, [this] { Next(); });
    connect(AddButton(this, QStyle::SP_TitleBarCloseButton, QStringLiteral("Close find bar"),
                      QStringLiteral("Close (Esc)")),
            &QToolButton::clicked, this, [this] { Close(); });
    setFocusProxy(m_text);
    hide();

    connect(m_text, &QLineEdit::textChanged, this, [this] { Refilter(true); });
    const auto onWindow = [this, window](QKeySequence keys, auto action) {
        connect(new QShortcut(keys, window), &QShortcut::activated, this, action);
    };
    onWindow(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { Open(); });
    onWindow(QKeySequence(Qt::Key_F3), [this] { isHidden() ? Open() : Next(); });
    onWindow(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { isHidden() ? Open() : Previous(); });
    // A shortcut of a hidden widget is off: with the bar closed, Escape is the dialog's again.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            [this] { Close(); });

    const QAbstractItemModel* model = tree->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &TreeFindBar::RowsInserted);
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            &TreeFindBar::RowsAboutToBeRemoved);
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { Later(true); });
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_expanded.clear();
        m_matches = 0;
        Later(false);
    });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.isEmpty() || roles.contains(Qt::DisplayRole)) Later(true);
            });
    m_later.setSingleShot(true);
    m_later.setInterval(0);
    connect(&m_later, &QTimer::timeout, this, [this] {
        if (m_refilterLater) Refilter(false);
        UpdateCount();
    });
}

void TreeFindBar::Open() {
    show();
    m_text->setFocus(Qt::ShortcutFocusReason);
    m_text->selectAll();
}

void TreeFindBar::Close() {
    m_text->clear();
    hide();
    m_tree->setFocus(Qt::OtherFocusReason);
    if (QTreeWidgetItem* current = m_tree->currentItem()) m_tree->scrollToItem(current);
}

bool TreeFindBar::Matches(const QTreeWidgetItem* row) const {
    return row->text(0).contains(m_query, Qt::CaseInsensitive);
}

void TreeFindBar::Refilter(bool moveToMatch) {
    m_refilterLater = false;
    m_query = m_text->text();
    m_tree->scheduleDelayedItemsLayout();
    QTreeWidgetItem* root = m_tree->invisibleRootItem();
    if (m_query.isEmpty()) {
        ShowAll(root);
        // What the user found stays in view.
        QSet<QTreeWidgetItem*> keep;
        if (QTreeWidgetItem* current = m_tree->currentItem()) {
            for (QTreeWidgetItem* up = current->parent(); up; up = up->parent()) keep.insert(up);
        }
        for (QTreeWidgetItem* row : std::as_const(m_expanded)) {
            if (!keep.contains(row)) row->setExpanded(false);
        }
        m_expanded.clear();
        m_matches = 0;
    } else {
        Pass pass{m_tree->currentItem()};
        FilterRow(root, false, pass);
        m_matches = pass.matches;
        const bool onMatch = pass.current && Matches(pass.current);
        if (moveToMatch && !onMatch && pass.first)
            GoTo(pass.fromCurrent ? pass.fromCurrent : pass.first);
        else if (moveToMatch && onMatch)
            m_tree->scrollToItem(m_tree->currentItem());
    }
    UpdateCount();
}

// Sets the hidden flags of the rows under `row`; `covered` says a row above it matches. Only the
// highest rows that do not show are flagged: a row under a hidden one is hidden with it, and a
// hidden row costs the view a persistent index, which every later insertion updates.
TreeFindBar::Reach TreeFindBar::FilterRow(QTreeWidgetItem* row, bool covered, Pass& pass) {
    const bool match = Matches(row);
    pass.Visit(row, match);
    const int count = row->childCount();
    QVarLengthArray<bool, 64> shown(count);
    bool below = false;
    for (int i = 0; i < count; ++i) {
        const Reach reach = FilterRow(row->child(i), covered || match, pass);
        shown[i] = reach.shown;
        below = below || reach.match;
    }
    const bool top = row == m_tree->invisibleRootItem();
    const bool rowShown = match || covered || below || top;
    for (int i = 0; i < count; ++i) SetHidden(row->child(i), rowShown && !shown[i]);
    if (!top) {
        if (below && !row->isExpanded()) {
            row->setExpanded(true);
            m_expanded.insert(row);
        } else if (!below && m_expanded.remove(row)) {
            row->setExpanded(false);
        }
    }
    return {rowShown, match || below};
}

void TreeFindBar::ShowAll(QTreeWidgetItem* row) {
    EachRow(row, [](QTreeWidgetItem* each) { SetHidden(each, false); });
}

// `row` shows under `parent`, which did not: nothing under the highest hidden row above it
// showed, so that row and those between it and `row` show now, and their other children hide.
void TreeFindBar::Reveal(QTreeWidgetItem* parent, QTreeWidgetItem* row) {
    std::vector<QTreeWidgetItem*> chain{row};
    for (QTreeWidgetItem* up = parent; up && up != m_tree->invisibleRootItem(); up = up->parent())
        chain.push_back(up);
    size_t top = chain.size() - 1;
    while (top > 0 && !chain[top]->isHidden()) --top;
    for (size_t i = top; i > 0; --i) {
        QTreeWidgetItem* above = chain[i];
        SetHidden(above, false);
        for (int c = 0; c < above->childCount(); ++c) {
            if (above->child(c) != chain[i - 1]) SetHidden(above->child(c), true);
        }
    }
}

void TreeFindBar::ExpandAbove(QTreeWidgetItem* row) {
    for (QTreeWidgetItem* up = row->parent(); up; up = up->parent()) {
        if (up->isExpanded()) continue;
        up->setExpanded(true);
        m_expanded.insert(up);
    }
}

void TreeFindBar::RowsInserted(const QModelIndex& parentIndex, int first, int last) {
    if (m_query.isEmpty()) return;
    QTreeWidgetItem* parent = RowOf(m_tree, parentIndex);
    if (!parent) return;
    m_tree->scheduleDelayedItemsLayout();
    bool covered = false;
    bool parentShown = true;
    for (QTreeWidgetItem* up = parent; up && up != m_tree->invisibleRootItem(); up = up->parent()) {
        covered = covered || Matches(up);
        parentShown = parentShown && !up->isHidden();
    }
    for (int i = first; i <= last && i < parent->childCount(); ++i) {
        QTreeWidgetItem* row = parent->child(i);
        Pass pass;
        const Reach reach = FilterRow(row, covered, pass);
        m_matches += pass.matches;
        if (!reach.shown) {
            SetHidden(row, parentShown);
            continue;
        }
        if (!parentShown) Reveal(parent, row);
        parentShown = true;
        SetHidden(row, false);
        if (reach.match) ExpandAbove(row);
    }
    // Where the selected row stands among the matches takes a walk of the tree: once per batch.
    Later(false);
}

void TreeFindBar::RowsAboutToBeRemoved(const QModelIndex& parentIndex, int first, int last) {
    QTreeWidgetItem* parent = RowOf(m_tree, parentIndex);
    if (!parent) return m_expanded.clear();
    QSet<QTreeWidgetItem*> removed;
    for (int i = first; i <= last && i < parent->childCount(); ++i)
        removed.insert(parent->child(i));
    for (auto it = m_expanded.begin(); it != m_expanded.end();) {
        bool gone = false;
        for (QTreeWidgetItem* up = *it; up && !gone; up = up->parent()) gone = removed.contains(up);
        it = gone ? m_expanded.erase(it) : std::next(it);
    }
}

void TreeFindBar::Later(bool refilter) {
    if (m_query.isEmpty()) return;
    m_refilterLater = m_refilterLater || refilter;
    m_later.start();
}

void TreeFindBar::Step(bool forward) {
    if (m_query.isEmpty()) return;
    const QTreeWidgetItem* current = m_tree->currentItem();
    QTreeWidgetItem *first = nullptr, *last = nullptr, *before = nullptr, *after = nullptr;
    bool past = false;
    EachRow(m_tree->invisibleRootItem(), [&](QTreeWidgetItem* row) {
        if (row == current) {
            past = true;
        } else if (Matches(row)) {
            if (!first) first = row;
            last = row;
            if (!past) before = row;
            if (past && !after) after = row;
        }
    });
    QTreeWidgetItem* target = forward ? (after ? after : first) : (before ? before : last);
    if (!target) return;
    GoTo(target);
    UpdateCount();
}

void TreeFindBar::GoTo(QTreeWidgetItem* row) {
    m_tree->setCurrentItem(row);
    m_tree->scrollToItem(row);
}

void TreeFindBar::UpdateCount() {
    ShowCount();
    // Heard with the text by screen readers.
    m_text->setAccessibleDescription(m_count->text());
}

void TreeFindBar::ShowCount() {
    if (m_query.isEmpty()) return m_count->clear();
    const QString total = QString::number(m_matches);
    const QString noun = m_matches == 1 ? QStringLiteral("match") : QStringLiteral("matches");
    if (m_matches == 0) return m_count->setText(QStringLiteral("No matches"));
    const QTreeWidgetItem* current = m_tree->currentItem();
    int position = 0;
    if (current && Matches(current)) {
        bool seen = false;
        EachRow(m_tree->invisibleRootItem(), [&](QTreeWidgetItem* row) {
            seen = seen || row == current;
            if (!seen && Matches(row)) ++position;
        });
        ++position;
    }
    m_count->setText(position
                         ? QStringLiteral("%1 of %2 %3").arg(QString::number(position), total, noun)
                         : total + u' ' + noun);
}

}  // namespace platform
