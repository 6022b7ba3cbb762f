// SPDX-License-Identifier: MIT
#include "dnssd/avahi/Pool.h"

#include <algorithm>

#include "dnssd/avahi/Job.h"

namespace dnssd::avahi {

void Pool::Enqueue(Job& job) {
    (job.CountedEarly() ? m_earlyQueue : m_awaitedQueue).push_back(&job);
}

void Pool::Adopted(Job& job) {
    // Only a job still waiting in the early queue moves, and it joins the back of the awaited
    // queue, behind those already there.
    if (job.State() != JobState::Waiting || !job.CountedEarly()) return;
    std::erase(m_earlyQueue, &job);
    m_awaitedQueue.push_back(&job);
}

Job* Pool::Next() {
    if (m_live >= m_size) return nullptr;
    // Integer share: with size 5, early jobs hold at most 5/2 = 2 places, so a third early job
    // waits even with places free.
    const bool earlyHasRoom = m_liveEarly < m_size / kEarlyShare;
    // Awaited jobs always go first; early ones only when none is awaited.
    std::deque<Job*>* queue = !m_awaitedQueue.empty()                 ? &m_awaitedQueue
                              : !m_earlyQueue.empty() && earlyHasRoom ? &m_earlyQueue
                                                                      : nullptr;
    if (!queue) return nullptr;
    Job* job = queue->front();
    queue->pop_front();
    return job;
}

void Pool::ForgetFinished() {
    const auto finished = [](const Job* job) { return job->State() == JobState::Finished; };
    std::erase_if(m_awaitedQueue, finished);
    std::erase_if(m_earlyQueue, finished);
}

void Pool::Take(size_t places, bool early) {
    m_live += places;
    if (early) m_liveEarly += places;
}

// Must mirror the Take it undoes, with the same places and early flag, or the counts no longer
// match the live objects.
void Pool::Give(size_t places, bool early) {
    m_live -= places;
    if (early) m_liveEarly -= places;
}

void Pool::NoLongerEarly(size_t places) {
    m_liveEarly -= places;
}

}  // namespace dnssd::avahi
