// SPDX-License-Identifier: MIT
// Requests started early: as soon as an answer names them (a type's instance browse, an
// instance's resolve, a host's address lookup), before the engine asks for them, so that the
// engine's request, when it comes, adopts one whose answer is already waiting and reads it in the
// same tick. They wait under the query the engine will make, each with the request whose answer
// started it: what the engine never asks for goes with that request's batch. Not thread-safe:
// the backend's lock guards it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dnssd/avahi/Request.h"

namespace dnssd::avahi {

struct QueryKeyHash {
    size_t operator()(const QueryKey& key) const;
};

class EarlyRequests {
public:
    // One parent starts at most this many instance browses early: they live as long as a
    // browser, while resolves and lookups end with their answer.
    static constexpr size_t kMaxBrowsesPerParent = 256;
    // At most this many requests wait at once.
    static constexpr size_t kMaxWaiting = 2048;

    // Whether a request for `key`, started from an answer of `parent`, may wait: not once the
    // parent's batch was handed over (its answers are not read) or the parent was closed or
    // dropped, not past the limits, and not twice for one parent.
    bool Admits(const Request& parent, const QueryKey& key) const;
    // Makes `request` wait under `key`, started from an answer of `parent`. Admits said yes.
    void Add(const Request& parent, QueryKey key, std::shared_ptr<Request> request);
    // The request the engine's `query` stands for, taken out of the waiting ones; null if none.
    // One started by the answer being handed over (`delivering`) is the asker's own, since the
    // engine asks for a follow-up inside the callback of the answer that named it; otherwise one
    // whose batch is complete, which is read at once.
    std::shared_ptr<Request> Take(const Query& query, const Request* delivering);
    // Takes out what `parent`'s answers started and is still waiting, and in turn what those
    // started; none of it takes events any more.
    std::vector<std::shared_ptr<Request>> DropStartedBy(const Request& parent);
    // Takes out everything waiting.
    std::vector<std::shared_ptr<Request>> TakeAll();

    size_t Waiting() const { return m_waiting.size(); }

private:
    struct Entry {
        std::shared_ptr<Request> request;
        const Request* parent;
    };
    struct Started {
        std::vector<QueryKey> keys;
        size_t browses = 0;
    };

    std::unordered_multimap<QueryKey, Entry, QueryKeyHash> m_waiting;
    std::unordered_map<const Request*, Started> m_startedBy;
};

}  // namespace dnssd::avahi
