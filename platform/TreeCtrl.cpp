// SPDX-License-Identifier: MIT
#include "platform/TreeCtrl.h"

#include <QTreeWidget>

#include "platform/RowOrder.h"

QTreeWidget* CTreeCtrl::Tree() const {
    return qobject_cast<QTreeWidget*>(m_hWnd.data());
}

BOOL CTreeCtrl::DeleteAllItems() {
    QTreeWidget* tree = Tree();
    if (!tree) return FALSE;
    tree->clear();
    return TRUE;
}

HTREEITEM CTreeCtrl::InsertItem(UINT, const QString& text, int, int, UINT, UINT, LPARAM,
                                HTREEITEM parent, HTREEITEM insertAfter) {
    QTreeWidget* tree = Tree();
    if (!tree) return nullptr;
    QTreeWidgetItem* parentItem =
        (parent == TVI_ROOT || !parent) ? tree->invisibleRootItem() : parent;
    auto* item = new QTreeWidgetItem(QStringList{text});
    platform::PlaceRow(parentItem, item, insertAfter);
    return item;
}

namespace platform {

void PlaceRow(QTreeWidgetItem* parent, QTreeWidgetItem* item, HTREEITEM insertAfter) {
    if (insertAfter == TVI_SORT) {
        // Siblings placed by sorting are in order already: find the first one after the text.
        const QString text = item->text(0);
        int low = 0;
        int high = parent->childCount();
        while (low < high) {
            const int mid = (low + high) / 2;
            if (CompareRowTexts(parent->child(mid)->text(0), text) <= 0) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        parent->insertChild(low, item);
    } else if (insertAfter == TVI_FIRST) {
        parent->insertChild(0, item);
    } else if (insertAfter == TVI_LAST || !insertAfter) {
        parent->addChild(item);
    } else {
        parent->insertChild(parent->indexOfChild(insertAfter) + 1, item);
    }
}

}  // namespace platform
