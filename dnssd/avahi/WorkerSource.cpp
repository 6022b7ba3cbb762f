// SPDX-License-Identifier: MIT
#include "dnssd/avahi/WorkerSource.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <csignal>
#include <utility>

namespace dnssd::avahi {

WorkerSource::Descriptor::~Descriptor() {
    // Only a descriptor that was opened is closed; -1 marks none.
    if (fd >= 0) close(fd);
}

std::unique_ptr<WorkerSource> WorkerSource::Create(const ObjectFactory::Start& start) {
    // Each failing step returns null. The destructor then frees what was built, and since m_thread
    // is not yet joinable, it posts no Quit.
    std::unique_ptr<WorkerSource> source(new WorkerSource);
    source->m_poll.reset(avahi_simple_poll_new());
    // The eventfd carries wake-ups from the callers' threads. It is non-blocking, so OnWake's read
    // never stalls the loop.
    source->m_wake.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!source->m_poll || source->m_wake.fd < 0) return nullptr;
    const AvahiPoll* api = source->PollApi();
    source->m_wakeWatch = {
        api->watch_new(api, source->m_wake.fd, AVAHI_WATCH_IN, OnWake, source.get()), {api}};
    if (!source->m_wakeWatch) return nullptr;

    // Until the thread starts, the factory's callbacks run on this thread, so failing here is
    // safe.
    WorkerSource* self = source.get();
    // The factory reports a failure of the whole service through this callback, which ends every
    // request with that error.
    source->m_factory = start(api, [self](DNSServiceErrorType error) { self->FailAll(error); });
    if (!source->m_factory) return nullptr;
    source->m_defaultDomain = source->m_factory->DefaultDomain();

    // Signals are for the caller's threads; an EINTR here would only break the poll loop.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    // A new thread inherits the signal mask in force when it is created. So all signals are
    // blocked only around its creation, and the caller's mask is restored right after.
    source->m_thread = std::thread(&WorkerSource::Run, self);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return source;
}

WorkerSource::~WorkerSource() {
    // If Run has already stopped accepting, Post drops this Quit, and join returns once Run ends.
    if (m_thread.joinable()) {
        Post({CommandKind::Quit, nullptr});
        m_thread.join();
    }
}

void WorkerSource::Start(std::shared_ptr<Request> request) {
    Post({CommandKind::Start, std::move(request)});
}

void WorkerSource::Stop(std::shared_ptr<Request> request) {
    Post({CommandKind::Stop, std::move(request)});
}

void WorkerSource::Adopted(std::shared_ptr<Request> request) {
    Post({CommandKind::Adopted, std::move(request)});
}

void WorkerSource::OnServiceLost(std::function<void()> lost) {
    {
        std::lock_guard lock(m_commandsMutex);
        // If the service is already lost, `lost` runs at once on the caller's thread, not on the
        // source's.
        if (m_running) {
            m_lost = std::move(lost);
            return;
        }
    }
    if (lost) lost();
}

// Resolves and address lookups share one pool and browses share the other, so the two kinds
// compete for Avahi objects separately.
Pool& WorkerSource::PoolFor(RequestKind kind) {
    switch (kind) {
        case RequestKind::Resolve:
        case RequestKind::Addresses:
            return m_lookups;
        case RequestKind::ServiceTypes:
        case RequestKind::Services:
            break;
    }
    return m_browsers;
}

Job* WorkerSource::Find(const Request& request) {
    const auto it = m_jobs.find(&request);
    return it == m_jobs.end() ? nullptr : it->second.get();
}

void WorkerSource::Post(Command command) {
    bool accepted = false;
    {
        std::lock_guard lock(m_commandsMutex);
        if (m_accepting) {
            m_commands.push_back(command);
            accepted = true;
        }
    }
    if (accepted) {
        const uint64_t one = 1;
        // The eventfd is written outside the lock. Stop, Adopted and Quit that arrive after
        // accepting has ended are dropped, and only a Start needs an answer.
        if (write(m_wake.fd, &one, sizeof one) < 0) {
            // The counter is far from overflowing; a failed write cannot lose a wake-up.
        }
    } else if (command.kind == CommandKind::Start) {
        // Avahi's thread is gone; nobody else will ever answer this request.
        command.request->OnFailure(kDNSServiceErr_ServiceNotRunning);
    }
}

