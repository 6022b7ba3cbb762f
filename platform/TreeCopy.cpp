// SPDX-License-Identifier: MIT
#include "platform/TreeCopy.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeWidget>

namespace platform {

namespace {

// Plain text only: a row's text is network data and must never be offered as markup.
void CopyText(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

class RowCopyFilter final : public QObject {
public:
    explicit RowCopyFilter(QTreeWidget* tree) : QObject(tree), m_tree(tree) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_tree || event->type() != QEvent::KeyPress) return false;
        if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) return false;
        // QAbstractItemView's own Copy handling (Qt 6) copies the current row even when nothing
        // is selected.
        if (const QTreeWidgetItem* row = SelectedRow(m_tree)) CopyText(row->text(0));
        return true;
    }

private:
    QTreeWidget* m_tree;
};

QString Rows(const QTreeWidgetItem* parent, int depth, QString (*shown)(const QString&)) {
    QString out;
    if (!parent) return out;
    for (int i = 0; i < parent->childCount(); ++i) {
        const QTreeWidgetItem* child = parent->child(i);
        out += QString(depth * 2, u' ') + shown(child->text(0)) + u'\n';
        out += Rows(child, depth + 1, shown);
    }
    return out;
}

QString AsItIs(const QString& text) {
    return text;
}

}  // namespace

QString OnOneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control) {
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else if (category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

QString RowsAsText(const QTreeWidgetItem* parent, int depth) {
    return Rows(parent, depth, AsItIs);
}

QString RowWithDetails(const QTreeWidgetItem* row) {
    return row ? OnOneLine(row->text(0)) + u'\n' + Rows(row, 1, OnOneLine) : QString();
}

void EnableRowCopy(QTreeWidget* tree) {
    tree->installEventFilter(new RowCopyFilter(tree));
}

QTreeWidgetItem* SelectedRow(const QTreeWidget* tree) {
    return tree->selectedItems().value(0);
}

QTreeWidgetItem* RowAt(const QTreeWidget* tree, const QPoint& globalPos) {
    const QWidget* viewport = tree->viewport();
    const QPoint pos = viewport->mapFromGlobal(globalPos);
    return viewport->rect().contains(pos) ? tree->itemAt(pos) : nullptr;
}

QPoint RowMenuAnchor(QTreeWidget* tree, QTreeWidgetItem* row) {
    tree->scrollToItem(row);
    // A long row reaches past the view; anchor on the part that shows.
    const QRect shown = tree->visualItemRect(row).intersected(tree->viewport()->rect());
    return tree->viewport()->mapToGlobal(shown.center());
}

void AddCopyItems(QMenu& menu, const QTreeWidgetItem* row, std::function<QString()> details) {
    if (!details) details = [row] { return RowWithDetails(row); };
    menu.addAction(QStringLiteral("&Copy"), [row] { CopyText(row->text(0)); });
    menu.addAction(QStringLiteral("Copy with &details"),
                   [details = std::move(details)] { CopyText(details()); });
    menu.addSeparator();
}

}  // namespace platform
