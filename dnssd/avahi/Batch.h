// SPDX-License-Identifier: MIT
// The batch rule of dns_sd.h: every reply of a batch but the last carries
// kDNSServiceFlagsMoreComing. Avahi only says afterwards that a batch is over (ALL_FOR_NOW,
// CACHE_EXHAUSTED), so the latest answer is held back until the next answer or the end shows
// whether it was the last. Nothing else is delayed.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "dnssd/DnsSd.h"

namespace dnssd::avahi {

struct BatchRules {
    // A resolve is one answer: the first one ends it.
    bool singleAnswer = false;
    // An address lookup's parts, one bit each (the address families it asks for). The batch
    // ends once every part has settled: its answers were in the cache (address records usually
    // come along with the service's records, so waiting out ALL_FOR_NOW's second would only
    // slow the sweep), or Settle says the part has had its chance or has nothing to give.
    unsigned parts = 0;
};

// Reply is any type with a DNSServiceFlags member `flags`.
template <typename Reply>
class Batch {
public:
    explicit Batch(BatchRules rules) : m_rules(rules) {}

    // Ended once a reply without MoreComing has gone out: that is where the caller stops
    // reading. A batch with nothing in it has not ended in that sense, so the first answer
    // after it, or a failure, still ends it.
    bool Ended() const { return m_ended; }
    // The parts that had an answer, held or released.
    unsigned AnsweredParts() const { return m_answeredParts; }

    // `part`: which of the rules' parts the answer belongs to, if it has parts.
    void Answer(Reply reply, std::vector<Reply>& out, unsigned part = 0) {
        m_answeredParts |= part;
        if (m_ended || m_rules.singleAnswer || m_allForNow) {
            Release(std::move(reply), out);
            return;
        }
        if (m_held) Emit(std::move(*m_held), kDNSServiceFlagsMoreComing, out);
        m_held = std::move(reply);
    }

    // May come more than once; only the first one (with the batch still open) matters.
    void AllForNow(std::vector<Reply>& out) {
        if (m_ended) return;
        m_allForNow = true;
        if (m_held) {
            Release(std::move(*m_held), out);
            m_held.reset();
        }
    }

    // The cache held what it had of `part`: a part with answers has settled.
    void CacheExhausted(std::vector<Reply>& out, unsigned part) {
        if (m_ended || !(m_answeredParts & part & m_rules.parts)) return;
        m_settledParts |= part;
        EndIfSettled(Reply{}, out);
    }

    // Parts that have settled without their answers in the cache: the network had its chance
    // to answer them, or they have nothing to give. Once every part has, the batch ends as at the
    // deadline.
    void Settle(unsigned parts, Reply error, std::vector<Reply>& out) {
        if (m_ended || !m_rules.parts) return;
        m_settledParts |= parts & m_rules.parts;
        EndIfSettled(std::move(error), out);
    }

    // Ends an open batch with an error reply; what was held still goes out before it.
    void Fail(Reply error, std::vector<Reply>& out) {
        if (m_ended) return;
        if (m_held) Emit(std::move(*m_held), kDNSServiceFlagsMoreComing, out);
        m_held.reset();
        Release(std::move(error), out);
    }

    // The caller's deadline: a batch that has answers ends with them, one that has none ends
    // with the given error reply.
    void Expire(Reply error, std::vector<Reply>& out) {
        if (m_ended) return;
        if (m_held) {
            Release(std::move(*m_held), out);
            m_held.reset();
        } else {
            Release(std::move(error), out);
        }
    }

private:
    void EndIfSettled(Reply error, std::vector<Reply>& out) {
        if ((m_settledParts & m_rules.parts) == m_rules.parts) Expire(std::move(error), out);
    }

    void Emit(Reply reply, DNSServiceFlags more, std::vector<Reply>& out) {
        reply.flags = (reply.flags & ~DNSServiceFlags{kDNSServiceFlagsMoreComing}) | more;
        out.push_back(std::move(reply));
    }

    // After the end of the batch every reply stands alone.
    void Release(Reply reply, std::vector<Reply>& out) {
        Emit(std::move(reply), 0, out);
        m_ended = true;
    }

    BatchRules m_rules;
    std::optional<Reply> m_held;
    bool m_allForNow = false;
    bool m_ended = false;
    unsigned m_answeredParts = 0;
    unsigned m_settledParts = 0;
};

}  // namespace dnssd::avahi
