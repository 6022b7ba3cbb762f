// SPDX-License-Identifier: MIT
#include "ui/SweepMarks.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>
#include <array>
#include <vector>

#include "discovery/ReplyText.h"
#include "platform/TreeCtrl.h"

using discovery::Change;
using discovery::RowRef;
using Kind = discovery::RowRef::Kind;

namespace sweep_marks {

namespace {

bool IsServiceOrType(Kind kind) {
    return kind == Kind::Type || kind == Kind::Instance;
}

// A disc in the mark's colour with a white sign: it reads the same on light and dark themes.
QPixmap DrawMark(Mark mark, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 16.0, size / 16.0);
    const QColor fill = mark == Mark::New       ? QColor(0x2e, 0x7d, 0x32)
                        : mark == Mark::Changed ? QColor(0xa8, 0x5a, 0x00)
                                                : QColor(0x6e, 0x6e, 0x6e);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(1, 1, 14, 14));
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    switch (mark) {
        case Mark::New:  // a plus
            painter.drawLine(QPointF(8, 4.5), QPointF(8, 11.5));
            painter.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
            break;
        case Mark::Gone:  // a minus
            painter.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
            break;
        default:  // a dot, as editors mark what was modified
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            painter.drawEllipse(QPointF(8, 8), 3, 3);
            break;
    }
    return pixmap;
}

QIcon MarkIcon(Mark mark) {
    // Made once and kept to the end: pixmaps must not outlive the application object.
    static const auto* icons = [] {
        auto* made = new std::array<QIcon, 3>;
        for (const Mark m : {Mark::New, Mark::Changed, Mark::Gone}) {
            QIcon& icon = (*made)[size_t(m) - 1];
            for (const int size : {16, 32}) icon.addPixmap(DrawMark(m, size));
        }
        return made;
    }();
    return (*icons)[size_t(mark) - 1];
}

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

const int kStyleRoles[] = {Qt::DecorationRole,
                           Qt::FontRole,
                           Qt::ForegroundRole,
                           Qt::ToolTipRole,
                           Qt::AccessibleDescriptionRole,
                           kMarkRole};

}  // namespace

Mark MarkOf(const QTreeWidgetItem* row) {
    return row ? Mark(row->data(0, kMarkRole).toInt()) : Mark::None;
}

QString CopiedMark(const QTreeWidgetItem* row) {
    return WordsOf(MarkOf(row)).copied;
}

SweepMarks::SweepMarks() = default;
SweepMarks::~SweepMarks() = default;

void SweepMarks::CompareWith(std::shared_ptr<const discovery::SweepRecord> earlier, QString since) {
    m_comparer.reset();
    m_earlier = std::move(earlier);
    m_since = std::move(since);
    if (m_earlier) m_comparer.emplace(*m_earlier);
}

void SweepMarks::Show(QTreeWidgetItem* item, Mark mark, bool ownMark) {
    if (mark == Mark::None) {
        // Rows never marked stay exactly as the tree made them.
        if (!item->data(0, Qt::AccessibleDescriptionRole).isValid()) return;
        for (const int role : kStyleRoles) item->setData(0, role, QVariant());
        return;
    }
    const QTreeWidget* tree = item->treeWidget();
    QFont font = tree ? tree->font() : QFont();
    if (mark == Mark::Gone) {
        font.setItalic(true);
        // Set apart from what the network answered now, in the theme's own subdued colour.
        if (tree) item->setForeground(0, tree->palette().color(QPalette::PlaceholderText));
    } else {
        font.setBold(true);
    }
    item->setFont(0, font);
    item->setData(0, Qt::AccessibleDescriptionRole, WordsOf(mark).description);
    item->setToolTip(0, WordsOf(mark).description);
    if (ownMark) {
        item->setIcon(0, MarkIcon(mark));
        item->setData(0, kMarkRole, int(mark));
    }
}

