// SPDX-License-Identifier: MIT
// What the engine needs of a window: the view operations through which it shows a sweep, and a
// timer. Each carries what showing it takes (the record a row stands for, the sweep to compare a
// new one with), so a view never asks the engine. The main dialog implements them over its model,
// status line and alert box; a headless sweep and the engine's tests fill the same model with no
// window (ModelView).
#pragma once

#include <QString>
#include <memory>

#include "discovery/SweepEvent.h"
#include "discovery/SweepModel.h"
#include "discovery/SweepRecord.h"
#include "platform/Win.h"

class IDiscoveryView {
public:
    virtual ~IDiscoveryView() = default;

    // Adds one collapsed row with `text` under `parent` (TVI_ROOT for a top-level row), placed by
    // `position` (TVI_SORT, TVI_LAST or a row of `parent`) as the tree control places it; it
    // shows `row` of `sweep`, the sweep in progress, which holds it already. Returns the row's
    // handle, or null when it could not be added.
    virtual HTREEITEM AddRow(const QString& text, HTREEITEM parent, HTREEITEM position,
                             const std::shared_ptr<const discovery::SweepRecord>& sweep,
                             const discovery::RowRef& row) = 0;
    // Replaces the status line's text.
    virtual void SetStatus(const QString& text) = 0;
    // Shows a modal alert with an OK button and returns once it is dismissed. Poll ticks may
    // arrive meanwhile.
    virtual void ShowAlert(const QString& text) = 0;
    // Marks the whole tree for repainting.
    virtual void RepaintTree() = 0;
    // Browsing again: every row goes (handles to them are void from then on), and the sweep to
    // come is compared with `previous`, the last sweep done before it (none before the first).
    virtual void ClearTree(std::shared_ptr<const discovery::SweepRecord> previous) = 0;

    // The poll timer: OnTimer(id) of the engine every `periodMs` until stopped.
    virtual void SetPollTimer(UINT_PTR id, UINT periodMs) = 0;
    virtual void KillPollTimer(UINT_PTR id) = 0;

    // The request reading for `item` has ended: the record holds all this sweep learns of what
    // it shows (a type's instances, an instance's answers, a host's addresses).
    virtual void RowEnded(HTREEITEM item) = 0;
    // `sweep` is done and `status` is on the status line: nothing more will be added.
    virtual void SweepDone(const std::shared_ptr<const discovery::SweepRecord>& sweep,
                           const QString& status) = 0;

    // Watching the network. From now on `sweep`, which is done, changes as the network does; its
    // rows are marked against `from`, the sweep as it was when watching began.
    virtual void WatchStarted(const std::shared_ptr<const discovery::SweepRecord>& sweep,
                              std::shared_ptr<const discovery::SweepRecord> from) = 0;
    // A watched service changed or went: the rows under `item` (its instance's row) follow its
    // part of `sweep` anew. Handles of rows under it may be void from then on.
    virtual void RowsChanged(HTREEITEM item,
                             const std::shared_ptr<const discovery::SweepRecord>& sweep) = 0;
    // A watched service that went is forgotten: `item` (its instance's row) and every row under
    // it go; their handles are void from then on.
    virtual void RemoveRows(HTREEITEM item) = 0;
    // Something happened to a watched service; its rows show it already.
    virtual void ServiceEvent(const discovery::SweepEvent& event) = 0;
    // Watching has stopped: nothing changes any more.
    virtual void WatchStopped() = 0;
};

namespace discovery {

// A view whose rows are those of a SweepModel of its own, shown by no widget: a sweep with no
// window.
class ModelView : public IDiscoveryView {
public:
    HTREEITEM AddRow(const QString& text, HTREEITEM parent, HTREEITEM position,
                     const std::shared_ptr<const SweepRecord>& sweep, const RowRef& row) override {
        return m_model.AddRow(text, parent, position, sweep, row);
    }
    void ClearTree(std::shared_ptr<const SweepRecord> previous) override {
        const QString since = previous ? WhenDone(*previous) : QString();
        m_model.Clear(std::move(previous), since);
    }
    void RowEnded(HTREEITEM item) override { m_model.RowEnded(item); }
    void SweepDone(const std::shared_ptr<const SweepRecord>& sweep, const QString&) override {
        m_model.SweepDone(sweep);
    }
    void WatchStarted(const std::shared_ptr<const SweepRecord>& sweep,
                      std::shared_ptr<const SweepRecord> from) override {
        m_model.WatchFrom(sweep, std::move(from));
    }
    void RowsChanged(HTREEITEM item, const std::shared_ptr<const SweepRecord>& sweep) override {
        m_model.SyncRows(item, sweep);
    }
    void RemoveRows(HTREEITEM item) override { m_model.DeleteItem(item); }
    void ServiceEvent(const SweepEvent&) override {}
    void WatchStopped() override {}

    SweepModel& Model() { return m_model; }
    const SweepModel& Model() const { return m_model; }

private:
    SweepModel m_model;
};

}  // namespace discovery
