// SPDX-License-Identifier: MIT
// The source of every Avahi-backed request: a thread of its own running an AvahiSimplePoll, the
// commands the caller's thread posts to it (a short mutex and an eventfd the poll watches), one
// job per started request, pools that bound how many Avahi objects live at once, deadlines, and
// freeing finished objects outside Avahi's callbacks. What the objects are comes from its maker:
// the client library over avahi-daemon, or the stack inside the program.
#pragma once

#include <avahi-common/simple-watch.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dnssd/avahi/AvahiObjects.h"
#include "dnssd/avahi/Source.h"

namespace dnssd::avahi {

// Browses live as long as their request, resolves and address lookups only until their answer,
// so each kind draws on a pool of its own and a sweep's burst of lookups cannot starve the
// browses (or the reverse).
enum class Pool { Browsers, Lookups };

class WorkerSource final : public Source {
public:
    // Creations past a pool's size wait until objects of that pool are freed. avahi-daemon
    // refuses a client more than 1024 objects; the built-in stack has no such limit, but every
    // live object is a question on the network.
    static constexpr size_t kMaxLiveBrowsers = 700;
    static constexpr size_t kMaxLiveLookups = 256;
    // Requests started ahead of their asker fill at most this share of a pool (1/N), so that
    // what the caller waits on always finds places, whatever was started ahead of it.
    static constexpr size_t kAheadShare = 2;
    // Avahi says "all for now" one second after the querier for a record was first made, and
    // lookups of one record share it: a lookup that joins an older querier, or one made before
    // the stack's interfaces were up, hears it before its own question had any time. And a
    // responder that multicast the record less than a second ago stays silent to the first
    // question (RFC 6762, section 6), answering only the querier's second one, a second in. A
    // lookup without any address therefore takes "all for now" as its end only this long after
    // its object was made: past that second question and its answer, which on a busy network
    // (a thousand services) can take a few hundred milliseconds; with 1.2 s, lookups there
    // ended without the address that came a moment later.
    // A host that says it has none ends its lookup at once: it has IPv6 addresses, and an NSEC
    // record of its name denies IPv4 (RFC 6762, section 6.1). That its IPv6 addresses are
    // known while no IPv4 one is proves nothing by itself: on a busy network the cache may
    // hold one and not yet, or no longer, the other.
    static constexpr std::chrono::milliseconds kLookupWindow{1500};

    // Null when the maker's service cannot be had, or no poll or thread could be made.
    static std::unique_ptr<WorkerSource> Create(const MakeObjects& make);
    // Ends Avahi's thread; then the jobs free their objects, the maker its client or stack, and
    // last the poll they all ran on (the members' order).
    ~WorkerSource() override;
    WorkerSource(const WorkerSource&) = delete;
    WorkerSource& operator=(const WorkerSource&) = delete;

    const char* Name() const override { return m_objects->Name(); }
    bool Running() const override { return m_running; }
    std::string DefaultDomain() const override { return m_defaultDomain; }
    void Start(std::shared_ptr<Request> request) override;
    void Stop(std::shared_ptr<Request> request) override;
    void Asked(std::shared_ptr<Request> request) override;

    // Avahi's thread: the events of the four kinds of Avahi object, taken the same way whichever
    // maker delivered them. `job` is the userdata the maker was given; a finished job ignores
    // them.
    static void ServiceTypeEvent(void* job, AvahiIfIndex interface, AvahiProtocol protocol,
                                 AvahiBrowserEvent event, const char* type, const char* domain);
    static void ServiceEvent(void* job, AvahiIfIndex interface, AvahiProtocol protocol,
                             AvahiBrowserEvent event, const char* name, const char* type,
                             const char* domain);
    static void ResolverEvent(void* job, AvahiIfIndex interface, bool found, const char* name,
                              const char* type, const char* domain, const char* host, uint16_t port,
                              const AvahiStringList* txt, TxtListOrder txtOrder);
    // `isA`: the record is of class IN and type A, its data the four address bytes.
    static void AddressEvent(void* job, AvahiIfIndex interface, AvahiProtocol protocol,
                             AvahiBrowserEvent event, bool isA, const void* rdata, size_t size);
    // A record of class IN of the looked-up host, of type `type`.
    static void HostRecordEvent(void* job, AvahiBrowserEvent event, uint16_t type,
                                const void* rdata, size_t size);

private:
    struct PollDeleter {
        void operator()(AvahiSimplePoll* poll) const { avahi_simple_poll_free(poll); }
    };
    // A watch or timeout lives on the poll and is freed through its API.
    struct WatchDeleter {
        const AvahiPoll* api;
        void operator()(AvahiWatch* watch) const { api->watch_free(watch); }
    };
    struct TimeoutDeleter {
        const AvahiPoll* api;
        void operator()(AvahiTimeout* timeout) const { api->timeout_free(timeout); }
    };
    using Timeout = std::unique_ptr<AvahiTimeout, TimeoutDeleter>;
    struct Descriptor {
        int fd = -1;
        ~Descriptor();
    };