void WorkerSource::Run() {
    // The loop runs until Quit sets m_quit or an iteration fails. Jobs finished during an
    // iteration are freed after it returns, outside Avahi's callbacks.
    while (!m_quit) {
        if (avahi_simple_poll_iterate(m_poll.get(), -1) != 0) break;
        FreeFinishedJobs();
    }
    {
        std::lock_guard lock(m_commandsMutex);
        // From here on, Post refuses commands, so what TakeCommands drains below is all that will
        // ever come.
        m_accepting = false;
    }
    if (!m_quit) {
        // The poll loop broke down: end every request as if the service had gone.
        FailAll(kDNSServiceErr_ServiceNotRunning);
        // Starts queued before accepting ended reach Begin, which fails them at once because
        // m_failed is now set.
        TakeCommands();
        FreeFinishedJobs();
    }
}

void WorkerSource::OnWake(AvahiWatch*, int fd, AvahiWatchEvent, void* self) {
    uint64_t count;
    if (read(fd, &count, sizeof count) < 0) {
        // EAGAIN: another wake-up already emptied the counter.
    }
    static_cast<WorkerSource*>(self)->TakeCommands();
}

void WorkerSource::TakeCommands() {
    std::vector<Command> commands;
    {
        std::lock_guard lock(m_commandsMutex);
        // The queue is swapped out under the lock, so the commands run without holding it and Post
        // never waits on Avahi work.
        commands.swap(m_commands);
    }
    for (Command& command : commands) {
        switch (command.kind) {
            case CommandKind::Start:
                Begin(std::move(command.request));
                break;
            case CommandKind::Stop:
                // A Stop for a request that has no job, because it was already freed, is ignored.
                if (Job* job = Find(*command.request)) job->Finish();
                break;
            case CommandKind::Adopted:
                if (Job* job = Find(*command.request)) {
                    // The job is marked adopted before LaunchWaiting, so its new precedence counts
                    // when scarce objects are handed out; its deadline starts after that.
                    job->Adopted();
                    LaunchWaiting();
                    job->StartDeadline();
                }
                break;
            case CommandKind::Quit:
                m_quit = true;
                avahi_simple_poll_quit(m_poll.get());
                break;
        }
    }
}

void WorkerSource::Begin(std::shared_ptr<Request> request) {
    Pool& pool = PoolFor(request->query().kind);
    auto owned = std::make_unique<Job>(static_cast<JobHost&>(*this), std::move(request), pool);
    Job& job = *owned;
    // Jobs are keyed by their request's address, and Find looks them up by it for Stop and
    // Adopted.
    m_jobs.emplace(&job.request(), std::move(owned));

    // Once the service has failed, a new request is answered with the same error at once instead
    // of being queued.
    if (m_failed) {
        job.Fail(m_failure);
        return;
    }
    job.Enqueue();
    LaunchWaiting();
}

void WorkerSource::LaunchWaiting() {
    for (Pool* pool : {&m_browsers, &m_lookups}) {
        // Each pool launches jobs until it has none ready, or until a launch fails the whole
        // service.
        while (!m_failed) {
            Job* next = pool->Next();
            if (!next) break;
            next->Launch();
        }
    }
}

void WorkerSource::Finished(Job& job, bool whileWaiting) {
    // The job is only recorded here. FreeFinishedJobs releases and frees it after the poll
    // iteration, not inside the callback that finished it.
    m_finishedWhileWaiting |= whileWaiting;
    m_finished.push_back(&job);
}

void WorkerSource::Watching(Job& job) {
    m_watching.push_back(&job);
}

void WorkerSource::FreeFinishedJobs() {
    if (!m_watching.empty()) {
        std::vector<Job*> watching;
        watching.swap(m_watching);
        // Still in m_jobs: finished ones are freed only below.
        for (Job* job : watching) job->LeavePool();
        LaunchWaiting();
    }
    while (!m_finished.empty()) {
        std::vector<Job*> finished;
        finished.swap(m_finished);
        for (Job* job : finished) job->Release();
        // ForgetFinished runs only when some job finished while it was still waiting in a pool.
        if (std::exchange(m_finishedWhileWaiting, false)) {
            m_browsers.ForgetFinished();
            m_lookups.ForgetFinished();
        }
        // Jobs are erased only after all of them are released, so Release never runs on a job that
        // has already been freed.
        for (Job* job : finished) m_jobs.erase(&job->request());
        // Freed objects make room for waiting ones; one that fails at once finishes again.
        LaunchWaiting();
    }
    if (m_failed) m_factory->AfterFailure();
}

void WorkerSource::FailAll(DNSServiceErrorType error) {
    std::function<void()> lost;
    {
        // Read under the lock that OnServiceLost checks m_running under: the loss is told once,
        // either here or there.
        std::lock_guard lock(m_commandsMutex);
        m_running = false;
        lost.swap(m_lost);
    }
    if (lost) lost();
    // Only the first error is kept; every job, including those begun later, fails with it.
    if (!m_failed) m_failure = error;
    m_failed = true;
    for (auto& [request, job] : m_jobs) job->Fail(m_failure);
}

}  // namespace dnssd::avahi
