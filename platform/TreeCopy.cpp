// SPDX-License-Identifier: MIT
#include "platform/TreeCopy.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeView>

#include "platform/TreeCtrl.h"
#include "platform/TreeItems.h"

namespace platform {

namespace {

// The filter is parented to the tree, so it is deleted along with the tree.
class RowCopyFilter final : public QObject {
public:
    explicit RowCopyFilter(QTreeView* tree) : QObject(tree), m_tree(tree) {}

protected:
    // Every copy key press on the tree is consumed, even when nothing gets copied, so the view's
    // own Copy handling never runs. All other events pass through.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_tree || event->type() != QEvent::KeyPress) return false;
        if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) return false;
        // QAbstractItemView's own Copy handling (Qt 6) copies the current row even when nothing
        // is selected.
        if (const QModelIndex row = SelectedRow(m_tree); row.isValid())
            CopyText(row.data().toString());
        return true;
    }

private:
    // Not owned; the filter is the tree's child.
    QTreeView* m_tree;
};

// A depth-first walk over column 0: each row is followed by all its descendants before the next
// sibling. For example, A with child B at depth 0 gives "A\n  B\n". Plain mode keeps texts as they
// are, so a multi-line text spans several lines. A null model gives an empty string.
QString Rows(const QAbstractItemModel* model, const QModelIndex& parent, int depth, bool detailed) {
    QString out;
    if (!model) return out;
    const int count = model->rowCount(parent);
    for (int i = 0; i < count; ++i) {
        const QModelIndex child = model->index(i, 0, parent);
        const QString text = child.data().toString();
        out += QString(depth * 2, u' ') +
               (detailed ? OnOneLine(text) + child.data(kCopiedSuffixRole).toString() : text) +
               u'\n';
        out += Rows(model, child, depth + 1, detailed);
    }
    return out;
}

}  // namespace

// When no clipboard is available, nothing happens.
void CopyText(const QString& text) {
    // Plain text only: a row's text is network data and must never be offered as markup.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

QString RowsAsText(const QAbstractItemModel* model, const QModelIndex& parent, int depth) {
    return Rows(model, parent, depth, false);
}

// The index is mapped down through every proxy first, so rows a filter hides are included and the
// suffix role is read from the source model. Children start at depth 1, indented two spaces
// beneath the row.
QString RowWithDetails(const QModelIndex& row) {
    const QModelIndex source = ToSource(row);
    if (!source.isValid()) return {};
    return OnOneLine(source.data().toString()) + source.data(kCopiedSuffixRole).toString() + u'\n' +
           Rows(source.model(), source, 1, true);
}

void EnableRowCopy(QTreeView* tree) {
    tree->installEventFilter(new RowCopyFilter(tree));
}

QModelIndex SelectedRow(const QTreeView* tree) {
    const QItemSelectionModel* selection = tree->selectionModel();
    return selection ? selection->selectedRows().value(0) : QModelIndex();
}

// indexAt expects viewport coordinates, so positions outside the viewport, such as over the header
// or the scroll bars, give an invalid index.
QModelIndex RowAt(const QTreeView* tree, const QPoint& globalPos) {
    const QWidget* viewport = tree->viewport();
    const QPoint pos = viewport->mapFromGlobal(globalPos);
    return viewport->rect().contains(pos) ? tree->indexAt(pos) : QModelIndex();
}

QPoint RowMenuAnchor(QTreeView* tree, const QModelIndex& row) {
    // Scrolling has to come first so that visualRect describes where the row now shows.
    tree->scrollTo(row);
    // A long row reaches past the view; anchor on the part that shows.
    const QRect shown = tree->visualRect(row).intersected(tree->viewport()->rect());
    return tree->viewport()->mapToGlobal(shown.center());
}

void AddCopyItems(QMenu& menu, const QModelIndex& row, std::function<QString()> details) {
    // A persistent index follows the row through model changes made while the menu is open. If the
    // row is removed, the index becomes invalid and both actions copy an empty text.
    const QPersistentModelIndex kept(row);
    if (!details) details = [kept] { return RowWithDetails(kept); };
    menu.addAction(QStringLiteral("&Copy"), [kept] { CopyText(kept.data().toString()); });
    menu.addAction(QStringLiteral("Copy with &details"),
                   [details = std::move(details)] { CopyText(details()); });
    menu.addSeparator();
}

}  // namespace platform
