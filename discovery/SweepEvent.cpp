// SPDX-License-Identifier: MIT
#include "discovery/SweepEvent.h"

namespace discovery {

const char* EventName(SweepEvent::Kind kind) {
    switch (kind) {
        case SweepEvent::Kind::New:
            return "new";
        case SweepEvent::Kind::Gone:
            return "gone";
        case SweepEvent::Kind::Changed:
            // Changed falls out of the switch, so the return below also covers any value outside
            // the three kinds.
            break;
    }
    return "changed";
}

}  // namespace discovery
