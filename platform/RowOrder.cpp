// SPDX-License-Identifier: MIT
#include "platform/RowOrder.h"

#include <QCollator>

namespace platform {

// The collator is built once, on the first call. Ignoring case makes "abc" and "ABC" compare equal
// (0), so SortedPlace keeps such rows in their order of arrival.
int CompareRowTexts(const QString& a, const QString& b) {
    static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b);
}

// Simulates adding the rows one at a time. For example, {"b","a","B"} gives [0], then [1,0], and
// then "B" equals "b" and goes after it, giving [1,0,2].
std::vector<int> SortedOrder(const std::vector<QString>& texts) {
    std::vector<int> order;
    order.reserve(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const size_t place = SortedPlace(
            order.size(), [&](size_t k) -> const QString& { return texts[size_t(order[k])]; },
            texts[i]);
        order.insert(order.begin() + std::ptrdiff_t(place), int(i));
    }
    return order;
}

}  // namespace platform
