// SPDX-License-Identifier: MIT
// The worker's record of one started request: the Avahi object serving it, the pool whose place
// it takes, and where it stands. It makes every move of its own (launched, adopted, finished,
// released) and needs of the worker only what JobHost offers. Its events come from Avahi's
// callbacks, whose userdata is the job (Userdata, Of), and are taken the same way whichever
// factory made the object. Everything here runs on Avahi's thread.
#pragma once

#include <avahi-common/defs.h>
#include <avahi-common/strlst.h>
#include <avahi-common/watch.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "dnssd/avahi/AvahiObject.h"
#include "dnssd/avahi/AvahiToDnsSd.h"
#include "dnssd/avahi/Pool.h"
#include "dnssd/avahi/Request.h"

namespace dnssd::avahi {

class Job;
class ObjectFactory;

// What a job needs of the worker that runs it.
class JobHost {
public:
    // The poll that runs the job's objects and timeouts.
    virtual const AvahiPoll* PollApi() const = 0;
    virtual ObjectFactory& Factory() = 0;
    // The job has finished: its objects go after this poll iteration, outside Avahi's callbacks.
    // `whileWaiting`: it had no place in its pool yet.
    virtual void Finished(Job& job, bool whileWaiting) = 0;
    // A watched job's first batch has ended: it leaves its pool after this poll iteration
    // (LeavePool).
    virtual void Watching(Job& job) = 0;

protected:
    ~JobHost() = default;
};

enum class JobState {
    Waiting,   // for a place in its pool
    Live,      // its Avahi object answers
    Finished,  // its object goes after this poll iteration; its events are ignored
};

// A watched request's job (Request::Watched) does not finish with its first batch: once that
// batch has ended its object leaves its pool and goes on reporting changes, until the request is
// stopped or the object fails. A watched resolve that timed out in its first batch goes on
// too (the service may answer later); one whose service went after that batch says nothing (its
// browse reports the removal), and answers again if it comes back.

class Job {
public:
    // A lookup with no address of a family yet takes "all for now" as that family's end only
    // this long after its objects were made. Avahi says it one second after the querier for the
    // record was made, so a lookup joining an older querier, or made before the stack's
    // interfaces were up, hears it before its own question had any time; and a responder that
    // multicast the record within the last second answers only the querier's second question
    // (RFC 6762, section 6). The rest is time for that answer on a busy network. A host that
    // says it has no address of a family (addresses of the other and an NSEC record denying
    // this one, RFC 6762, section 6.1) settles that family at once.
    static constexpr std::chrono::milliseconds kLookupWindow{1500};
    // Avahi says "all for now" from a timer a second after the querier was made, and the
    // daemon's event loop (like the worker's) runs a due timer before it reads its sockets or
    // sends: a service kept from running past that second says it before it has read the answers
    // waiting in its socket, or even sent its question. One heard more than kLate after it was
    // due is taken no sooner than kBehindHold later: time for answers on their way here, and for
    // answers to a question sent late. Any "all for now" is taken only once the mDNS sockets
    // have had nothing unread at two checks in a row, kBacklogCheck apart (what the service read
    // before the second is here by then), waiting at most kMaxBacklogWait for them to empty: a
    // socket nobody reads holds nothing longer.
    static constexpr std::chrono::milliseconds kAllForNowDue{1000};
    static constexpr std::chrono::milliseconds kLate{100};
    static constexpr std::chrono::milliseconds kBehindHold{300};
    static constexpr std::chrono::milliseconds kBacklogCheck{20};
    static constexpr std::chrono::milliseconds kMaxBacklogWait{3000};
    // Sockets that dropped datagrams while a question was out may have dropped its answers. Avahi
    // asks again one second after it first asked, and a responder that multicast an answer less
    // than a second before holds it back another second (RFC 6762, section 6; python-zeroconf:
    // 1 s and up to 320 ms more), so such a batch ends no sooner than this after its object was
    // made.
    static constexpr std::chrono::milliseconds kSecondChance{2500};

    Job(JobHost& host, std::shared_ptr<Request> request, Pool& pool);
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // What Avahi's callbacks are given, and the job they were given.
    void* Userdata() { return this; }
    static Job& Of(void* userdata) { return *static_cast<Job*>(userdata); }

    const Request& request() const { return *m_request; }
    const Query& query() const { return m_request->query(); }
    JobState State() const { return m_state; }
    // Whether its pool counts it among the early ones: started before its asker asked, and not
    // adopted since.
    bool CountedEarly() const { return m_countedEarly; }

