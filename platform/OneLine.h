// SPDX-License-Identifier: MIT
// Text shown on one line, whatever it holds: a row copied with details, a line on standard error.
#pragma once

#include <QString>

namespace platform {
// The text on one line: control characters (line breaks among them) and the Unicode line and
// paragraph separators as visible escapes, \x0a or \u2028; everything else as it is.
QString OnOneLine(const QString& text);
}  // namespace platform