void SweepMarks::MarkRow(QTreeWidgetItem* item, const discovery::SweepRecord& now,
                         const RowRef& row) {
    if (!item) return;
    if (row.kind == Kind::Type && m_comparer) {
        if (const discovery::ServiceType* type = now.TypeOf(row)) {
            const QByteArray name = QByteArray::fromStdString(type->name);
            if (!m_typeRows.contains(name)) m_typeRows.insert(name, item);
        }
    }
    const Change change = m_comparer ? m_comparer->RowChange(now, row) : Change::None;
    // A new service's details are new with it: its own row says so.
    const Mark mark = change == Change::Changed                            ? Mark::Changed
                      : change == Change::New && IsServiceOrType(row.kind) ? Mark::New
                                                                           : Mark::None;
    if (MarkOf(item) != mark) Show(item, mark, true);
}

void SweepMarks::RowAdded(QTreeWidgetItem* item, const discovery::SweepRecord& now,
                          const RowRef& row) {
    if (!m_comparer || !item) return;
    MarkRow(item, now, row);
    switch (row.kind) {
        case Kind::Instance:
            MarkRow(item->parent(), now, {Kind::Type, row.type});
            break;
        case Kind::HostName:
            MarkRow(item->parent(), now, {Kind::Instance, row.type, row.instance});
            break;
        case Kind::Address:
            if (item->parent())
                MarkRow(item->parent()->parent(), now, {Kind::Instance, row.type, row.instance});
            break;
        default:
            break;
    }
}

void SweepMarks::RowEnded(QTreeWidgetItem* item, const discovery::SweepRecord& now,
                          const RowRef& row) {
    // Addresses are compared once both lookups have ended.
    if (m_comparer && item && row.kind == Kind::HostName)
        MarkRow(item->parent(), now, {Kind::Instance, row.type, row.instance});
}

QTreeWidgetItem* SweepMarks::AddGoneRow(QTreeWidgetItem* parent, const RowRef& row, bool sorted) {
    auto* item = new QTreeWidgetItem(QStringList{discovery::RowText(*m_earlier, row)});
    platform::PlaceRow(parent, item, sorted ? TVI_SORT : TVI_LAST);
    m_goneRows.insert(item, row);
    Show(item, Mark::Gone, IsServiceOrType(row.kind));
    return item;
}

QString SweepMarks::AddGoneRows(QTreeWidget* tree, const discovery::SweepRecord& now) {
    if (!m_comparer || !tree) return {};
    const discovery::SweepChanges changes = m_comparer->Compare(now);
    for (const discovery::ServiceChange& gone : changes.services) {
        if (gone.change != Change::Gone) continue;
        const QByteArray typeName =
            QByteArray::fromStdString(m_earlier->types[size_t(gone.type)].name);
        QTreeWidgetItem*& typeRow = m_typeRows[typeName];
        if (!typeRow)
            typeRow = AddGoneRow(tree->invisibleRootItem(), {Kind::Type, gone.type}, true);
        // The service's rows as the earlier sweep showed them, parents first.
        std::vector<QTreeWidgetItem*> parents{typeRow};
        for (const RowRef& row :
             discovery::RowAndBelow(*m_earlier, {Kind::Instance, gone.type, gone.instance})) {
            parents.resize(size_t(discovery::Depth(row.kind)));
            parents.push_back(AddGoneRow(parents.back(), row, row.kind == Kind::Instance));
        }
    }
    return discovery::Format(
        "Since %s: %d new, %d gone, %d changed",
        {m_since, QString::number(changes.newCount), QString::number(changes.goneCount),
         QString::number(changes.changedCount)});
}

const RowRef* SweepMarks::GoneRowOf(const QTreeWidgetItem* item) const {
    const auto it = m_goneRows.constFind(const_cast<QTreeWidgetItem*>(item));
    return it == m_goneRows.cend() ? nullptr : &it.value();
}

void SweepMarks::RemoveGoneRows() {
    for (auto it = m_typeRows.begin(); it != m_typeRows.end();)
        it = m_goneRows.contains(it.value()) ? m_typeRows.erase(it) : std::next(it);
    std::vector<QTreeWidgetItem*> tops;
    for (auto it = m_goneRows.cbegin(); it != m_goneRows.cend(); ++it) {
        if (!m_goneRows.contains(it.key()->parent())) tops.push_back(it.key());
    }
    m_goneRows.clear();
    // Deleting a row deletes the rows under it.
    for (QTreeWidgetItem* row : tops) delete row;
}

void SweepMarks::ForgetRows() {
    m_typeRows.clear();
    m_goneRows.clear();
}

}  // namespace sweep_marks
