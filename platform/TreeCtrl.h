// SPDX-License-Identifier: MIT
// The tree control: a QTreeView of a tree's model (platform::TreeItems), whose nodes are its
// items. Whatever lies between them (a find bar's filter) is a proxy the view shows the items
// through; a row is an item of the model, a view index a place on screen.
#pragma once

#include <QString>
#include <QTreeView>

#include "platform/TreeItems.h"
#include "platform/Win.h"
#include "platform/Wnd.h"

class CTreeCtrl : public CWnd {
public:
    QTreeView* Tree() const;
    // Shows `items` in the view.
    void SetItems(platform::TreeItems* items);
    // The model the view shows, beneath any proxies.
    platform::TreeItems* Items() const;

    // Adds one collapsed node, as TreeItems::InsertItem does. Returns null without a model.
    HTREEITEM InsertItem(UINT mask, const QString& text, int image, int selectedImage, UINT state,
                         UINT stateMask, LPARAM data, HTREEITEM parent, HTREEITEM insertAfter);
    // Removes every node; handles to them are void from then on.
    BOOL DeleteAllItems();
};

namespace platform {

// The widget behind a tree control.
class TreeView final : public QTreeView {
public:
    using QTreeView::QTreeView;
    // The rows are laid out once, when the event loop runs or something needs them: expanding
    // and collapsing many rows until then costs next to nothing each, where each would
    // otherwise lay out and measure the rows in view again.
    using QTreeView::scheduleDelayedItemsLayout;
};

// An index of a view's model as the model beneath its proxies has it, and back: invalid for a row
// a proxy leaves out.
QModelIndex ToSource(const QModelIndex& index);
QModelIndex FromSource(const QAbstractItemModel* shown, const QModelIndex& source);
// The model beneath a chain of proxies.
const QAbstractItemModel* SourceModel(const QAbstractItemModel* shown);

}  // namespace platform