    // The worker's moves. Waits for a place in its pool, its deadline running.
    void Enqueue();
    // Makes its object; a job whose object Avahi refuses fails and finishes.
    void Launch();
    // The engine adopted it after it was started early: it waits and counts as what the caller
    // waits on. Its deadline starts with StartDeadline.
    void Adopted();
    void StartDeadline();
    // Ends its batch with an error reply and finishes.
    void Fail(DNSServiceErrorType error);
    // Its events are ignored from now on; its host frees it.
    void Finish();
    // Frees its objects and gives their places back.
    void Release();
    // A watched job whose first batch has ended: its object no longer counts in its pool, and
    // what served only that batch (a lookup's host probe, its timers) goes.
    void LeavePool();

    // The events of the four kinds of Avahi object.
    void ServiceTypeEvent(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                          const char* type, const char* domain);
    void ServiceEvent(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                      const char* name, const char* type, const char* domain);
    void ResolverEvent(AvahiIfIndex interface, bool found, const char* name, const char* type,
                       const char* domain, const char* host, uint16_t port,
                       const AvahiStringList* txt, TxtListOrder txtOrder);
    // An event of a lookup's browser of `family`'s address records (A for IPv4, AAAA for IPv6).
    // `isAddress`: the record is of class IN and that type, its data the address bytes.
    void AddressEvent(DNSServiceProtocol family, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiBrowserEvent event, bool isAddress, const void* rdata, size_t size);
    // A record of class IN of the looked-up host, of type `type`: the probe's events.
    void HostRecordEvent(AvahiBrowserEvent event, uint16_t type, const void* rdata, size_t size);

private:
    using Clock = std::chrono::steady_clock;
    struct TimeoutDeleter {
        const AvahiPoll* api;
        void operator()(AvahiTimeout* timeout) const { api->timeout_free(timeout); }
    };
    using Timeout = std::unique_ptr<AvahiTimeout, TimeoutDeleter>;

    // Probes a lookup's host once its cache had no address of a family: whether the host says
    // it has none of it.
    struct HostProbe {
        std::unique_ptr<AvahiObject> objects;
        size_t places = 0;
        // The families the host has addresses of, as far as the probe saw.
        DNSServiceProtocol has = 0;
        // An NSEC record of the host denies one family (which one, its other records tell).
        bool deniesOne = false;
    };

    // Resolves and address lookups are done when their batch is, unless watched; browses go on.
    bool Done() const;
    // After an event: finishes a job that is done; a watched one whose batch has ended leaves
    // its pool.
    void AfterEvent();
    void WatchedResolverEvent(AvahiIfIndex interface, bool found, const char* name,
                              const char* type, const char* domain, const char* host, uint16_t port,
                              const AvahiStringList* txt, TxtListOrder txtOrder);
    // The common handling of a browser event (the answers themselves went to the request);
    // `family`: a lookup's browser's.
    void BrowserEvent(AvahiBrowserEvent event, DNSServiceProtocol family = 0);
    // Settles a lookup's families that its host denies having.
    void SettleDenied();
    // Places in the lookups pool if they are free: the probe never delays a lookup.
    void StartProbe();
    Timeout TimeoutIn(std::chrono::milliseconds delay, AvahiTimeoutCallback callback);
    static void OnDeadline(AvahiTimeout* timeout, void* userdata);
    // Takes the "all for now" held back (m_settleAll, m_settling) once a lookup's window is over
    // and the service has read what reached it and had its second chance, or at once when the
    // batch has already ended; until then, checks again later.
    void Settle();
    static void OnSettled(AvahiTimeout* timeout, void* userdata);

    JobHost& m_host;
    const std::shared_ptr<Request> m_request;
    Pool& m_pool;
    JobState m_state = JobState::Waiting;
    bool m_countedEarly;
    std::unique_ptr<AvahiObject> m_object;
    HostProbe m_probe;
    Timeout m_deadline;
    // The places its object takes in its pool, and whether it still counts there.
    size_t m_places = 0;
    bool m_inPool = true;
    bool m_watching = false;
    // When its object was made, and the sockets' drops by then.
    Clock::time_point m_launched;
    std::optional<uint64_t> m_droppedAtLaunch;
    // Its deferred "all for now": a browse's, and a lookup's of these families; when it was
    // first heard, since when the sockets have held unread datagrams, and the checks in a row
    // that found nothing unread.
    Timeout m_settle;
    bool m_settleAll = false;
    DNSServiceProtocol m_settling = 0;
    std::optional<Clock::time_point> m_heard;
    std::optional<Clock::time_point> m_backlogSince;
    int m_quietChecks = 0;
};

}  // namespace dnssd::avahi
