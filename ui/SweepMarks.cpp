// SPDX-License-Identifier: MIT
#include "ui/SweepMarks.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <array>

namespace sweep_marks {

namespace {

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

}  // namespace

QIcon MarkIcon(Mark mark) {
    if (mark == Mark::None) return {};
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

QVariant ShownSweep::NodeData(const platform::TreeNode& node, int role) const {
    const Look look = LookOf(node);
    if (role == Qt::DecorationRole && !look.own) {
        // A host that did not answer a check is flagged where a mark would be.
        const auto check = CheckOf(node);
        if (check && check->state == discovery::HostCheck::State::NotAnswering)
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    }
    if (look.mark == Mark::None) return SweepModel::NodeData(node, role);
    switch (role) {
        case Qt::DecorationRole:
            return look.own ? MarkIcon(look.mark) : QVariant();
        case Qt::FontRole: {
            // Only what the mark changes; the view's font gives the rest.
            QFont font;
            if (look.mark == Mark::Gone) {
                font.setItalic(true);
            } else {
                font.setBold(true);
            }
            return font;
        }
        case Qt::ForegroundRole:
            // Set apart from what the network answered now, in the theme's own subdued colour.
            if (look.mark != Mark::Gone) return {};
            return QGuiApplication::palette().color(QPalette::PlaceholderText);
        default:
            return SweepModel::NodeData(node, role);
    }
}

}  // namespace sweep_marks
