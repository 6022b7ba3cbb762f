// SPDX-License-Identifier: MIT
#include "platform/OneLine.h"

namespace platform {

// The reserve is only a lower bound, since each escaped character grows from one character to four
// or six.
QString OnOneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control) {
            // For example, a line feed (U+000A) becomes the four characters \x0a, with the hex
            // padded to two digits.
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else if (category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace platform
