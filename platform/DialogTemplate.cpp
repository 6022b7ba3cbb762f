// SPDX-License-Identifier: MIT
#include "platform/DialogTemplate.h"

#include <QApplication>
#include <QFontMetrics>
#include <algorithm>

namespace {
// Rounds a * b / c to nearest, as the platform's MulDiv does for positive values.
int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    return int(product >= 0 ? (product + c / 2) / c : (product - c / 2) / c);
}
}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The platform's average width: the 52 letters of the alphabet, rounded.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = std::max(1, (letters / 26 + 1) / 2);
    m_baseY = std::max(1, metrics.height());
}

int DialogUnits::X(int units) const {
    return MulDiv(units, m_baseX, 4);
}
int DialogUnits::Y(int units) const {
    return MulDiv(units, m_baseY, 8);
}

QRect DialogUnits::Rect(int x, int y, int cx, int cy) const {
    return QRect(X(x), Y(y), X(cx), Y(cy));
}

QRect Anchored(const QRect& rect, const DialogAnchor& anchor, const QSize& growth) {
    const int dx = growth.width(), dy = growth.height();
    return QRect(rect.x() + dx * anchor.moveX / 100, rect.y() + dy * anchor.moveY / 100,
                 rect.width() + dx * anchor.sizeX / 100, rect.height() + dy * anchor.sizeY / 100);
}

QFont DialogFont() {
    // The shell font ("MS Shell Dlg") names the desktop's dialog font, not a face.
    return QApplication::font();
}
