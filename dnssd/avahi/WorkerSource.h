// SPDX-License-Identifier: MIT
// The source of every Avahi-backed request: a thread of its own running an AvahiSimplePoll, the
// commands the caller's thread posts to it (a short mutex and an eventfd the poll watches), one
// job per started request (Job.h), the pools that bound how many Avahi objects live at once, and
// freeing finished jobs outside Avahi's callbacks. What the objects are comes from its factory:
// the client library over avahi-daemon, or the stack inside the program.
#pragma once

#include <avahi-common/simple-watch.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dnssd/avahi/Job.h"
#include "dnssd/avahi/ObjectFactory.h"
#include "dnssd/avahi/Source.h"

namespace dnssd::avahi {

class WorkerSource final : public Source, private JobHost {
public:
    // Browses live as long as their request, resolves and address lookups only until their
    // answer, so each kind draws on a pool of its own and a sweep's burst of lookups cannot
    // starve the browses (or the reverse). Creations past a pool's size wait until objects of
    // that pool are freed. avahi-daemon refuses a client more than 1024 objects; the built-in
    // stack has no such limit, but every live object is a question on the network. The pools
    // bound the objects of first batches: a watched request's objects leave its pool once its
    // first batch has ended, and live on outside any pool (the daemon's factory spreads them
    // over as many clients as its limit needs, DaemonObjects.h).
    static constexpr size_t kMaxLiveBrowsers = 700;
    static constexpr size_t kMaxLiveLookups = 256;

    // Null when the factory's service cannot be had, or no poll or thread could be made.
    static std::unique_ptr<WorkerSource> Create(const ObjectFactory::Start& start);
    // Ends Avahi's thread; then the jobs free their objects, the factory its client or stack, and
    // last the poll they all ran on (the members' order).
    ~WorkerSource() override;
    WorkerSource(const WorkerSource&) = delete;
    WorkerSource& operator=(const WorkerSource&) = delete;

    const char* Name() const override { return m_factory->Name(); }
    bool Running() const override { return m_running; }
    std::string DefaultDomain() const override { return m_defaultDomain; }
    void Start(std::shared_ptr<Request> request) override;
    void Stop(std::shared_ptr<Request> request) override;
    void Adopted(std::shared_ptr<Request> request) override;
    void OnServiceLost(std::function<void()> lost) override;

private:
    struct PollDeleter {
        void operator()(AvahiSimplePoll* poll) const { avahi_simple_poll_free(poll); }
    };
    // A watch lives on the poll and is freed through its API.
    struct WatchDeleter {
        const AvahiPoll* api;
        void operator()(AvahiWatch* watch) const { api->watch_free(watch); }
    };
    struct Descriptor {
        int fd = -1;
        ~Descriptor();
    };

    enum class CommandKind { Start, Stop, Adopted, Quit };
    struct Command {
        CommandKind kind;
        std::shared_ptr<Request> request;
    };

    WorkerSource() = default;
    // JobHost.
    const AvahiPoll* PollApi() const override { return avahi_simple_poll_get(m_poll.get()); }
    ObjectFactory& Factory() override { return *m_factory; }
    void Finished(Job& job, bool whileWaiting) override;
    void Watching(Job& job) override;

    Pool& PoolFor(RequestKind kind);
    Job* Find(const Request& request);

    void Post(Command command);
    void Run();
    void TakeCommands();
    void Begin(std::shared_ptr<Request> request);
    void LaunchWaiting();
    // After a poll iteration: watched jobs whose first batch ended leave their pools, and
    // finished jobs go; what waited takes their places.
    void FreeFinishedJobs();
    // Avahi's thread: nothing will ever answer again. Every open batch ends with `error`, and so
    // does every request started from now on.
    void FailAll(DNSServiceErrorType error);

    static void OnWake(AvahiWatch* watch, int fd, AvahiWatchEvent event, void* self);

    // Declared in the order they depend on one another: each is destroyed before what it uses.
    std::unique_ptr<AvahiSimplePoll, PollDeleter> m_poll;
    Descriptor m_wake;
    std::unique_ptr<AvahiWatch, WatchDeleter> m_wakeWatch{nullptr, {nullptr}};
    std::unique_ptr<ObjectFactory> m_factory;
    std::string m_defaultDomain;
    std::atomic<bool> m_running{true};

    std::mutex m_commandsMutex;
    std::vector<Command> m_commands;
    bool m_accepting = true;
    std::function<void()> m_lost;

    // Avahi's thread only (and the destructor, once that thread has ended).
    Pool m_browsers{kMaxLiveBrowsers};
    Pool m_lookups{kMaxLiveLookups};
    std::unordered_map<const Request*, std::unique_ptr<Job>> m_jobs;
    std::vector<Job*> m_finished;
    std::vector<Job*> m_watching;
    // Whether a job in m_finished was still waiting for a place.
    bool m_finishedWhileWaiting = false;
    bool m_quit = false;
    bool m_failed = false;
    DNSServiceErrorType m_failure = kDNSServiceErr_NoError;

    // Last: ended first.
    std::thread m_thread;
};

}  // namespace dnssd::avahi
