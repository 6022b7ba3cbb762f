// SPDX-License-Identifier: MIT
// Requests started early: as soon as an answer names them (a type's instance browse, an
// instance's resolve, a host's address lookup), before the engine asks for them, so that the
// engine's request, when it comes, adopts one whose answer is already waiting and reads it in the
// same tick. They wait under the query the engine will make, each with the request whose answer
// started it: what the engine never asks for goes with that request's batch, or, when that
// request is watched (a subordinate, which has no last batch), once the answer that started it
// has been handed over (the engine asks for a follow-up inside that answer's callback). One
// started by a watched request is watched too, and only a subordinate adopts it (only a request
// of its own adopts one that is not). This is their whole life until adopted: started (Avahi's
// thread), adopted or dropped (the caller's thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dnssd/avahi/Connection.h"
#include "dnssd/avahi/Request.h"
#include "dnssd/avahi/Source.h"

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

    // What it starts goes to `source`, which must outlive every call but CloseAll.
    explicit EarlyRequests(Source& source) : m_source(source) {}
    EarlyRequests(const EarlyRequests&) = delete;
    EarlyRequests& operator=(const EarlyRequests&) = delete;

    // The follow-up (Request::SetFollowUp) of a request whose answers lead the engine to further
    // requests: it starts them here.
    Request::FollowUp Starter();
    // Avahi's thread: an answer of `parent` shows that the engine will ask for `query` next. It
    // is started now, with no deadline (the asker's clock starts when it asks; one never asked
    // for ends at Avahi's "all for now" or with its parent's batch), unless Avahi cannot take
    // it, or it may not wait (Admits). The key it waits under, if it was started.
    std::optional<QueryKey> Start(const Request& parent, Query query);
    // Any thread: the address families the engine's lookups ask for, which the early ones then
    // ask for too; IPv4 until it says otherwise. It asks the same of every host in a sweep.
    void LookUpFamilies(DNSServiceProtocol families) { m_lookupFamilies = families; }
    // Caller's thread: the early request the engine's `query` stands for, adopted with the
    // asker's callback, context, host name and deadline; null when none waits, and the engine's
    // request is to be opened anew. One started by the answer being handed over (`delivering`)
    // is the asker's own, since the engine asks for a follow-up inside the callback of the answer
    // that named it; otherwise one whose batch has ended, which is read at once. With a
    // `connection` the asker is a subordinate of it, and takes only a watched one.
    std::shared_ptr<Request> Adopt(const Query& query, const Request* delivering,
                                   ReplyCallback callback, void* context, std::string askedHost,
                                   std::shared_ptr<Connection> connection = nullptr);
    // Caller's thread, once `parent` is retired or closed: what its answers started and nobody
    // adopted is closed and stopped, and in turn what those started.
    void DropStartedBy(const Request& parent);
    // Caller's thread, once a watched `parent` has handed over the answer that started the
    // request waiting under `key`: unless adopted, it goes as DropStartedBy drops.
    void DropUnadopted(const Request& parent, const QueryKey& key);
    // Caller's thread, once the source has stopped: closes everything still waiting.
    void CloseAll();

    size_t Waiting() const;

private:
    struct Entry {
        std::shared_ptr<Request> request;
        const Request* parent;
    };
    struct Started {
        std::vector<QueryKey> keys;
        size_t browses = 0;
    };

    // With m_mutex held: whether a request for `key`, started from an answer of `parent`, may
    // wait: not once the parent's batch was handed over (its answers are not read) or the
    // parent was closed or dropped, not past the limits, and not twice for one parent.
    bool AdmitsLocked(const Request& parent, const QueryKey& key) const;
    // With m_mutex held: takes out the request the engine's `query` stands for, watched or not.
    std::shared_ptr<Request> TakeLocked(const Query& query, const Request* delivering,
                                        bool watched);
    // With m_mutex held: `entry` no longer waits. A watched parent's count of what it started
    // counts only what waits, since it starts as long as it lives.
    void ForgetLocked(const QueryKey& key, const Entry& entry);
    // With m_mutex held: takes out what `parent` started under `key` and everything those
    // started in turn, stopping them from taking events; the caller closes and stops them.
    void TakeTreeLocked(const Request& parent, const QueryKey* key,
                        std::vector<std::shared_ptr<Request>>& dropped);

    Source& m_source;
    mutable std::mutex m_mutex;
    std::unordered_multimap<QueryKey, Entry, QueryKeyHash> m_waiting;
    std::unordered_map<const Request*, Started> m_startedBy;
    std::atomic<DNSServiceProtocol> m_lookupFamilies{kDNSServiceProtocol_IPv4};
};

}  // namespace dnssd::avahi
