// SPDX-License-Identifier: MIT
// The order in which the tree control sorts rows, for anything that must list rows as the tree
// shows them.
#pragma once

#include <QString>

namespace platform {
// How TVI_SORT orders rows: by their texts, ignoring case, as the user's locale collates them.
int CompareRowTexts(const QString& a, const QString& b);
}  // namespace platform
