// SPDX-License-Identifier: MIT
// The part of a source that does not depend on where Avahi's objects come from: a thread of its
// own running an AvahiSimplePoll, the commands the caller's thread posts to it (a short mutex
// and an eventfd the poll watches), one job per started request, budgets on how many Avahi
// objects live at once, deadlines, and freeing finished objects outside Avahi's callbacks.
// A subclass only makes and frees the objects and turns their events into calls on the request.
#pragma once

#include <avahi-common/simple-watch.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dnssd/avahi/Source.h"

namespace dnssd::avahi {

class WorkerSource : public Source {
public:
    // Browses live as long as their request, resolves and address lookups only until their
    // answer, so each kind has a budget of its own and a sweep's burst of lookups cannot starve
    // the browses (or the reverse). Creations past a budget wait until objects of that kind are
    // freed. avahi-daemon refuses a client more than 1024 objects; the in-process stack has no
    // such limit, but every live object is a question on the network.
    static constexpr size_t kMaxLiveBrowsers = 700;
    static constexpr size_t kMaxLiveLookups = 256;
    // Avahi says "all for now" one second after the querier for a record was first made, and
    // lookups of one record share it: a lookup that joins an older querier, or one made before
    // the stack's interfaces were up, hears it before its own question had any time. And a
    // responder that multicast the record less than a second ago stays silent to the first
    // question (RFC 6762, section 6), answering only the querier's second one, a second in. A
    // lookup therefore takes "all for now" as its end only this long after its object was made.
    static constexpr std::chrono::milliseconds kLookupWindow{1500};

    ~WorkerSource() override;
    WorkerSource(const WorkerSource&) = delete;
    WorkerSource& operator=(const WorkerSource&) = delete;

    bool Running() const override { return m_running; }
    std::string DefaultDomain() const override { return m_defaultDomain; }
    void Start(std::shared_ptr<Request> request) override;
    void Stop(std::shared_ptr<Request> request) override;

protected:
    // One started request and the one Avahi object serving it, which only the subclass knows
    // the type of. Created and destroyed on Avahi's thread.
    struct Job {
        WorkerSource* source = nullptr;
        std::shared_ptr<Request> request;
        void* object = nullptr;
        AvahiTimeout* deadline = nullptr;
        // When its Avahi object was made, and the deferred "all for now" of a lookup.
        std::chrono::steady_clock::time_point launched;
        AvahiTimeout* settle = nullptr;
        bool waiting = false;
        bool finished = false;

        bool IsLookup() const;
        size_t Budget() const { return IsLookup() ? 1 : 0; }
        // Resolves and address lookups are done when their batch is; browses go on.
        bool Done() const;
    };

    WorkerSource() = default;

    // The poll the subclass attaches its Avahi objects to; false if it could not be made.
    bool MakePoll();
    const AvahiPoll* PollApi() const { return avahi_simple_poll_get(m_poll); }
    // Before StartThread: the name of the default domain, as the client or stack has it.
    void SetDefaultDomain(const char* domain) { m_defaultDomain = domain ? domain : "local"; }
    // Once the subclass is ready. Avahi's thread then owns the poll and everything on it.
    void StartThread();
    // First thing in the subclass's destructor, while FreeObject still reaches the subclass:
    // ends Avahi's thread and frees every job's object.
    void StopThread();

    // Avahi's thread. Null when Avahi refused; LastError then says why.
    virtual void* NewObject(Job& job) = 0;
    virtual void FreeObject(Job& job) = 0;
    virtual DNSServiceErrorType LastError() = 0;

    // Avahi's thread: the common handling of a browser event (the answers themselves went to
    // the request already).
    void BrowserEvent(Job& job, AvahiBrowserEvent event);

    // Avahi's thread: the events of the four kinds of Avahi object, taken the same way whichever
    // API delivered them. `job` is the callback's userdata; a finished job ignores them.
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
    // Avahi's thread: the job's object is freed after this poll iteration.
    void Finish(Job& job);
    // Avahi's thread: nothing will ever answer again. Every open batch ends with `error`, and so
    // does every request started from now on.
    void FailAll(DNSServiceErrorType error);
    // Avahi's thread, after every sweep once FailAll has run: no job holds an object any more,
    // so whatever those objects hung on may go as well.
    virtual void AfterFailure() {}

private:
    enum class CommandKind { Start, Stop, Quit };
    struct Command {
        CommandKind kind;
        std::shared_ptr<Request> request;
    };

    void Post(Command command);
    void Run();
    void TakeCommands();
    void Begin(std::shared_ptr<Request> request);
    void Launch(Job& job);
    void LaunchWaiting();
    void Release(Job& job);
    void Sweep();

    static void OnWake(AvahiWatch* watch, int fd, AvahiWatchEvent event, void* self);
    static void OnDeadline(AvahiTimeout* timeout, void* job);
    static void OnSettled(AvahiTimeout* timeout, void* job);

    std::string m_defaultDomain = "local";
    AvahiSimplePoll* m_poll = nullptr;
    int m_wakeFd = -1;
    AvahiWatch* m_wakeWatch = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_running{true};

    std::mutex m_commandsMutex;
    std::vector<Command> m_commands;
    bool m_accepting = true;

    // Avahi's thread only (and StopThread, once that thread has ended).
    std::unordered_map<Request*, std::unique_ptr<Job>> m_jobs;
    // Indexed by Job::Budget().
    std::deque<Job*> m_waiting[2];
    size_t m_live[2] = {0, 0};
    std::vector<Job*> m_finished;
    bool m_quit = false;
    bool m_failed = false;
    DNSServiceErrorType m_failure = kDNSServiceErr_NoError;
};

}  // namespace dnssd::avahi
