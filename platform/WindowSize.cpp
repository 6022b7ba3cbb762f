// SPDX-License-Identifier: MIT
#include "platform/WindowSize.h"

#include <QScreen>
#include <QWidget>

#include "platform/Settings.h"

namespace platform {

namespace {
// Keys inside the window's own settings group, so each window keeps its own size under its
// section.
constexpr QLatin1StringView kWidth{"width"}, kHeight{"height"}, kMaximized{"maximized"};
}

void RestoreSize(QWidget* window, const QString& section) {
    const auto settings = AppSettings();
    settings->beginGroup(section);
    bool hasWidth = false, hasHeight = false;
    const QSize saved(settings->value(kWidth).toInt(&hasWidth),
                      settings->value(kHeight).toInt(&hasHeight));
    // Both numbers must be present and read as integers; otherwise, as on a first run, the window
    // keeps the size its layout gave it.
    if (!hasWidth || !hasHeight) return;
    const QSize least = window->minimumSize();
    QSize size = saved.expandedTo(least);
    // Only the text "true" counts as maximised, which is how the bool written by SaveSize reads
    // back.
    bool maximized = settings->value(kMaximized).toString() == u"true";
    if (const QScreen* shownOn = window->screen()) {
        const QSize room = shownOn->availableGeometry().size();
        maximized = maximized || size.width() > room.width() || size.height() > room.height();
        // Example: 1600x1000 saved, 1366x728 of room: the window opens maximised at 1366x728. The
        // second expandedTo lets the minimum size win over the room.
        size = size.boundedTo(room).expandedTo(least);
    }
    window->resize(size);
    if (maximized) window->setWindowState(Qt::WindowMaximized);
}

void SaveSize(const QWidget* window, const QString& section, QSize layoutSize) {
    const bool maximized = window->isMaximized();
    // A maximised window keeps its normal size, so unmaximising after a restore goes back to it.
    QSize size = maximized ? window->normalGeometry().size() : window->size();
    // A window never shown may report an empty size; the layout size stands in.
    if (size.isEmpty()) size = layoutSize;
    const auto settings = AppSettings();
    settings->beginGroup(section);
    if (size == layoutSize && !maximized) {
        // Inside the group, remove(QString()) drops the whole section, so RestoreSize finds no
        // width and leaves the layout size.
        if (!settings->childKeys().isEmpty()) settings->remove(QString());
        return;
    }
    settings->setValue(kWidth, size.width());
    settings->setValue(kHeight, size.height());
    settings->setValue(kMaximized, maximized);
}

}  // namespace platform
