// SPDX-License-Identifier: MIT
// Copying what a tree control shows: a row as it reads, or a row with everything under it as
// indented plain text. Texts go to the clipboard untouched, as plain text only.
#pragma once

#include <QString>
#include <functional>

class QMenu;
class QPoint;
class QTreeWidget;
class QTreeWidgetItem;

namespace platform {

// The rows under `parent` in display order, collapsed ones included: each ended by a newline
// and indented two spaces per level, the first level by `depth` levels. Texts as they are.
QString RowsAsText(const QTreeWidgetItem* parent, int depth = 0);
// `row` and everything under it, the same way but one line per row, each text on one line.
QString RowWithDetails(const QTreeWidgetItem* row);
// The text on one line: control characters (line breaks among them) and the Unicode line and
// paragraph separators as visible escapes, \x0a or \u2028; everything else as it is.
QString OnOneLine(const QString& text);

// Makes the copy shortcut (Ctrl+C and the platform's others) in `tree` copy its selected row;
// with nothing selected it does nothing.
void EnableRowCopy(QTreeWidget* tree);

// The selected row, or null.
QTreeWidgetItem* SelectedRow(const QTreeWidget* tree);
// The row under `globalPos`, or null over empty space. A right click has selected it already:
// QAbstractItemView::mousePressEvent selects on any button's press.
QTreeWidgetItem* RowAt(const QTreeWidget* tree, const QPoint& globalPos);
// Where a menu opened from the keyboard for `row` appears: on the row, scrolled into view.
QPoint RowMenuAnchor(QTreeWidget* tree, QTreeWidgetItem* row);
// Adds "&Copy" and "Copy with &details" for `row` to `menu`, then a separator. The details are
// what `details` gives, by default RowWithDetails(row).
void AddCopyItems(QMenu& menu, const QTreeWidgetItem* row,
                  std::function<QString()> details = nullptr);

}  // namespace platform
