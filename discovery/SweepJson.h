// SPDX-License-Identifier: MIT
// A sweep as JSON: what Save writes, what `dromlet --json` prints and what Compare reads back.
// Every name and TXT entry keeps its bytes: one that is valid UTF-8 is a string, any other is
// {"hex": "..."}. res/sweep.schema.json describes both the sweep and what a comparison prints;
// docs/sweep-format.md shows an example.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

#include "discovery/SweepRecord.h"
#include "platform/Utf8.h"

namespace discovery {

// The format's version, and the oldest the reader takes: version 1 asked for IPv4 addresses
// only, and had no types asked for by name.
constexpr int kSweepJsonVersion = 2;
constexpr int kOldestSweepJsonVersion = 1;
// The largest file the reader takes: a thousand services make about 0.4 MB.
constexpr qint64 kMaxSweepJsonBytes = 16 * 1024 * 1024;

// The sweep as a JSON document ending in a newline. Types and instances are listed in the
// tree's order, which is the order they have when read back: the order of arrival is not kept.
QByteArray SweepToJson(const SweepRecord& sweep);

// What is new, gone and changed in `after` since `before`, by SweepComparer's rule, as a JSON
// document ending in a newline (each list in the tree's order).
QByteArray ChangesToJson(const SweepRecord& before, const SweepRecord& after);

struct SweepReading {
    std::optional<SweepRecord> sweep;  // none when the input is not a saved sweep
    QString error;                     // then what is wrong, on one line
};

// A saved sweep from its JSON text, exactly as it was written; anything else is refused with a
// message naming what is wrong, in time and memory bounded by the input's size.
SweepReading SweepFromJson(QByteArrayView json);
// The same from a file, whose size is checked first; the message gives the system's reason
// when the file cannot be read.
SweepReading LoadSweep(const QString& path);
// The same from standard input, read to its end.
SweepReading LoadSweepFromStandardInput();

// Writes `bytes` to `path` as OutputFile does: a regular or new file whole or not at all, a
// device, FIFO or socket straight into; a FIFO nobody reads from fails at once. Returns the
// system's reason when it could not.
std::optional<QString> SaveWhole(const QString& path, const QByteArray& bytes);

// The format's names for how far a request got, in the order of the record's states.
inline constexpr const char* kBrowseStateNames[] = {"open", "ended", "failed"};
inline constexpr const char* kResolveStateNames[] = {"failed", "open", "ended"};  // ResolveState
inline constexpr const char* kLookupStateNames[] = {"none", "failed", "open",
                                                    "ended"};  // LookupState

// The format's names of the address families, in the order of Family.
inline constexpr const char* kFamilyNames[] = {"ipv4", "ipv6"};

// Names and TXT entries are written as strings when they are well-formed UTF-8.
using platform::IsUtf8;

}  // namespace discovery