    // One started request and the Avahi object serving it. Created and destroyed on Avahi's
    // thread.
    struct Job {
        WorkerSource* source = nullptr;
        std::shared_ptr<Request> request;
        std::unique_ptr<AvahiObject> object;
        // An address lookup's probe of its host's other records, once its cache had no answer.
        std::unique_ptr<AvahiObject> probe;
        bool hostHasIPv6 = false;
        bool hostDeniesIPv4 = false;
        Timeout deadline;
        // When its object was made, and a lookup's deferred "all for now".
        std::chrono::steady_clock::time_point launched;
        Timeout settle;
        bool waiting = false;
        // Started ahead of its asker and not asked for yet; and so when its object was made.
        bool ahead = false;
        bool launchedAhead = false;
        bool finished = false;

        Pool pool() const;
        // Resolves and address lookups are done when their batch is; browses go on.
        bool Done() const;
    };

    // Jobs waiting for a place: those the caller waits on first, in the order asked, then those
    // started ahead.
    struct PoolState {
        size_t size;
        size_t live = 0;
        size_t liveAhead = 0;
        std::deque<Job*> asked;
        std::deque<Job*> ahead;

        bool Waiting() const { return !asked.empty() || !ahead.empty(); }
        bool AheadHasRoom() const { return liveAhead < size / kAheadShare; }
        // The next job to launch, taken out of the waiting ones; null when none may.
        Job* Next();
    };

    enum class CommandKind { Start, Stop, Asked, Quit };
    struct Command {
        CommandKind kind;
        std::shared_ptr<Request> request;
    };

    WorkerSource() = default;
    const AvahiPoll* PollApi() const { return avahi_simple_poll_get(m_poll.get()); }
    Timeout TimeoutIn(std::chrono::milliseconds delay, AvahiTimeoutCallback callback, Job& job);
    PoolState& PoolOf(const Job& job) { return m_pools[static_cast<size_t>(job.pool())]; }
    PoolState& PoolOf(Pool pool) { return m_pools[static_cast<size_t>(pool)]; }

    void Post(Command command);
    void Run();
    void TakeCommands();
    void Begin(std::shared_ptr<Request> request);
    void StartDeadline(Job& job);
    void Launch(Job& job);
    void LaunchWaiting();
    // Places in the lookups pool if they are free: the probe never delays a lookup.
    void StartProbe(Job& job);
    void Release(Job& job);
    void Sweep();
    // Avahi's thread: the common handling of a browser event (the answers themselves went to
    // the request already).
    void BrowserEvent(Job& job, AvahiBrowserEvent event);
    // Avahi's thread: the job's object is freed after this poll iteration.
    void Finish(Job& job);
    // Avahi's thread: nothing will ever answer again. Every open batch ends with `error`, and so
    // does every request started from now on.
    void FailAll(DNSServiceErrorType error);

    static void OnWake(AvahiWatch* watch, int fd, AvahiWatchEvent event, void* self);
    static void OnDeadline(AvahiTimeout* timeout, void* job);
    static void OnSettled(AvahiTimeout* timeout, void* job);

    // Declared in the order they depend on one another: each is destroyed before what it uses.
    std::unique_ptr<AvahiSimplePoll, PollDeleter> m_poll;
    Descriptor m_wake;
    std::unique_ptr<AvahiWatch, WatchDeleter> m_wakeWatch{nullptr, {nullptr}};
    std::unique_ptr<ObjectMaker> m_objects;
    std::string m_defaultDomain;
    std::atomic<bool> m_running{true};

    std::mutex m_commandsMutex;
    std::vector<Command> m_commands;
    bool m_accepting = true;

    // Avahi's thread only (and the destructor, once that thread has ended).
    std::unordered_map<Request*, std::unique_ptr<Job>> m_jobs;
    std::array<PoolState, 2> m_pools{
        {{kMaxLiveBrowsers, 0, 0, {}, {}}, {kMaxLiveLookups, 0, 0, {}, {}}}};
    std::vector<Job*> m_finished;
    bool m_quit = false;
    bool m_failed = false;
    DNSServiceErrorType m_failure = kDNSServiceErr_NoError;

    // Last: ended first.
    std::thread m_thread;
};

}  // namespace dnssd::avahi
