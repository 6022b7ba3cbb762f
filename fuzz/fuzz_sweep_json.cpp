// SPDX-License-Identifier: MIT
// Saved sweeps a user opens: the reader takes a file whole or refuses it with a message, and what
// it takes writes back out and reads again as the same record. Input: the file's bytes.
#include <QByteArray>

#include "discovery/SweepComparison.h"
#include "discovery/SweepJson.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::string Shown(const QByteArray& bytes) {
    return fuzz::Shown(std::string_view(bytes.constData(), size_t(bytes.size())).substr(0, 2000));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const discovery::SweepReading reading = discovery::SweepFromJson(input);
    if (!reading.sweep) {
        FUZZ_CHECK(!reading.error.isEmpty(), "refused without a reason: " + Shown(input));
        FUZZ_CHECK(!reading.error.contains(u'\n'),
                   "a reason over lines: " + reading.error.toStdString());
        return 0;
    }
    FUZZ_CHECK(reading.error.isEmpty(), "taken with a reason: " + reading.error.toStdString());

    const QByteArray written = discovery::SweepToJson(*reading.sweep);
    const discovery::SweepReading again = discovery::SweepFromJson(written);
    FUZZ_CHECK(again.sweep.has_value(),
               "its own output is refused: " + again.error.toStdString() + "\n" + Shown(written));
    FUZZ_CHECK(*again.sweep == discovery::InTreeOrder(*reading.sweep),
               "read back as another record: " + Shown(input) + "\nwritten as " + Shown(written));
    FUZZ_CHECK(discovery::SweepToJson(*again.sweep) == written,
               "written twice, two files: " + Shown(written));

    // A sweep compared with itself has nothing new, gone or changed.
    const discovery::SweepChanges changes =
        discovery::SweepComparer(*reading.sweep).Compare(*reading.sweep);
    FUZZ_CHECK(changes.services.empty(), "a sweep differs from itself: " + Shown(input));
    return 0;
}
