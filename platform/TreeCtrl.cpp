// SPDX-License-Identifier: MIT
#include "platform/TreeCtrl.h"

#include <QAbstractProxyModel>

// Null when the wrapped widget is gone or is not a QTreeView.
QTreeView* CTreeCtrl::Tree() const {
    return qobject_cast<QTreeView*>(m_hWnd.data());
}

// The view's model is replaced by `items` itself, so any proxy that sat between the view and its
// items is dropped.
void CTreeCtrl::SetItems(platform::TreeItems* items) {
    if (QTreeView* tree = Tree()) tree->setModel(items);
}

// Looks beneath any proxies, so a filtered view still yields its TreeItems. Returns null when
// there is no tree or the bottom model is of another kind.
platform::TreeItems* CTreeCtrl::Items() const {
    const QTreeView* tree = Tree();
    return tree ? const_cast<platform::TreeItems*>(dynamic_cast<const platform::TreeItems*>(
                      platform::SourceModel(tree->model())))
                : nullptr;
}

BOOL CTreeCtrl::DeleteAllItems() {
    platform::TreeItems* items = Items();
    if (!items) return FALSE;
    items->DeleteAllItems();
    return TRUE;
}

// Only the text, parent and insertAfter are used; every other argument is ignored.
HTREEITEM CTreeCtrl::InsertItem(UINT, const QString& text, int, int, UINT, UINT, LPARAM,
                                HTREEITEM parent, HTREEITEM insertAfter) {
    platform::TreeItems* items = Items();
    return items ? items->InsertItem(text, parent, insertAfter) : nullptr;
}

namespace platform {

// Unwraps chained proxies until reaching a model that is not a proxy; a null input gives null.
const QAbstractItemModel* SourceModel(const QAbstractItemModel* shown) {
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(shown))
        shown = proxy->sourceModel();
    return shown;
}

// Maps one proxy layer at a time until the index belongs to a model that is not a proxy.
QModelIndex ToSource(const QModelIndex& index) {
    QModelIndex source = index;
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(source.model()))
        source = proxy->mapToSource(source);
    return source;
}

// Recurses down to the bottom model, then maps back up through each proxy. The result is invalid
// if `source` is not from that bottom model or if any proxy filters the row out.
QModelIndex FromSource(const QAbstractItemModel* shown, const QModelIndex& source) {
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(shown);
    if (!proxy) return source.model() == shown ? source : QModelIndex();
    const QModelIndex below = FromSource(proxy->sourceModel(), source);
    return below.isValid() ? proxy->mapFromSource(below) : QModelIndex();
}

}  // namespace platform
