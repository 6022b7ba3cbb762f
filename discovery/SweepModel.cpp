// SPDX-License-Identifier: MIT
#include "discovery/SweepModel.h"

#include <QDate>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <unordered_set>
#include <vector>

#include "discovery/ReplyText.h"

namespace discovery {

using Kind = RowRef::Kind;

// One row of the tree, built by AddRow, Sync or AddGoneRow. Items added any other way are plain
// TreeNodes, for which AsSweep returns null and every method here does nothing or falls back to
// TreeItems.
struct SweepModel::Node final : platform::TreeNode {
    // Indexes into m_earlier when `earlier` is set, else into m_now; ShownBy and NodeData pick the
    // record the same way.
    RowRef row;
    // Stands for a part of the earlier record: a service not in this sweep.
    bool earlier = false;
    // What the row is among its siblings whatever its place in the record: a detail's kind and
    // answer, and a TXT entry's or an address's bytes (rows are matched by it when a service
    // changes while it is watched).
    QByteArray identity;
    // Cached so that Show can skip notifying the view when a new mark equals the one shown.
    Look look;
    // Set only by SetCheck; stays empty until a check is made and is never copied to the rows that
    // Sync rebuilds.
    std::optional<HostCheck> check;
};

namespace {

// Only these rows carry a mark of their own; the details under them take New from their service's
// row instead.
bool IsServiceOrType(Kind kind) {
    return kind == Kind::Type || kind == Kind::Instance;
}

// Maps each byte to one character, so any name as sent converts without a decoding failure.
QString Latin1(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

// The roles NodeData derives from `look`; Show reports all of them at once so the icon, font,
// tooltip, copied text and mark stay in step.
const QList<int> kLookRoles = {Qt::DecorationRole,
                               Qt::FontRole,
                               Qt::ForegroundRole,
                               Qt::ToolTipRole,
                               Qt::AccessibleDescriptionRole,
                               platform::kCopiedSuffixRole,
                               kMarkRole};

}  // namespace

namespace {

// What a mark says: to assistive technology and in a tooltip, and in copied text.
struct Words {
    QString description;
    QString copied;
};
// Mark::None (and any other value) gives empty words, so neither a description nor a copied mark
// is written for it.
Words WordsOf(Mark mark) {
    switch (mark) {
        case Mark::New:
            return {QStringLiteral("new since the earlier sweep"), QStringLiteral("\t[new]")};
        case Mark::Changed:
            return {QStringLiteral("changed since the earlier sweep"),
                    QStringLiteral("\t[changed]")};
        case Mark::Gone:
            return {QStringLiteral("gone: in the earlier sweep, not in this one"),
                    QStringLiteral("\t[gone]")};
        default:
            return {};
    }
}

}  // namespace

QString MarkDescription(Mark mark) {
    return WordsOf(mark).description;
}

QString CopiedMark(Mark mark) {
    return WordsOf(mark).copied;
}

// A sweep done at 14:02:31 today reads "14:02:31"; one from another day also gets its date before
// the time. A sweep with no done time is named by when it started.
QString WhenDone(const SweepRecord& earlier) {
    const QDateTime when = (earlier.done ? *earlier.done : earlier.started).toLocalTime();
    return when.toString(when.date() == QDate::currentDate()
                             ? QStringLiteral("HH:mm:ss")
                             : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

SweepModel::SweepModel(QObject* parent) : TreeItems(parent) {}

SweepModel::~SweepModel() = default;

SweepModel::Node* SweepModel::AsSweep(platform::TreeNode* node) {
    return dynamic_cast<Node*>(node);
}

const SweepModel::Node* SweepModel::AsSweep(const platform::TreeNode* node) {
    return dynamic_cast<const Node*>(node);
}

// Builds "<kind>/<resolved index>", plus the TXT entry's bytes or the address's text for those
// kinds. The entry's index is left out, so an entry that moved within the list still matches by
// its content. An entry index out of range adds nothing, and two other rows of the same kind under
// the same answer share one identity.
QByteArray SweepModel::IdentityOf(const SweepRecord& sweep, const RowRef& row) {
    QByteArray identity =
        QByteArray::number(int(row.kind)) + '/' + QByteArray::number(row.resolved);
    const Resolved* answer = sweep.ResolvedOf(row);
    if (answer && row.kind == Kind::Txt && row.entry >= 0 && size_t(row.entry) < answer->txt.size())
        identity += '/' + QByteArray::fromStdString(answer->txt[size_t(row.entry)]);
    if (answer && row.kind == Kind::Address && row.entry >= 0 &&
        size_t(row.entry) < answer->addresses.size())
        identity +=
            '/' + QByteArray::fromStdString(AddressText(answer->addresses[size_t(row.entry)]));
    return identity;
}

// Marks with m_now, so the record is stored before anything below reads it.
HTREEITEM SweepModel::AddRow(const QString& text, HTREEITEM parent, HTREEITEM position,
                             const std::shared_ptr<const SweepRecord>& sweep, const RowRef& row) {
    if (m_now != sweep) m_now = sweep;
    auto node = std::make_unique<Node>();
    node->text = text;
    node->row = row;
    node->identity = IdentityOf(*sweep, row);
    // A service or type that went, back while the network is watched, is one row again.
    std::vector<RowRef> goneBelow;
    // A type shown only as gone, from the earlier record, is replaced by this live row. The
    // RowRefs of its children are kept, and after the insert they are added again as gone rows,
    // sorted, under the new type row.
    if (row.kind == Kind::Type) {
        const ServiceType* type = sweep->TypeOf(row);
        // QHash::value gives null for a name not yet shown.
        Node* gone = type ? m_typeRows.value(QByteArray::fromStdString(type->name)) : nullptr;
        if (gone && gone->earlier) {
            for (const auto& child : gone->children) goneBelow.push_back(AsSweep(child.get())->row);
            DeleteItem(gone);
        }
    } else if (row.kind == Kind::Instance && m_earlier) {
        RemoveEarlierRow(parent, *sweep, row);
    }
    Node* added = static_cast<Node*>(Insert(std::move(node), parent, position));
    if (row.kind == Kind::Type) {
        if (const ServiceType* type = sweep->TypeOf(row))
            m_typeRows.insert(QByteArray::fromStdString(type->name), added);
        for (const RowRef& gone : goneBelow) AddGoneRow(added, gone, true);
    }
    // Each row added may change how its ancestors compare, so every row from this one up to the
    // root is marked again.
    if (m_comparer || m_watchComparer) {
        // A service's rows come one by one, and each may change how its service compares.
        for (platform::TreeNode* up = added; up && up != &Root(); up = up->parent)
            MarkNode(AsSweep(up));
    }
    return added;
}

// Services are matched by ServiceKey, not by position. Only the first match is deleted. A row at
// the top level or with no parent is skipped, since services sit under their type's row.
void SweepModel::RemoveEarlierRow(HTREEITEM parent, const SweepRecord& sweep, const RowRef& row) {
    const ServiceType* type = sweep.TypeOf(row);
    const Instance* instance = sweep.InstanceOf(row);
    if (!type || !instance || !parent || parent == TVI_ROOT) return;
    const ServiceKey key = KeyOf(*type, *instance);
    for (const auto& child : parent->children) {
        const Node* shown = AsSweep(child.get());
        if (!shown || !shown->earlier) continue;
        const ServiceType* thenType = m_earlier->TypeOf(shown->row);
        const Instance* then = m_earlier->InstanceOf(shown->row);
        if (thenType && then && KeyOf(*thenType, *then) == key) return DeleteItem(child.get());
    }
}

// Each call drops the earlier watch comparer. Without `from`, m_watching stays as it was; only
// Clear sets it back to false.
void SweepModel::WatchFrom(const std::shared_ptr<const SweepRecord>& sweep,
                           std::shared_ptr<const SweepRecord> from) {
    m_now = sweep;
    m_watchComparer.reset();
    m_watchedFrom = std::move(from);
    if (m_watchedFrom) {
        m_watchComparer.emplace(*m_watchedFrom);
        m_watching = true;
    }
}

// Climbs the same way as AddRow, but also stops at TVI_ROOT, since `item` may be that handle.
void SweepModel::RowEnded(HTREEITEM item) {
    if (!m_comparer && !m_watchComparer) return;
    // Addresses, for one, are compared only once both lookups have ended.
    for (platform::TreeNode* up = item; up && up != TVI_ROOT && up != &Root(); up = up->parent)
        MarkNode(AsSweep(up));
}

// m_typeRows is emptied together with the tree, because its pointers would dangle after
// DeleteAllItems. The comparer is built only from the record just stored.
void SweepModel::Clear(std::shared_ptr<const SweepRecord> earlier, QString since) {
    DeleteAllItems();
    m_typeRows.clear();
    m_now.reset();
    m_comparer.reset();
    m_watchComparer.reset();
    m_watchedFrom.reset();
    m_watching = false;
    m_earlier = std::move(earlier);
    m_since = std::move(since);
    if (m_earlier) m_comparer.emplace(*m_earlier);
}

// May run more than once for one sweep. Removing the old gone rows first keeps a service that has
// since come back from showing twice and keeps the counts from being added up again.
QString SweepModel::SweepDone(const std::shared_ptr<const SweepRecord>& sweep) {
    m_now = sweep;
    if (!m_comparer) return {};
    // Done again (a type asked for later): what is gone is counted anew.
    RemoveGoneRows();
    return AddGoneRows();
}

// Gone rows go before m_earlier is replaced: their RowRefs and texts refer to the old earlier
// record, and ShownBy would read them against the new one.
QString SweepModel::CompareWith(const std::shared_ptr<const SweepRecord>& sweep,
                                std::shared_ptr<const SweepRecord> earlier, QString since) {
    RemoveGoneRows();
    m_now = sweep;
    m_comparer.reset();
    m_earlier = std::move(earlier);
    m_since = std::move(since);
    if (m_earlier) m_comparer.emplace(*m_earlier);
    MarkAll(&RootNode());
    // Gone rows come only for a finished sweep; until then the summary is empty.
    return m_comparer && m_now && m_now->done ? AddGoneRows() : QString();
}

// Depth first, below `node` but not `node` itself. MarkNode ignores children that are not Nodes.
void SweepModel::MarkAll(platform::TreeNode* node) {
    for (const auto& child : node->children) {
        MarkNode(AsSweep(child.get()));
        MarkAll(child.get());
    }
}

// Rows of the earlier record and items that are not Nodes are left alone.
void SweepModel::SyncRows(HTREEITEM item, const std::shared_ptr<const SweepRecord>& sweep) {
    m_now = sweep;
    Node* node = AsSweep(item);
    if (!node || node->earlier) return;
    Sync(node);
    // The service, its type and every row under it may read differently now.
    for (platform::TreeNode* up = node; up && up != &Root(); up = up->parent) {
        MarkNode(AsSweep(up));
        // Reported even when the mark did not change, since the watch times in the tooltip and
        // copied text may have changed. Show notifies only when the look changes.
        NodeChanged(up, {Qt::ToolTipRole, platform::kCopiedSuffixRole});
    }
    MarkAll(node);
}

// Merges the wanted rows into the children by identity, in order, keeping the handles of rows that
// stay. Children [A,B,C] with wanted [A,C,D]: A matches at 0; C is found at 2, so B is deleted; D
// is not found, so it is inserted after C. Only rows after `place` are searched, so children [A,B]
// with wanted [B,A] delete A, keep B, and then add A as a new row.
void SweepModel::Sync(Node* node) {
    const std::vector<RowRef> wanted = ChildrenOf(*m_now, node->row);
    size_t place = 0;
    for (const RowRef& row : wanted) {
        const QByteArray identity = IdentityOf(*m_now, row);
        // The row as it is, further down if rows before it went.
        size_t found = place;
        while (found < node->children.size() &&
               AsSweep(node->children[found].get())->identity != identity)
            ++found;
        if (found < node->children.size()) {
            while (found > place) DeleteItem(node->children[--found].get());
            Node* child = AsSweep(node->children[place].get());
            child->row = row;
            SetItemText(child, RowText(*m_now, row));
            Sync(child);
        } else {
            auto added = std::make_unique<Node>();
            added->text = RowText(*m_now, row);
            added->row = row;
            added->identity = identity;
            // The first wanted row goes to the front; any later one goes right after the row
            // synced before it.
            Insert(std::move(added), node,
                   place == 0 ? TVI_FIRST : node->children[place - 1].get());
        }
        ++place;
    }
    while (node->children.size() > place) DeleteItem(node->children.back().get());
}

// Order matters here. A gone instance or a type whose every instance is gone shows Gone before any
// comparison. Then the watch comparison is asked, and the main comparison only when the watch
// comparison finds no change.
void SweepModel::MarkNode(Node* node) {
    if (!node || node->earlier) return;
    // What went while watched keeps its rows, marked gone.
    if (const Instance* instance = m_now ? m_now->InstanceOf(node->row) : nullptr;
        instance && instance->Gone())
        return Show(node, {Mark::Gone, node->row.kind == Kind::Instance});
    // A type with no instances at all is not counted as gone.
    if (const ServiceType* type = m_now ? m_now->TypeOf(node->row) : nullptr;
        type && node->row.kind == Kind::Type && !type->instances.empty() &&
        std::all_of(type->instances.begin(), type->instances.end(),
                    [](const Instance& i) { return i.Gone(); }))
        return Show(node, {Mark::Gone, true});
    // What changed while watched, else what changed since the sweep compared with.
    Change change =
        m_watchComparer && m_now ? m_watchComparer->RowChange(*m_now, node->row) : Change::None;
    if (change == Change::None && m_comparer && m_now)
        change = m_comparer->RowChange(*m_now, node->row);
    // A new service's details are new with it: its own row says so.
    const Mark mark = change == Change::Changed                                  ? Mark::Changed
                      : change == Change::New && IsServiceOrType(node->row.kind) ? Mark::New
                                                                                 : Mark::None;
    Show(node, {mark, mark != Mark::None});
}

// Skipping an unchanged look avoids a dataChanged on every MarkAll pass.
void SweepModel::Show(Node* node, Look look) {
    if (node->look.mark == look.mark && node->look.own == look.own) return;
    node->look = look;
    NodeChanged(node, kLookRoles);
}

// Texts come from m_earlier, so this only runs while an earlier record is held. Services and types
// are sorted in; their details keep the earlier record's order with TVI_LAST.
SweepModel::Node* SweepModel::AddGoneRow(HTREEITEM parent, const RowRef& row, bool sorted) {
    auto node = std::make_unique<Node>();
    node->text = RowText(*m_earlier, row);
    node->row = row;
    node->earlier = true;
    node->look = {Mark::Gone, IsServiceOrType(row.kind)};
    return static_cast<Node*>(Insert(std::move(node), parent, sorted ? TVI_SORT : TVI_LAST));
}

QString SweepModel::AddGoneRows() {
    if (!m_comparer || !m_now) return {};
    const SweepChanges changes = m_comparer->Compare(*m_now);
    // A service that went while watched has its rows already.
    std::unordered_set<std::string> shown;
    for (const ServiceType& type : m_now->types)
        for (const Instance& instance : type.instances)
            if (instance.Gone())
                shown.insert(type.name + '\0' + KeyOf(type, instance).name + '\0' +
                             KeyOf(type, instance).interface);
    for (const ServiceChange& gone : changes.services) {
        if (gone.change != Change::Gone) continue;
        if (shown.count(gone.key.type + '\0' + gone.key.name + '\0' + gone.key.interface)) continue;
        // gone.type indexes the earlier record's types.
        const QByteArray name = QByteArray::fromStdString(m_earlier->types[size_t(gone.type)].name);
        // A reference into the hash: an absent name inserts a null entry, which is then filled
        // with a new gone type row. An existing row, live or gone, is reused.
        Node*& typeRow = m_typeRows[name];
        if (!typeRow) typeRow = AddGoneRow(TVI_ROOT, {Kind::Type, gone.type}, true);
        // The service's rows as the earlier sweep showed them, each under the last row added one
        // level up.
        std::vector<HTREEITEM> parents{typeRow};
        for (const RowRef& row :
             RowAndBelow(*m_earlier, {Kind::Instance, gone.type, gone.instance})) {
            parents.resize(size_t(Depth(row)));
            parents.push_back(AddGoneRow(parents.back(), row, row.kind == Kind::Instance));
        }
    }
    // The counts are those of the whole comparison, including gone services skipped above.
    return Summary(changes);
}

// Hash entries for gone type rows are dropped before those rows are deleted, so no entry points at
// a freed node.
void SweepModel::RemoveGoneRows() {
    for (auto it = m_typeRows.begin(); it != m_typeRows.end();)
        it = it.value()->earlier ? m_typeRows.erase(it) : std::next(it);
    // The highest gone rows; each takes the rows under it along.
    std::vector<platform::TreeNode*> tops;
    const std::function<void(const platform::TreeNode*)> collect =
        [&](const platform::TreeNode* under) {
            for (const auto& child : under->children) {
                const Node* node = AsSweep(child.get());
                // The search does not go below an earlier row, since deleting it takes its
                // children along. It does go into live rows and items that are not Nodes.
                if (node && node->earlier) {
                    tops.push_back(child.get());
                } else {
                    collect(child.get());
                }
            }
        };
    collect(&Root());
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) DeleteItem(*it);
}

QString SweepModel::Summary(const SweepChanges& changes) const {
    return Format("Since %s: %d new, %d gone, %d changed",
                  {m_since, QString::number(changes.newCount), QString::number(changes.goneCount),
                   QString::number(changes.changedCount)});
}

// An index of another model, or an invalid one, gives none rather than a node.
std::optional<SweepModel::Shown> SweepModel::ShownBy(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return std::nullopt;
    return ShownBy(const_cast<HTREEITEM>(NodeOf(index)));
}

std::optional<SweepModel::Shown> SweepModel::ShownBy(HTREEITEM item) const {
    const Node* node = AsSweep(item);
    if (!node) return std::nullopt;
    const SweepRecord* sweep = node->earlier ? m_earlier.get() : m_now.get();
    if (!sweep) return std::nullopt;
    return Shown{sweep, node->row};
}

// Rows without a mark of their own give an empty QVariant, whose toInt is 0, which is Mark::None.
Mark SweepModel::MarkOf(const QModelIndex& index) const {
    return Mark(data(index, kMarkRole).toInt());
}

// Passing nullopt clears the check. Items that are not Nodes are ignored.
void SweepModel::SetCheck(const QModelIndex& row, std::optional<HostCheck> check) {
    if (!row.isValid() || row.model() != this) return;
    Node* node = AsSweep(const_cast<platform::TreeNode*>(NodeOf(row)));
    if (!node) return;
    node->check = check;
    NodeChanged(node, {Qt::ToolTipRole, Qt::AccessibleDescriptionRole, Qt::DecorationRole,
                       platform::kCopiedSuffixRole});
}

std::optional<HostCheck> SweepModel::CheckOf(const platform::TreeNode& node) const {
    const Node* shown = AsSweep(&node);
    return shown ? shown->check : std::nullopt;
}

namespace {
// No check gives empty text. Asking carries no time; NotAnswering leaves the switch and reaches
// the last return.
QString CheckText(const std::optional<HostCheck>& check) {
    if (!check) return {};
    const QString at = check->time.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
    switch (check->state) {
        case HostCheck::State::Asking:
            return QStringLiteral("asking its host");
        case HostCheck::State::Answering:
            return QStringLiteral("answered at ") + at;
        case HostCheck::State::NotAnswering:
            break;
    }
    return QStringLiteral("not answering at ") + at;
}
}  // namespace

// Only live instance rows while watching get times. Each part is left out when that moment is
// unknown, and the date is added only when it is not today.
QString SweepModel::WatchTimes(const Node& node) const {
    if (!m_watching || node.earlier || node.row.kind != Kind::Instance || !m_now) return {};
    const Instance* instance = m_now->InstanceOf(node.row);
    if (!instance) return {};
    const auto at = [](const QDateTime& when) {
        const QDateTime local = when.toLocalTime();
        return local.toString(local.date() == QDate::currentDate()
                                  ? QStringLiteral("HH:mm:ss")
                                  : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    QStringList times;
    if (instance->seen.first) times << QStringLiteral("first seen ") + at(*instance->seen.first);
    if (instance->seen.changed)
        times << QStringLiteral("last changed ") + at(*instance->seen.changed);
    if (instance->seen.gone) times << QStringLiteral("gone ") + at(*instance->seen.gone);
    return times.join(QStringLiteral("; "));
}

SweepModel::Look SweepModel::LookOf(const platform::TreeNode& node) const {
    const Node* shown = AsSweep(&node);
    return shown ? shown->look : Look{};
}

QVariant SweepModel::NodeData(const platform::TreeNode& node, int role) const {
    const Node* shown = AsSweep(&node);
    if (!shown) return TreeItems::NodeData(node, role);
    switch (role) {
        case platform::kRowKeyRole: {
            // Types and services are known by who they are, whatever their text shows of that;
            // any other row by its text, so that a port that changed is another row.
            const SweepRecord* sweep = shown->earlier ? m_earlier.get() : m_now.get();
            const ServiceType* type = sweep ? sweep->TypeOf(shown->row) : nullptr;
            // Types are keyed "T" plus their name, and services "I" plus their name, NUL and
            // interface, so a row keeps its key when its text changes.
            if (type && shown->row.kind == Kind::Type) return QString(u'T' + Latin1(type->name));
            const Instance* instance = sweep ? sweep->InstanceOf(shown->row) : nullptr;
            if (instance && shown->row.kind == Kind::Instance) {
                const ServiceKey key = KeyOf(*type, *instance);
                return QString(u'I' + Latin1(key.name) + QChar(0) + Latin1(key.interface));
            }
            return node.text;
        }
        // Rows without a mark of their own say nothing of one.
        case platform::kCopiedSuffixRole: {
            QString suffix;
            // The watch times and the check are appended whatever the mark, each after a tab. An
            // empty result gives an invalid QVariant.
            if (shown->look.own && shown->look.mark != Mark::None)
                suffix = CopiedMark(shown->look.mark);
            if (const QString times = WatchTimes(*shown); !times.isEmpty()) suffix += u'\t' + times;
            if (const QString check = CheckText(shown->check); !check.isEmpty())
                suffix += QStringLiteral("\t[") + check + u']';
            if (suffix.isEmpty()) return {};
            return suffix;
        }
        case kMarkRole:
            // Returns nothing unless the mark is the row's own, so MarkOf reads None for details
            // under a marked service.
            if (!shown->look.own || shown->look.mark == Mark::None) return {};
            return int(shown->look.mark);
        case Qt::ToolTipRole:
        case Qt::AccessibleDescriptionRole: {
            const SweepRecord* sweep = shown->earlier ? m_earlier.get() : m_now.get();
            const ServiceType* type = sweep ? sweep->TypeOf(shown->row) : nullptr;
            // Said only on a type's own row.
            const bool asked = type && type->asked && shown->row.kind == Kind::Type;
            QStringList words;
            const Instance* instance = sweep ? sweep->InstanceOf(shown->row) : nullptr;
            // A gone instance says just "gone", taking the place of the mark's longer description.
            if (instance && instance->Gone()) {
                words << QStringLiteral("gone");
            } else if (shown->look.mark != Mark::None) {
                words << MarkDescription(shown->look.mark);
            }
            if (asked) words << QStringLiteral("added by you");
            if (const QString times = WatchTimes(*shown); !times.isEmpty()) words << times;
            if (const QString check = CheckText(shown->check); !check.isEmpty()) words << check;
            if (words.isEmpty()) return {};
            return words.join(QStringLiteral("; "));
        }
        default:
            return TreeItems::NodeData(node, role);
    }
}

}  // namespace discovery
