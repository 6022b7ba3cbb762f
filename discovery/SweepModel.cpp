// SPDX-License-Identifier: MIT
#include "discovery/SweepModel.h"

#include <QDate>
#include <QStringList>
#include <functional>
#include <vector>

#include "discovery/ReplyText.h"

namespace discovery {

using Kind = RowRef::Kind;

struct SweepModel::Node final : platform::TreeNode {
    RowRef row;
    // Stands for a part of the earlier record: a service that went.
    bool gone = false;
    Look look;
};

namespace {

bool IsServiceOrType(Kind kind) {
    return kind == Kind::Type || kind == Kind::Instance;
}

QString Latin1(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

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

HTREEITEM SweepModel::AddRow(const QString& text, HTREEITEM parent, HTREEITEM position,
                             const std::shared_ptr<const SweepRecord>& sweep, const RowRef& row) {
    if (m_now != sweep) m_now = sweep;
    auto node = std::make_unique<Node>();
    node->text = text;
    node->row = row;
    Node* added = static_cast<Node*>(Insert(std::move(node), parent, position));
    if (row.kind == Kind::Type) {
        if (const ServiceType* type = sweep->TypeOf(row))
            m_typeRows.insert(QByteArray::fromStdString(type->name), added);
    }
    if (m_comparer) {
        // A service's rows come one by one, and each may change how its service compares.
        for (platform::TreeNode* up = added; up && up != &Root(); up = up->parent)
            MarkNode(AsSweep(up));
    }
    return added;
}

void SweepModel::RowEnded(HTREEITEM item) {
    if (!m_comparer) return;
    // Addresses, for one, are compared only once both lookups have ended.
    for (platform::TreeNode* up = item; up && up != TVI_ROOT && up != &Root(); up = up->parent)
        MarkNode(AsSweep(up));
}

void SweepModel::Clear(std::shared_ptr<const SweepRecord> earlier, QString since) {
    DeleteAllItems();
    m_typeRows.clear();
    m_now.reset();
    m_comparer.reset();
    m_earlier = std::move(earlier);
    m_since = std::move(since);
    if (m_earlier) m_comparer.emplace(*m_earlier);
}

QString SweepModel::SweepDone(const std::shared_ptr<const SweepRecord>& sweep) {
    m_now = sweep;
    if (!m_comparer) return {};
    // Done again (a type asked for later): what is gone is counted anew.
    RemoveGoneRows();
    return AddGoneRows();
}

QString SweepModel::CompareWith(const std::shared_ptr<const SweepRecord>& sweep,
                                std::shared_ptr<const SweepRecord> earlier, QString since) {
    RemoveGoneRows();
    m_now = sweep;
    m_comparer.reset();
    m_earlier = std::move(earlier);
    m_since = std::move(since);
    if (m_earlier) m_comparer.emplace(*m_earlier);
    MarkAll(&RootNode());
    return m_comparer && m_now && m_now->done ? AddGoneRows() : QString();
}

void SweepModel::MarkAll(platform::TreeNode* node) {
    for (const auto& child : node->children) {
        MarkNode(AsSweep(child.get()));
        MarkAll(child.get());
    }
}

void SweepModel::MarkNode(Node* node) {
    if (!node || node->gone) return;
    const Change change =
        m_comparer && m_now ? m_comparer->RowChange(*m_now, node->row) : Change::None;
    // A new service's details are new with it: its own row says so.
    const Mark mark = change == Change::Changed                                  ? Mark::Changed
                      : change == Change::New && IsServiceOrType(node->row.kind) ? Mark::New
                                                                                 : Mark::None;
    Show(node, {mark, mark != Mark::None});
}

void SweepModel::Show(Node* node, Look look) {
    if (node->look.mark == look.mark && node->look.own == look.own) return;
    node->look = look;
    NodeChanged(node, kLookRoles);
}

SweepModel::Node* SweepModel::AddGoneRow(HTREEITEM parent, const RowRef& row, bool sorted) {
    auto node = std::make_unique<Node>();
    node->text = RowText(*m_earlier, row);
    node->row = row;
    node->gone = true;
    node->look = {Mark::Gone, IsServiceOrType(row.kind)};
    return static_cast<Node*>(Insert(std::move(node), parent, sorted ? TVI_SORT : TVI_LAST));
}

QString SweepModel::AddGoneRows() {
    if (!m_comparer || !m_now) return {};
    const SweepChanges changes = m_comparer->Compare(*m_now);
    for (const ServiceChange& gone : changes.services) {
        if (gone.change != Change::Gone) continue;
        const QByteArray name = QByteArray::fromStdString(m_earlier->types[size_t(gone.type)].name);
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
    return Summary(changes);
}

void SweepModel::RemoveGoneRows() {
    for (auto it = m_typeRows.begin(); it != m_typeRows.end();)
        it = it.value()->gone ? m_typeRows.erase(it) : std::next(it);
    // The highest gone rows; each takes the rows under it along.
    std::vector<platform::TreeNode*> tops;
    const std::function<void(const platform::TreeNode*)> collect =
        [&](const platform::TreeNode* under) {
            for (const auto& child : under->children) {
                const Node* node = AsSweep(child.get());
                if (node && node->gone) {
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

std::optional<SweepModel::Shown> SweepModel::ShownBy(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return std::nullopt;
    return ShownBy(const_cast<HTREEITEM>(NodeOf(index)));
}

std::optional<SweepModel::Shown> SweepModel::ShownBy(HTREEITEM item) const {
    const Node* node = AsSweep(item);
    if (!node) return std::nullopt;
    const SweepRecord* sweep = node->gone ? m_earlier.get() : m_now.get();
    if (!sweep) return std::nullopt;
    return Shown{sweep, node->row};
}

Mark SweepModel::MarkOf(const QModelIndex& index) const {
    return Mark(data(index, kMarkRole).toInt());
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
            const SweepRecord* sweep = shown->gone ? m_earlier.get() : m_now.get();
            const ServiceType* type = sweep ? sweep->TypeOf(shown->row) : nullptr;
            if (type && shown->row.kind == Kind::Type) return QString(u'T' + Latin1(type->name));
            const Instance* instance = sweep ? sweep->InstanceOf(shown->row) : nullptr;
            if (instance && shown->row.kind == Kind::Instance) {
                const ServiceKey key = KeyOf(*type, *instance);
                return QString(u'I' + Latin1(key.name) + QChar(0) + Latin1(key.interface));
            }
            return node.text;
        }
        // Rows without a mark of their own say nothing of one.
        case platform::kCopiedSuffixRole:
            if (!shown->look.own || shown->look.mark == Mark::None) return {};
            return CopiedMark(shown->look.mark);
        case kMarkRole:
            if (!shown->look.own || shown->look.mark == Mark::None) return {};
            return int(shown->look.mark);
        case Qt::ToolTipRole:
        case Qt::AccessibleDescriptionRole: {
            const SweepRecord* sweep = shown->gone ? m_earlier.get() : m_now.get();
            const ServiceType* type = sweep ? sweep->TypeOf(shown->row) : nullptr;
            const bool asked = type && type->asked && shown->row.kind == Kind::Type;
            QStringList words;
            if (shown->look.mark != Mark::None) words << MarkDescription(shown->look.mark);
            if (asked) words << QStringLiteral("added by you");
            if (words.isEmpty()) return {};
            return words.join(QStringLiteral("; "));
        }
        default:
            return TreeItems::NodeData(node, role);
    }
}

}  // namespace discovery
