// SPDX-License-Identifier: MIT
// What happened to one service while the network was watched: it came, it went, or its details
// changed. The window keeps them in its journal; `dromlet --watch` writes each as a line.
#pragma once

#include <QDateTime>
#include <cstdint>
#include <optional>
#include <string>

#include "discovery/SweepComparison.h"
#include "discovery/SweepRecord.h"

namespace discovery {

struct SweepEvent {
    enum class Kind : uint8_t { New, Gone, Changed };
    Kind kind = Kind::New;
    QDateTime time;    // UTC
    std::string type;  // the type's name as sent, "_ipp._tcp"
    // The service as it is after the event; one that went, as it was last.
    Instance service;
    // Changed: the service as it was, and what differs.
    std::optional<Instance> before = {};
    DetailChanges changes = {};
};

// The event's name in the journal and the stream: "new", "gone", "changed".
const char* EventName(SweepEvent::Kind kind);

}  // namespace discovery
