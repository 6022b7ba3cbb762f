// SPDX-License-Identifier: MIT
#include "platform/TreeFind.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QToolButton>
#include <functional>

#include "platform/TreeCtrl.h"

namespace platform {

namespace {

// Enter goes to a match: the dialog's default button must not see it.
class FindText final : public QLineEdit {
public:
    FindText(TreeFindBar* bar, QWidget* parent) : QLineEdit(parent), m_bar(bar) {}

protected:
    // Return and keypad Enter both step through the matches, backwards with Shift. Accepting the
    // event keeps it from reaching the parent dialog, where a default button would take it. Every
    // other key is edited as usual.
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

// Creates a flat tool button with one of the style's standard icons and appends it to the bar's
// layout, so buttons appear in the order they are added. The bar must already have its layout,
// which the constructor sets before calling this.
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

// The rows of `model` under `parent` in display order, stopping when `visit` says so.
bool EachRow(const QAbstractItemModel* model, const QModelIndex& parent,
             const std::function<bool(const QModelIndex&)>& visit) {
    // Walks depth first, each row before its children, which is the order an expanded tree shows
    // them in. A false from `visit` unwinds the whole recursion at once. Given the model beneath
    // the filter, it also visits rows that are hidden or collapsed.
    const int count = model->rowCount(parent);
    for (int i = 0; i < count; ++i) {
        const QModelIndex row = model->index(i, 0, parent);
        if (!visit(row) || !EachRow(model, row, visit)) return false;
    }
    return true;
}

}  // namespace

// Rows whose text holds the query, the rows above them and the rows under them.
class TreeFindBar::Filter final : public QSortFilterProxyModel {
public:
    // Recursive filtering keeps the rows above a match, and auto-accepting children keeps the rows
    // under it. For a > b > c with query "b", a is kept as b's ancestor and c as b's child.
    explicit Filter(QObject* parent) : QSortFilterProxyModel(parent) {
        setRecursiveFilteringEnabled(true);
        setAutoAcceptChildRows(true);
    }
    void SetQuery(const QString& query) {
        m_query = query;
        invalidateFilter();
    }

protected:
    // Only the display text of column 0 is tested; an empty query accepts every row.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (m_query.isEmpty()) return true;
        return sourceModel()
            ->index(row, 0, parent)
            .data()
            .toString()
            .contains(m_query, Qt::CaseInsensitive);
    }

private:
    QString m_query;
};

TreeFindBar::TreeFindBar(TreeView* tree, QWidget* window)
    : QWidget(window),
      m_tree(tree),
      m_filter(new Filter(this)),
      m_text(new FindText(this, this)),
      m_count(new QLabel(this)) {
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
    // Focusing the bar, as Open does, puts the focus in its text.
    setFocusProxy(m_text);
    hide();

    // Every edit refilters and moves the selection to a match.
    connect(m_text, &QLineEdit::textChanged, this, [this] { Refilter(true); });
    // These shortcuts belong to the window, so they fire wherever the focus is in it.
    const auto onWindow = [this, window](QKeySequence keys, auto action) {
        connect(new QShortcut(keys, window), &QShortcut::activated, this, action);
    };
    onWindow(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { Open(); });
    // While the bar is hidden, F3 only opens it and does not step.
    onWindow(QKeySequence(Qt::Key_F3), [this] { isHidden() ? Open() : Next(); });
    onWindow(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { isHidden() ? Open() : Previous(); });
    // A shortcut of a hidden widget is off: with the bar closed, Escape is the dialog's again.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            [this] { Close(); });

    // The tree's own model must be read before setModel replaces it with the filter.
    m_filter->setSourceModel(tree->model());
    tree->setModel(m_filter);
    // The filter inserts rows both when the model gains rows and when a changed row starts to pass
    // the filter; either may bring a match whose parents must be opened.
    connect(m_filter, &QAbstractItemModel::rowsInserted, this, &TreeFindBar::RowsShown);
    // Removed or edited rows change only the count, which is recomputed once the event loop runs.
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, [this] { Later(); });
    connect(m_filter, &QAbstractItemModel::dataChanged, this, [this] { Later(); });
    // After a reset, the persistent indexes in both sets no longer point at rows, so the sets are
    // emptied.
    connect(m_filter, &QAbstractItemModel::modelReset, this, [this] {
        m_expanded.clear();
        m_usersOpen.clear();
        m_matches = 0;
        Later();
    });
    // What the user opens and closes is theirs, also under a filter.
    connect(tree, &QTreeView::expanded, this, [this](const QModelIndex& shown) {
        // Rows the bar opens itself set m_applying and are ignored here. A row the user opens is
        // no longer the bar's to close, and while filtering it is remembered so that clearing the
        // query leaves it open.
        if (m_applying) return;
        m_expanded.remove(ToSource(shown));
        if (!m_query.isEmpty()) m_usersOpen.insert(ToSource(shown));
    });
    connect(tree, &QTreeView::collapsed, this, [this](const QModelIndex& shown) {
        // A row the user closes is neither reopened nor kept open later.
        if (m_applying) return;
        m_expanded.remove(ToSource(shown));
        m_usersOpen.remove(ToSource(shown));
    });
    // A zero-interval single-shot timer: many Later calls in one batch re-arm it and lead to a
    // single UpdateCount.
    m_later.setSingleShot(true);
    m_later.setInterval(0);
    connect(&m_later, &QTimer::timeout, this, [this] { UpdateCount(); });
}

