// SPDX-License-Identifier: MIT
#include "platform/DialogTemplate.h"

#include <QApplication>
#include <QFontMetrics>
#include <map>

namespace {
std::map<UINT, const DialogTemplate*>& Templates() {
    static std::map<UINT, const DialogTemplate*> templates;
    return templates;
}

// Rounds a * b / c to nearest, as the platform's MulDiv does for positive values.
int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    return int(product >= 0 ? (product + c / 2) / c : (product - c / 2) / c);
}
}  // namespace

void RegisterDialogTemplate(const DialogTemplate* dialogTemplate) {
    Templates()[dialogTemplate->id] = dialogTemplate;
}

const DialogTemplate* FindDialogTemplate(UINT id) {
    const auto it = Templates().find(id);
    return it == Templates().end() ? nullptr : it->second;
}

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

QFont DialogFont(const DialogTemplate& dialogTemplate) {
    // "MS Shell Dlg" names the shell's dialog font, not a face: use the desktop's.
    QFont font = QApplication::font();
    Q_UNUSED(dialogTemplate);
    return font;
}
