// SPDX-License-Identifier: MIT
// The tree control over a QTreeWidget; HTREEITEM is the row's QTreeWidgetItem.
#pragma once

#include <QString>

#include "platform/Win.h"
#include "platform/Wnd.h"

class QTreeWidget;
class QTreeWidgetItem;

class CTreeCtrl : public CWnd {
public:
    // Adds one collapsed node. TVI_SORT places it after the siblings whose text sorts before it
    // or equal to it, TVI_LAST after the last child. Returns null if it cannot be added.
    HTREEITEM InsertItem(UINT mask, const QString& text, int image, int selectedImage, UINT state,
                         UINT stateMask, LPARAM data, HTREEITEM parent, HTREEITEM insertAfter);
    // Removes every node; handles to them are void from then on.
    BOOL DeleteAllItems();
    QTreeWidget* Tree() const;
};

namespace platform {
// Places `item` among `parent`'s children as InsertItem does, by TVI_SORT, TVI_FIRST, TVI_LAST
// or after a given child.
void PlaceRow(QTreeWidgetItem* parent, QTreeWidgetItem* item, HTREEITEM insertAfter);
}  // namespace platform
