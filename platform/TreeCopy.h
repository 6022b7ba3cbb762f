// SPDX-License-Identifier: MIT
// Copying what a tree control shows: a row as it reads, or a row with everything under it as
// indented plain text, read from the tree's model. Texts go to the clipboard untouched, as plain
// text only.
#pragma once

#include <QModelIndex>
#include <QString>
#include <functional>

#include "platform/OneLine.h"

class QAbstractItemModel;
class QMenu;
class QPoint;
class QTreeView;

namespace platform {

// The rows under `parent` in display order, collapsed ones included: each ended by a newline
// and indented two spaces per level, the first level by `depth` levels. Texts as they are.
QString RowsAsText(const QAbstractItemModel* model, const QModelIndex& parent = {}, int depth = 0);
// `row` and everything under it (of the model beneath any proxy: rows a filter hides included),
// the same way but one line per row, each text on one line and followed by what the model says
// to write after it (kCopiedSuffixRole).
QString RowWithDetails(const QModelIndex& row);
// Puts `text` on the clipboard as plain text.
void CopyText(const QString& text);

// Makes the copy shortcut (Ctrl+C and the platform's others) in `tree` copy its selected row;
// with nothing selected it does nothing.
void EnableRowCopy(QTreeView* tree);

// The selected row (an index of the view's model), or an invalid index.
QModelIndex SelectedRow(const QTreeView* tree);
// The row under `globalPos`, or an invalid index over empty space. A right click has selected it
// already: QAbstractItemView::mousePressEvent selects on any button's press.
QModelIndex RowAt(const QTreeView* tree, const QPoint& globalPos);
// Where a menu opened from the keyboard for `row` appears: on the row, scrolled into view.
QPoint RowMenuAnchor(QTreeView* tree, const QModelIndex& row);
// Adds "&Copy" and "Copy with &details" for `row` to `menu`, then a separator. The details are
// what `details` gives, by default RowWithDetails(row).
void AddCopyItems(QMenu& menu, const QModelIndex& row, std::function<QString()> details = nullptr);

}  // namespace platform