void TreeFindBar::Open() {
    show();
    m_text->setFocus(Qt::ShortcutFocusReason);
    // With the bar already open, typing replaces the whole query.
    m_text->selectAll();
}

void TreeFindBar::Close() {
    // Clearing the text runs Refilter with an empty query, which shows every row again and closes
    // the rows the bar opened, before the bar hides.
    m_text->clear();
    hide();
    m_tree->setFocus(Qt::OtherFocusReason);
    // The rows that came back may have pushed the current row out of view.
    if (m_tree->currentIndex().isValid()) m_tree->scrollTo(m_tree->currentIndex());
}

bool TreeFindBar::Matches(const QModelIndex& index) const {
    // Works on indexes of the filter as well as of the model beneath it, since the filter passes
    // the text through.
    return index.data().toString().contains(m_query, Qt::CaseInsensitive);
}

QModelIndex TreeFindBar::CurrentSource() const {
    return ToSource(m_tree->currentIndex());
}

QModelIndex TreeFindBar::Shown(const QModelIndex& source) const {
    return FromSource(m_tree->model(), source);
}

void TreeFindBar::Expand(const QModelIndex& shown) {
    // An invalid index (a row the filter hides) and an open row are left alone; m_applying keeps
    // the expanded handler from treating this as the user's doing.
    if (!shown.isValid() || m_tree->isExpanded(shown)) return;
    m_applying = true;
    m_tree->expand(shown);
    m_applying = false;
}

void TreeFindBar::Refilter(bool moveToMatch) {
    const QString query = m_text->text();
    if (query == m_query) return;
    // Taken before filtering, because the view's current index is lost when the filter drops that
    // row.
    const QPersistentModelIndex current = CurrentSource();
    // Going from no query to one, the rows the user has open are recorded while every row is still
    // shown.
    if (m_query.isEmpty()) {
        // The rows the user has open, which a filter hiding them would close.
        m_usersOpen.clear();
        EachRow(m_filter->sourceModel(), {}, [this](const QModelIndex& row) {
            if (m_tree->isExpanded(Shown(row))) m_usersOpen.insert(row);
            return true;
        });
    }
    m_query = query;
    // Defers layout so the many expands and collapses below are laid out only once.
    m_tree->scheduleDelayedItemsLayout();
    m_filter->SetQuery(query);
    // Rows the filter shows again come back closed; reopen those the user had open. For rows still
    // hidden, Shown is invalid and Expand does nothing.
    for (const QPersistentModelIndex& open : std::as_const(m_usersOpen)) Expand(Shown(open));
    if (m_query.isEmpty()) {
        // What the user found stays in view.
        QSet<QPersistentModelIndex> keep;
        // The ancestors of the current row: for a > b > c with c current, keep is {b, a}.
        for (QModelIndex up = current.parent(); up.isValid(); up = up.parent()) keep.insert(up);
        m_applying = true;
        for (const QPersistentModelIndex& row : std::as_const(m_expanded)) {
            if (!keep.contains(row) && !m_usersOpen.contains(row)) m_tree->collapse(Shown(row));
        }
        m_applying = false;
        m_expanded.clear();
        m_usersOpen.clear();
        // The current row may have been dropped while it was filtered out.
        if (current.isValid()) m_tree->setCurrentIndex(Shown(current));
        // With an empty query, ShowCount clears the label.
        return ShowCount(0, 0);
    }
    ExpandToMatches({});
    // Where to go: the first match from the selected row on, round the end; and where that is
    // among the matches, in the same walk.
    int matches = 0;
    int onCurrent = 0;
    int fromCurrent = 0;
    QModelIndex fromCurrentRow;
    QModelIndex firstRow;
    // With no current row, the walk starts out past it, so the first match is where to go.
    bool pastCurrent = !current.isValid();
    // With matches M1, M2, M3 and a non-matching current row between M1 and M2: onCurrent stays 0
    // and fromCurrent is 2. With M3 current, onCurrent and fromCurrent are both 3.
    EachRow(m_filter->sourceModel(), {}, [&](const QModelIndex& row) {
        const bool isCurrent = row == current;
        pastCurrent = pastCurrent || isCurrent;
        if (!Matches(row)) return true;
        ++matches;
        if (!firstRow.isValid()) firstRow = row;
        if (isCurrent) onCurrent = matches;
        if (pastCurrent && !fromCurrent) {
            fromCurrent = matches;
            fromCurrentRow = row;
        }
        return true;
    });
    int position = onCurrent;
    // The selection moves only when the current row is not itself a match. Past the last match it
    // wraps round to the first, at position 1.
    if (moveToMatch && !onCurrent && matches) {
        GoTo(fromCurrent ? fromCurrentRow : firstRow);
        position = fromCurrent ? fromCurrent : 1;
    } else if (current.isValid() && Shown(current).isValid()) {
        m_tree->setCurrentIndex(Shown(current));
        if (moveToMatch) m_tree->scrollTo(Shown(current));
    }
    ShowCount(matches, position);
}

