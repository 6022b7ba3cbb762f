// SPDX-License-Identifier: MIT
#include "ui/JournalWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

namespace journal_window {

JournalModel::JournalModel(size_t capacity, QObject* parent)
    : QAbstractListModel(parent), m_journal(capacity) {}

void JournalModel::Add(discovery::SweepEvent event) {
    // When the journal is full, the oldest row (row 0) is removed and announced before the new row
    // goes in, so the view stays in step and the count never exceeds the capacity.
    if (m_journal.Full()) {
        beginRemoveRows({}, 0, 0);
        m_journal.DropOldest();
        endRemoveRows();
    }
    // The new row goes at the end, so events stay in order, oldest first.
    const int row = rowCount();
    beginInsertRows({}, row, row);
    m_journal.Add(std::move(event));
    endInsertRows();
}

void JournalModel::Clear() {
    // A reset is announced around Clear because every row goes at once.
    beginResetModel();
    m_journal.Clear();
    endResetModel();
}

int JournalModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_journal.Events().size());
}

QVariant JournalModel::data(const QModelIndex& index, int role) const {
    // Indexes that are invalid or have a parent give no data.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Screen readers get the same event text as the display.
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    return discovery::EventText(m_journal.Events()[size_t(index.row())]);
}

JournalWindow::JournalWindow(JournalModel& model, QWidget* parent)
    : QDialog(parent), m_model(model), m_list(new QListView(this)), m_dropped(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Journal"));
    setModal(false);
    m_list->setModel(&m_model);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setUniformItemSizes(true);
    m_list->setAccessibleName(QStringLiteral("Events"));
    m_dropped->setAccessibleName(QStringLiteral("Dropped events"));

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* copy = buttons->addButton(QStringLiteral("&Copy"), QDialogButtonBox::ActionRole);
    QPushButton* clear = buttons->addButton(QStringLiteral("C&lear"), QDialogButtonBox::ResetRole);
    buttons->addButton(QDialogButtonBox::Close);
    connect(copy, &QPushButton::clicked, this, [this] { Copy(); });
    connect(clear, &QPushButton::clicked, this, [this] { m_model.Clear(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    // WidgetShortcut makes the standard Copy keys act only while the list has focus.
    auto* copyKey = new QShortcut(QKeySequence::Copy, m_list);
    copyKey->setContext(Qt::WidgetShortcut);
    connect(copyKey, &QShortcut::activated, this, [this] { Copy(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_dropped);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    resize(640, 360);

    // The newest event stays in view unless the user scrolled away from it.
    auto follow = [this] {
        QScrollBar* bar = m_list->verticalScrollBar();
        // Scrolls to the new row only when the view was at the bottom or within one step of it, so
        // a user reading older events is not moved.
        if (bar->value() >= bar->maximum() - 1) m_list->scrollToBottom();
    };
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, follow);
    // The dropped-events label is refreshed after every insert and every reset, and it is hidden
    // when there is nothing to say.
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, [this] { ShowDropped(); });
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] { ShowDropped(); });
    ShowDropped();
    // The window opens showing the newest events.
    m_list->scrollToBottom();
}

QString JournalWindow::CopiedText() const {
    QModelIndexList rows = m_list->selectionModel()->selectedRows();
    // With nothing selected, the whole journal is copied.
    if (rows.isEmpty()) return discovery::JournalText(m_model.Journal());
    // Selected rows come back in the order they were picked, so they are sorted by row to keep the
    // oldest-first order; each one is ended with a newline.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString text;
    for (const QModelIndex& row : rows) text += row.data().toString() + u'\n';
    return text;
}

void JournalWindow::Copy() const {
    QApplication::clipboard()->setText(CopiedText());
}

void JournalWindow::ShowDropped() {
    const QString text = discovery::DroppedText(m_model.Journal().Dropped());
    m_dropped->setText(text);
    m_dropped->setVisible(!text.isEmpty());
}

}  // namespace journal_window
