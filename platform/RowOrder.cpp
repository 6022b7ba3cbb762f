// SPDX-License-Identifier: MIT
#include "platform/RowOrder.h"

#include <QCollator>

namespace platform {

int CompareRowTexts(const QString& a, const QString& b) {
    static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b);
}

}  // namespace platform