// Visits children first, so a row knows whether anything below it matches. Only rows the filter
// shows are walked. A matching row with no match below it stays closed.
bool TreeFindBar::ExpandToMatches(const QModelIndex& shown) {
    bool below = false;
    const int count = m_filter->rowCount(shown);
    for (int i = 0; i < count; ++i) {
        const QModelIndex child = m_filter->index(i, 0, shown);
        const bool childLeads = ExpandToMatches(child);
        below = below || childLeads || Matches(child);
    }
    if (shown.isValid()) {
        const QPersistentModelIndex source = ToSource(shown);
        // A row that is already open, such as one the user opened, is not added to m_expanded, so
        // the bar never closes it.
        if (below && !m_tree->isExpanded(shown)) {
            Expand(shown);
            m_expanded.insert(source);
        } else if (!below && m_expanded.remove(source)) {
            m_applying = true;
            m_tree->collapse(shown);
            m_applying = false;
        }
    }
    return below;
}

void TreeFindBar::RowsShown(const QModelIndex& parent, int first, int last) {
    // Without a query the new rows are not filtered and nothing needs opening.
    if (m_query.isEmpty()) return;
    m_tree->scheduleDelayedItemsLayout();
    bool match = false;
    for (int i = first; i <= last; ++i) {
        const QModelIndex row = m_filter->index(i, 0, parent);
        // A newly shown row may bring rows under it; matches among them open too.
        const bool below = ExpandToMatches(row);
        match = match || below || Matches(row);
    }
    // The rows above a new match open to show it.
    for (QModelIndex up = parent; match && up.isValid(); up = up.parent()) {
        if (m_tree->isExpanded(up)) continue;
        Expand(up);
        m_expanded.insert(ToSource(up));
    }
    Later();
}

void TreeFindBar::Later() {
    // Without a query the label stays empty and there is nothing to count.
    if (!m_query.isEmpty()) m_later.start();
}

void TreeFindBar::Step(bool forward) {
    if (m_query.isEmpty()) return;
    // One walk finds the first and last matches, the last before the current row and the first
    // after it, each with its position. For matches M1, M2, M3 with M2 current, forward gives M3
    // ("3 of 3"). With M3 current, forward wraps to M1.
    const QModelIndex current = CurrentSource();
    struct Found {
        QModelIndex row;
        int position = 0;
    } first, last, before, after;
    int matches = 0;
    bool past = false;
    EachRow(m_filter->sourceModel(), {}, [&](const QModelIndex& row) {
        const bool isCurrent = row == current;
        if (!Matches(row)) {
            // A current row that does not match still marks where before ends and after begins.
            past = past || isCurrent;
            return true;
        }
        ++matches;
        const Found found{row, matches};
        if (!first.row.isValid()) first = found;
        last = found;
        if (isCurrent) {
            past = true;
        } else if (!past) {
            before = found;
        } else if (!after.row.isValid()) {
            after = found;
        }
        return true;
    });
    const Found& target =
        forward ? (after.row.isValid() ? after : first) : (before.row.isValid() ? before : last);
    // With no matches at all, nothing moves.
    if (!target.row.isValid()) return;
    GoTo(target.row);
    ShowCount(matches, target.position);
}

void TreeFindBar::GoTo(const QModelIndex& source) {
    const QModelIndex shown = Shown(source);
    m_tree->setCurrentIndex(shown);
    m_tree->scrollTo(shown);
}

void TreeFindBar::UpdateCount() {
    // Walks every row; position stays 0 when the current row is not a match.
    if (m_query.isEmpty()) return ShowCount(0, 0);
    const QModelIndex current = CurrentSource();
    int matches = 0;
    int position = 0;
    EachRow(m_filter->sourceModel(), {}, [&](const QModelIndex& row) {
        if (!Matches(row)) return true;
        ++matches;
        if (row == current) position = matches;
        return true;
    });
    ShowCount(matches, position);
}

void TreeFindBar::ShowCount(int matches, int position) {
    // The count is fresh, so a pending recount is dropped.
    m_later.stop();
    m_matches = matches;
    if (m_query.isEmpty()) {
        m_count->clear();
    } else if (matches == 0) {
        m_count->setText(QStringLiteral("No matches"));
    } else {
        // 3 matches at position 2 read "2 of 3 matches"; at position 0, "3 matches"; a single
        // match, "1 of 1 match".
        const QString total = QString::number(matches);
        const QString noun = matches == 1 ? QStringLiteral("match") : QStringLiteral("matches");
        m_count->setText(
            position ? QStringLiteral("%1 of %2 %3").arg(QString::number(position), total, noun)
                     : total + u' ' + noun);
    }
    // Heard with the text by screen readers.
    m_text->setAccessibleDescription(m_count->text());
}

}  // namespace platform
