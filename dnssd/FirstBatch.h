// SPDX-License-Identifier: MIT
// What one DNSServiceProcessResult hands over, for every backend that queues replies itself: the
// replies waiting now, never past the first one without kDNSServiceFlagsMoreComing. That reply
// ends the request's first batch; a sweep reads no further, so what waits behind it is dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <iterator>

#include "dnssd/DnsSd.h"

namespace dnssd {

template <typename Reply>
struct Handover {
    // To run the callback for, in order.
    std::deque<Reply> ready;
    // Whether `ready` ends with the reply that ends the first batch.
    bool endsBatch = false;
    // Waiting behind that reply, never to be delivered.
    size_t dropped = 0;
};

// Reply is any type with a DNSServiceFlags member `flags`. Empties `waiting`.
template <typename Reply>
Handover<Reply> TakeFirstBatch(std::deque<Reply>& waiting) {
    Handover<Reply> out;
    const auto end = std::find_if(waiting.begin(), waiting.end(), [](const Reply& reply) {
        return !(reply.flags & kDNSServiceFlagsMoreComing);
    });
    out.endsBatch = end != waiting.end();
    if (out.endsBatch) {
        out.ready.assign(std::make_move_iterator(waiting.begin()),
                         std::make_move_iterator(std::next(end)));
        out.dropped = waiting.size() - out.ready.size();
        waiting.clear();
    } else {
        out.ready.swap(waiting);
    }
    return out;
}

}  // namespace dnssd
