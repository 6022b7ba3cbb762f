// SPDX-License-Identifier: MIT
// The worker's record of one started request: the Avahi object serving it, the pool whose place
// it takes, and where it stands. Its events come from Avahi's callbacks, whose userdata is the
// job (Userdata, Of), and are taken the same way whichever factory made the object. Everything
// here runs on Avahi's thread.
#pragma once

#include <avahi-common/defs.h>
#include <avahi-common/strlst.h>
#include <avahi-common/watch.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "dnssd/avahi/AvahiObject.h"
#include "dnssd/avahi/AvahiToDnsSd.h"
#include "dnssd/avahi/Request.h"

namespace dnssd::avahi {

class Job;
class WorkerSource;

// A kind of Avahi object whose live number is bounded, and the jobs waiting for a place in it:
// those the caller waits on first, in the order asked, then those started early.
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
    bool Waiting() const { return !m_asked.empty() || !m_early.empty(); }
    // Whether `places` more objects fit, without going before anyone waiting.
    bool HasRoomFor(size_t places) const { return !Waiting() && m_live + places <= m_size; }

    void Enqueue(Job& job);
    // A job started early was asked for: if it still waits, it now waits with the asked ones.
    void Asked(Job& job);
    // The next job to launch, taken out of the waiting ones; null when none may.
    Job* Next();
    // Jobs that finished while waiting no longer wait.
    void ForgetFinished();

    // Counting the places taken: a job's object, or a lookup's probe of its host.
    void Take(size_t places, bool early);
    void Give(size_t places, bool early);
    // A live job started early was asked for: its place no longer counts as early.
    void NoLongerEarly(size_t places);

private:
    size_t m_size;
    size_t m_live = 0;
    size_t m_liveEarly = 0;
    std::deque<Job*> m_asked;
    std::deque<Job*> m_early;
};

enum class JobState {
    Waiting,   // for a place in its pool
    Live,      // its Avahi object answers
    Finished,  // its object goes after this poll iteration; its events are ignored
};

class Job {
public:
    Job(WorkerSource& source, std::shared_ptr<Request> request, Pool& pool);
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // What Avahi's callbacks are given, and the job they were given.
    void* Userdata() { return this; }
    static Job& Of(void* userdata) { return *static_cast<Job*>(userdata); }

    const Query& query() const { return m_request->query(); }

    // The events of the four kinds of Avahi object.
    void ServiceTypeEvent(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                          const char* type, const char* domain);
    void ServiceEvent(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                      const char* name, const char* type, const char* domain);
    void ResolverEvent(AvahiIfIndex interface, bool found, const char* name, const char* type,
                       const char* domain, const char* host, uint16_t port,
                       const AvahiStringList* txt, TxtListOrder txtOrder);
    // `isA`: the record is of class IN and type A, its data the four address bytes.
    void AddressEvent(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                      bool isA, const void* rdata, size_t size);
    // A record of class IN of the looked-up host, of type `type`: the probe's events.
    void HostRecordEvent(AvahiBrowserEvent event, uint16_t type, const void* rdata, size_t size);

private:
    friend class WorkerSource;
    friend class Pool;

    using Clock = std::chrono::steady_clock;
    struct TimeoutDeleter {
        const AvahiPoll* api;
        void operator()(AvahiTimeout* timeout) const { api->timeout_free(timeout); }
    };
    using Timeout = std::unique_ptr<AvahiTimeout, TimeoutDeleter>;

    // Probes a lookup's host once its cache had no address: whether the host says it has none.
    struct HostProbe {
        std::unique_ptr<AvahiObject> objects;
        bool hasIPv6 = false;
        bool deniesIPv4 = false;
    };

    // Resolves and address lookups are done when their batch is; browses go on.
    bool Done() const;
    // The common handling of a browser event (the answers themselves went to the request).
    void BrowserEvent(AvahiBrowserEvent event);
    // The job was asked for after it was started early.
    void MarkAsked();
    // Frees its objects and gives their places back.
    void Release();
    Timeout TimeoutIn(std::chrono::milliseconds delay, AvahiTimeoutCallback callback);
    void StartDeadline();
    static void OnDeadline(AvahiTimeout* timeout, void* userdata);
    static void OnSettled(AvahiTimeout* timeout, void* userdata);

    WorkerSource& m_source;
    const std::shared_ptr<Request> m_request;
    Pool& m_pool;
    JobState m_state = JobState::Waiting;
    // Started before its asker asked for it, and not asked for yet.
    bool m_early;
    std::unique_ptr<AvahiObject> m_object;
    HostProbe m_probe;
    Timeout m_deadline;
    // When its object was made, and a lookup's deferred "all for now".
    Clock::time_point m_launched;
    Timeout m_settle;
};

}  // namespace dnssd::avahi
