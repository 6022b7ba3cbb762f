// SPDX-License-Identifier: MIT
// The tree of a sweep as an item model: every row stands for a part of a record, of the sweep in
// progress or, for a service that went, of the sweep it is compared with, and is marked by the
// one comparison rule (SweepComparer) as new, changed or gone. The engine fills it through its
// view operations, in the window and with no window alike; the window shows it through a view
// and reads it (and the records behind it) to copy, open and find.
#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <optional>

#include "discovery/SweepComparison.h"
#include "discovery/SweepRecord.h"
#include "platform/TreeItems.h"

namespace discovery {

enum class Mark { None, New, Changed, Gone };

enum SweepRole : int {
    // The row's own mark, as an int of Mark: none for the rows under a new or gone service,
    // whose own row carries it.
    kMarkRole = platform::kCopiedSuffixRole + 1,
};

// What a mark says to assistive technology and in a tooltip: "new since the earlier sweep".
QString MarkDescription(Mark mark);
// What Copy with details writes after a marked row's text: a tab (which a row's text, copied on
// one line, never holds) and the mark in brackets, "\t[new]".
QString CopiedMark(Mark mark);

// How a comparison names an earlier sweep: by when it was done (or, for a sweep cut short,
// begun), with the day when that was not today: "14:02:31".
QString WhenDone(const SweepRecord& earlier);

// What asking a service's host directly (Check now) found: still asking, it answered, or no
// answer came in time; and when.
struct HostCheck {
    enum class State { Asking, Answering, NotAnswering };
    State state = State::Asking;
    QDateTime time;  // UTC
};

class SweepModel : public platform::TreeItems {
public:
    // What a row stands for.
    struct Shown {
        const SweepRecord* sweep;
        RowRef row;
    };

    explicit SweepModel(QObject* parent = nullptr);
    ~SweepModel() override;

    // A row of `sweep` (in progress, holding `row` already), placed as InsertItem places it, and
    // marked; so are the rows above it, whose service it may change.
    HTREEITEM AddRow(const QString& text, HTREEITEM parent, HTREEITEM position,
                     const std::shared_ptr<const SweepRecord>& sweep, const RowRef& row);
    // The request reading for `item` has ended: its service may read differently now.
    void RowEnded(HTREEITEM item);
    // A watched service changed or went: the rows under `item` (its instance's row) follow its
    // part of `sweep` anew (rows that went go, new ones come in the tree's order, texts that
    // changed change), and it and its rows are marked again. Rows that stay keep their handles.
    void SyncRows(HTREEITEM item, const std::shared_ptr<const SweepRecord>& sweep);
    // Watching begins: `sweep` changes as the network does from now on, and its rows are also
    // marked against `from`, the sweep as it was then: what came since is new, what differs
    // changed (a mark against the sweep compared with stays where this gives none). A service's
    // row tells when it was first seen, last changed and went (its tooltip, and what Copy with
    // details writes after it) until the rows are cleared. Without `from` rows are marked as
    // before.
    void WatchFrom(const std::shared_ptr<const SweepRecord>& sweep,
                   std::shared_ptr<const SweepRecord> from);
    // Every row goes; the sweep to come is compared with `earlier`, named `since` in the summary
    // (with none, nothing is compared).
    void Clear(std::shared_ptr<const SweepRecord> earlier, QString since);
    // `sweep` is done: the rows of the services that went are added under their types (a gone
    // row of its own for a type that went whole), with their details as `earlier` has them.
    // Returns the summary ("Since 14:02:31: 1 new, 0 gone, 2 changed"), empty when not comparing.
    QString SweepDone(const std::shared_ptr<const SweepRecord>& sweep);
    // Compares the rows of `sweep` with `earlier` from now on, as Clear would have: every row is
    // marked anew and the gone rows of a comparison before go; once `sweep` is done, its gone
    // rows come too. Returns the summary as SweepDone does.
    QString CompareWith(const std::shared_ptr<const SweepRecord>& sweep,
                        std::shared_ptr<const SweepRecord> earlier, QString since);

    // The check of the service `row` (its instance's row, an index of this model) stands for:
    // its tooltip says it, and so does what Copy with details writes after it; none takes it
    // away.
    void SetCheck(const QModelIndex& row, std::optional<HostCheck> check);
    std::optional<HostCheck> CheckOf(const platform::TreeNode& node) const;

    bool Comparing() const { return m_comparer.has_value(); }
    const SweepRecord* Earlier() const { return m_earlier.get(); }
    // The part of a record a row of this model stands for; none for a row that stands for
    // nothing (added by InsertItem).
    std::optional<Shown> ShownBy(const QModelIndex& index) const;
    std::optional<Shown> ShownBy(HTREEITEM item) const;
    Mark MarkOf(const QModelIndex& index) const;

protected:
    // How a row shows: the mark its service or type gives it, and whether that is its own.
    struct Look {
        Mark mark = Mark::None;
        bool own = false;
    };
    Look LookOf(const platform::TreeNode& node) const;
    QVariant NodeData(const platform::TreeNode& node, int role) const override;

private:
    struct Node;
    static Node* AsSweep(platform::TreeNode* node);
    static const Node* AsSweep(const platform::TreeNode* node);

    static QByteArray IdentityOf(const SweepRecord& sweep, const RowRef& row);
    // While watched, when a service was first seen, last changed and went; empty otherwise.
    QString WatchTimes(const Node& node) const;
    void Sync(Node* node);
    // The row of the earlier sweep under `parent` of the service `row` of `sweep` stands for.
    void RemoveEarlierRow(HTREEITEM parent, const SweepRecord& sweep, const RowRef& row);
    void MarkNode(Node* node);
    void Show(Node* node, Look look);
    void MarkAll(platform::TreeNode* node);
    void RemoveGoneRows();
    QString AddGoneRows();
    Node* AddGoneRow(HTREEITEM parent, const RowRef& row, bool sorted);
    QString Summary(const SweepChanges& changes) const;

    std::shared_ptr<const SweepRecord> m_now;
    std::shared_ptr<const SweepRecord> m_earlier;
    std::optional<SweepComparer> m_comparer;
    std::shared_ptr<const SweepRecord> m_watchedFrom;
    std::optional<SweepComparer> m_watchComparer;
    QString m_since;
    bool m_watching = false;
    // The rows of the types, by type name as sent: the sweep's, and the gone ones once added.
    QHash<QByteArray, Node*> m_typeRows;
};

}  // namespace discovery
