// SPDX-License-Identifier: MIT
// What one DNSServiceProcessResult hands over, for every backend that queues replies itself: the
// replies waiting now, never past the first one without kDNSServiceFlagsMoreComing. That reply
// ends the request's first batch; a sweep reads no further, so what waits behind it is dropped.
// A subordinate of a shared connection reads on (TakeWatched).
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

// A subordinate's handover: while its first batch is open, as TakeFirstBatch but keeping what
// waits behind the reply that ends it for the next call; after that batch, every reply waiting,
// each but the last with kDNSServiceFlagsMoreComing (another of its replies waits behind it) and
// the last without. `firstBatchOver` says, and becomes, whether that batch has been handed over.
template <typename Reply>
Handover<Reply> TakeWatched(std::deque<Reply>& waiting, bool& firstBatchOver) {
    Handover<Reply> out;
    if (!firstBatchOver) {
        const auto end = std::find_if(waiting.begin(), waiting.end(), [](const Reply& reply) {
            return !(reply.flags & kDNSServiceFlagsMoreComing);
        });
        out.endsBatch = end != waiting.end();
        const auto last = out.endsBatch ? std::next(end) : end;
        out.ready.assign(std::make_move_iterator(waiting.begin()), std::make_move_iterator(last));
        waiting.erase(waiting.begin(), last);
        firstBatchOver = out.endsBatch;
        return out;
    }
    out.ready.swap(waiting);
    for (size_t i = 0; i < out.ready.size(); ++i) {
        auto& flags = out.ready[i].flags;
        flags &= ~DNSServiceFlags{kDNSServiceFlagsMoreComing};
        if (i + 1 < out.ready.size()) flags |= kDNSServiceFlagsMoreComing;
    }
    return out;
}

}  // namespace dnssd
