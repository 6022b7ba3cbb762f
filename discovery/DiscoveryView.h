// SPDX-License-Identifier: MIT
// What the engine needs of a window: the view operations through which it shows a sweep, and a
// timer. The main dialog implements them over its tree, status line and alert box; a headless
// sweep and the engine's tests implement them with no window at all.
#pragma once

#include <QString>

#include "discovery/SweepRecord.h"
#include "platform/Win.h"

class IDiscoveryView {
public:
    virtual ~IDiscoveryView() = default;

    // Adds one collapsed row under `parent` (TVI_ROOT for a top-level row), placed by `position`
    // (TVI_SORT or TVI_LAST) as the tree control places it; `row` says what it stands for in the
    // engine's record, which holds it already. Returns the row's handle, or null when it could
    // not be added.
    virtual HTREEITEM AddRow(const QString& text, HTREEITEM parent, HTREEITEM position,
                             const discovery::RowRef& row) = 0;
    // Replaces the status line's text.
    virtual void SetStatus(const QString& text) = 0;
    // Shows a modal alert with an OK button and returns once it is dismissed. Poll ticks may
    // arrive meanwhile.
    virtual void ShowAlert(const QString& text) = 0;
    // Marks the whole tree for repainting.
    virtual void RepaintTree() = 0;
    // Removes every row (browsing again); handles to them are void from then on.
    virtual void ClearTree() = 0;

    // The poll timer: OnTimer(id) of the engine every `periodMs` until stopped.
    virtual void SetPollTimer(UINT_PTR id, UINT periodMs) = 0;
    virtual void KillPollTimer(UINT_PTR id) = 0;

    // The request reading for `row` has ended: the record holds all this sweep learns of it (a
    // type's instances, an instance's answers, a host's addresses).
    virtual void RowEnded(HTREEITEM, const discovery::RowRef&) {}
    // The sweep is done ("Done browsing" is on the status line): nothing more will be added.
    virtual void SweepDone() {}
};
