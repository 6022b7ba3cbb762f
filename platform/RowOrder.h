// SPDX-License-Identifier: MIT
// The order in which the tree sorts rows: the one rule for the tree's model and for anything that
// lists rows as the tree shows them (a sweep written out).
#pragma once

#include <QString>
#include <cstddef>
#include <vector>

namespace platform {

// How TVI_SORT orders rows: by their texts, ignoring case, as the user's locale collates them.
int CompareRowTexts(const QString& a, const QString& b);

// Where TVI_SORT places a row among `count` siblings already in order (the text of the i-th
// given by textAt(i)): after every sibling whose text sorts before or equal to its own, so rows
// of one text keep their order of arrival.
template <typename TextAt>
size_t SortedPlace(size_t count, const TextAt& textAt, const QString& text) {
    size_t low = 0;
    size_t high = count;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (CompareRowTexts(textAt(mid), text) <= 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

// The order rows of these texts take when added one by one, in this order, with TVI_SORT: their
// indexes as the tree shows them.
std::vector<int> SortedOrder(const std::vector<QString>& texts);

}  // namespace platform
