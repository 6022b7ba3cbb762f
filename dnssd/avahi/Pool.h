// SPDX-License-Identifier: MIT
// A kind of Avahi object whose live number is bounded, and the jobs waiting for a place in it:
// those the caller waits on first, in the order asked, then those started early. It reads the
// jobs' public state and changes none of it. Avahi's thread only.
#pragma once

#include <cstddef>
#include <deque>

namespace dnssd::avahi {

class Job;

class Pool {
public:
    // Jobs started early take at most this share of a pool (1/N), so that what the caller waits
    // on always finds places, whatever was started before it was asked for.
    static constexpr size_t kEarlyShare = 2;

    explicit Pool(size_t size) : m_size(size) {}
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    size_t Size() const { return m_size; }
    size_t Live() const { return m_live; }
    bool Waiting() const { return !m_awaitedQueue.empty() || !m_earlyQueue.empty(); }
    // Whether `places` more objects fit, without going before anyone waiting.
    bool HasRoomFor(size_t places) const { return !Waiting() && m_live + places <= m_size; }

    void Enqueue(Job& job);
    // A job started early was adopted: if it still waits, it now waits with those the caller
    // waits on.
    void Adopted(Job& job);
    // The next job to launch, taken out of the waiting ones; null when none may.
    Job* Next();
    // Jobs that finished while waiting no longer wait.
    void ForgetFinished();

    // Counting the places taken: a job's object, or a lookup's probe of its host.
    void Take(size_t places, bool early);
    void Give(size_t places, bool early);
    // A live job started early was adopted: its place no longer counts as early.
    void NoLongerEarly(size_t places);

private:
    size_t m_size;
    size_t m_live = 0;
    size_t m_liveEarly = 0;
    std::deque<Job*> m_awaitedQueue;
    std::deque<Job*> m_earlyQueue;
};

}  // namespace dnssd::avahi
