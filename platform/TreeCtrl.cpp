// SPDX-License-Identifier: MIT
#include "platform/TreeCtrl.h"

#include <QCollator>
#include <QTreeWidget>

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
    if (insertAfter == TVI_SORT) {
        static const QCollator collator = [] {
            QCollator c;
            c.setCaseSensitivity(Qt::CaseInsensitive);
            return c;
        }();
        // Siblings placed by sorting are in order already: find the first one after the text.
        int low = 0;
        int high = parentItem->childCount();
        while (low < high) {
            const int mid = (low + high) / 2;
            if (collator.compare(parentItem->child(mid)->text(0), text) <= 0) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        parentItem->insertChild(low, item);
    } else if (insertAfter == TVI_FIRST) {
        parentItem->insertChild(0, item);
    } else if (insertAfter == TVI_LAST || !insertAfter) {
        parentItem->addChild(item);
    } else {
        parentItem->insertChild(parentItem->indexOfChild(insertAfter) + 1, item);
    }
    return item;
}
