// SPDX-License-Identifier: MIT
#include "dnssd/avahi/WorkerSource.h"

#include <avahi-common/timeval.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace dnssd::avahi {

WorkerSource::Descriptor::~Descriptor() {
    if (fd >= 0) close(fd);
}

Pool WorkerSource::Job::pool() const {
    const RequestKind kind = request->query().kind;
    return kind == RequestKind::Resolve || kind == RequestKind::Addresses ? Pool::Lookups
                                                                          : Pool::Browsers;
}

bool WorkerSource::Job::Done() const {
    return pool() == Pool::Lookups && request->Ended();
}

std::unique_ptr<WorkerSource> WorkerSource::Create(const MakeObjects& make) {
    std::unique_ptr<WorkerSource> source(new WorkerSource);
    source->m_poll.reset(avahi_simple_poll_new());
    source->m_wake.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!source->m_poll || source->m_wake.fd < 0) return nullptr;
    const AvahiPoll* api = source->PollApi();
    source->m_wakeWatch = {
        api->watch_new(api, source->m_wake.fd, AVAHI_WATCH_IN, OnWake, source.get()), {api}};
    if (!source->m_wakeWatch) return nullptr;

    // Until the thread starts, the maker's callbacks run on this thread, so failing here is safe.
    WorkerSource* self = source.get();
    source->m_objects = make(api, [self](DNSServiceErrorType error) { self->FailAll(error); });
    if (!source->m_objects) return nullptr;
    source->m_defaultDomain = source->m_objects->DefaultDomain();

    // Signals are for the caller's threads; an EINTR here would only break the poll loop.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    source->m_thread = std::thread(&WorkerSource::Run, self);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return source;
}

WorkerSource::~WorkerSource() {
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

void WorkerSource::Asked(std::shared_ptr<Request> request) {
    Post({CommandKind::Asked, std::move(request)});
}

WorkerSource::Job* WorkerSource::PoolState::Next() {
    if (live >= size) return nullptr;
    std::deque<Job*>* queue = !asked.empty()                     ? &asked
                              : !ahead.empty() && AheadHasRoom() ? &ahead
                                                                 : nullptr;
    if (!queue) return nullptr;
    Job* job = queue->front();
    queue->pop_front();
    return job;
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
        if (write(m_wake.fd, &one, sizeof one) < 0) {
            // The counter is far from overflowing; a failed write cannot lose a wake-up.
        }
    } else if (command.kind == CommandKind::Start) {
        // Avahi's thread is gone; nobody else will ever answer this request.
        command.request->OnFailure(kDNSServiceErr_ServiceNotRunning);
    }
}

void WorkerSource::Run() {
    while (!m_quit) {
        if (avahi_simple_poll_iterate(m_poll.get(), -1) != 0) break;
        Sweep();
    }
    {
        std::lock_guard lock(m_commandsMutex);
        m_accepting = false;
    }
    if (!m_quit) {
        // The poll loop broke down: end every request as if the service had gone.
        FailAll(kDNSServiceErr_ServiceNotRunning);
        TakeCommands();
        Sweep();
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
        commands.swap(m_commands);
    }
    for (Command& command : commands) {
        switch (command.kind) {
            case CommandKind::Start:
                Begin(std::move(command.request));
                break;
            case CommandKind::Stop:
                if (auto it = m_jobs.find(command.request.get()); it != m_jobs.end()) {
                    Finish(*it->second);
                }
                break;
            case CommandKind::Asked:
                if (auto it = m_jobs.find(command.request.get()); it != m_jobs.end()) {
                    Job& job = *it->second;
                    PoolState& pool = PoolOf(job);
                    if (job.waiting && job.ahead) {
                        std::erase(pool.ahead, &job);
                        pool.asked.push_back(&job);
                    }
                    if (job.launchedAhead) --pool.liveAhead;
                    job.ahead = job.launchedAhead = false;
                    LaunchWaiting();
                    StartDeadline(job);
                }
                break;
            case CommandKind::Quit:
                m_quit = true;
                avahi_simple_poll_quit(m_poll.get());
                break;
        }
    }
}

WorkerSource::Timeout WorkerSource::TimeoutIn(std::chrono::milliseconds delay,
                                              AvahiTimeoutCallback callback, Job& job) {
    timeval when;
    avahi_elapse_time(&when, static_cast<unsigned>(std::max<int64_t>(delay.count(), 0)), 0);
    return Timeout(PollApi()->timeout_new(PollApi(), &when, callback, &job), {PollApi()});
}

void WorkerSource::Begin(std::shared_ptr<Request> request) {
    auto owned = std::make_unique<Job>();
    Job& job = *owned;
    job.source = this;
    job.request = std::move(request);
    m_jobs.emplace(job.request.get(), std::move(owned));

    if (m_failed) {
        job.request->OnFailure(m_failure);
        Finish(job);
        return;
    }
    StartDeadline(job);
    job.ahead = job.request->Ahead();
    PoolState& pool = PoolOf(job);
    job.waiting = true;
    (job.ahead ? pool.ahead : pool.asked).push_back(&job);
    LaunchWaiting();
}

void WorkerSource::StartDeadline(Job& job) {
    const auto deadline = job.request->Deadline();
    if (job.deadline || !deadline) return;
    // The caller's clock started when it asked, not when the object could be made.
    job.deadline = TimeoutIn(
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()),
        OnDeadline, job);
}

void WorkerSource::Launch(Job& job) {
    job.launched = std::chrono::steady_clock::now();
    job.object = m_objects->Make(job.request->query(), &job);
    if (!job.object) {
        job.request->OnFailure(m_objects->LastError());
        Finish(job);
        return;
    }
    PoolState& pool = PoolOf(job);
    ++pool.live;
    if (job.ahead) {
        job.launchedAhead = true;
        ++pool.liveAhead;
    }
}

void WorkerSource::StartProbe(Job& job) {
    PoolState& pool = PoolOf(Pool::Lookups);
    if (job.probe || pool.Waiting() || pool.live + ObjectMaker::kProbeObjects > pool.size) return;
    job.probe = m_objects->MakeHostProbe(job.request->query(), &job);
    if (job.probe) pool.live += ObjectMaker::kProbeObjects;
}

void WorkerSource::LaunchWaiting() {
    for (PoolState& pool : m_pools) {
        while (!m_failed) {
            Job* next = pool.Next();
            if (!next) break;
            next->waiting = false;
            Launch(*next);
        }
    }
}

void WorkerSource::Finish(Job& job) {
    if (job.finished) return;
    job.finished = true;
    m_finished.push_back(&job);
}

void WorkerSource::Release(Job& job) {
    if (job.object) {
        --PoolOf(job).live;
        job.object.reset();
    }
    if (job.launchedAhead) {
        --PoolOf(job).liveAhead;
        job.launchedAhead = false;
    }
    if (job.probe) {
        PoolOf(job).live -= ObjectMaker::kProbeObjects;
        job.probe.reset();
    }
    job.deadline.reset();
    job.settle.reset();
}

void WorkerSource::Sweep() {
    while (!m_finished.empty()) {
        std::vector<Job*> finished;
        finished.swap(m_finished);
        bool wereWaiting = false;
        for (Job* job : finished) {
            Release(*job);
            wereWaiting |= job->waiting;
        }
        if (wereWaiting) {
            for (PoolState& pool : m_pools) {
                for (auto* queue : {&pool.asked, &pool.ahead})
                    std::erase_if(*queue, [](Job* job) { return job->finished; });
            }
        }
        for (Job* job : finished) m_jobs.erase(job->request.get());
        // Freed objects make room for waiting ones; one that fails at once finishes again.
        LaunchWaiting();
    }
    if (m_failed) m_objects->AfterFailure();
}

void WorkerSource::FailAll(DNSServiceErrorType error) {
    m_running = false;
    if (!m_failed) m_failure = error;
    m_failed = true;
    for (auto& [request, job] : m_jobs) {
        job->request->OnFailure(m_failure);
        Finish(*job);
    }
}

void WorkerSource::OnDeadline(AvahiTimeout*, void* job) {
    Job& self = *static_cast<Job*>(job);
    if (self.finished) return;
    self.request->OnDeadline();
    self.source->Finish(self);
}

void WorkerSource::OnSettled(AvahiTimeout*, void* job) {
    Job& self = *static_cast<Job*>(job);
    if (self.finished) return;
    self.request->OnAllForNow();
    if (self.Done()) self.source->Finish(self);
}

void WorkerSource::BrowserEvent(Job& job, AvahiBrowserEvent event) {
    switch (event) {
        case AVAHI_BROWSER_NEW:
        case AVAHI_BROWSER_REMOVE:
            break;
        case AVAHI_BROWSER_ALL_FOR_NOW: {
            // A lookup that has an address ends now; one that has none waits out its window.
            const auto early = job.launched + kLookupWindow - std::chrono::steady_clock::now();
            if (job.request->query().kind == RequestKind::Addresses && early.count() > 0 &&
                !job.request->Answered()) {
                if (!job.settle) {
                    job.settle = TimeoutIn(std::chrono::ceil<std::chrono::milliseconds>(early),
                                           OnSettled, job);
                }
                return;
            }
            job.request->OnAllForNow();
            break;
        }
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            job.request->OnCacheExhausted();
            if (job.request->query().kind == RequestKind::Addresses && !job.request->Answered())
                StartProbe(job);
            break;
        case AVAHI_BROWSER_FAILURE:
            job.request->OnFailure(m_objects->LastError());
            Finish(job);
            return;
    }
    if (job.Done()) Finish(job);
}

void WorkerSource::ServiceTypeEvent(void* job, AvahiIfIndex interface, AvahiProtocol protocol,
                                    AvahiBrowserEvent event, const char* type, const char* domain) {
    Job& self = *static_cast<Job*>(job);
    if (self.finished) return;
    if (event == AVAHI_BROWSER_NEW || event == AVAHI_BROWSER_REMOVE) {
        self.request->OnServiceType(interface, protocol, event == AVAHI_BROWSER_NEW, type, domain);
    }
    self.source->BrowserEvent(self, event);
}

void WorkerSource::ServiceEvent(void* job, AvahiIfIndex interface, AvahiProtocol protocol,
                                AvahiBrowserEvent event, const char* name, const char* type,
                                const char* domain) {
    Job& self = *static_cast<Job*>(job);
    if (self.finished) return;
    if (event == AVAHI_BROWSER_NEW || event == AVAHI_BROWSER_REMOVE) {
        self.request->OnService(interface, protocol, event == AVAHI_BROWSER_NEW, name, type,
                                domain);
    }
    self.source->BrowserEvent(self, event);
}

void WorkerSource::ResolverEvent(void* job, AvahiIfIndex interface, bool found, const char* name,
                                 const char* type, const char* domain, const char* host,
                                 uint16_t port, const AvahiStringList* txt, TxtListOrder txtOrder) {
    Job& self = *static_cast<Job*>(job);
    if (self.finished) return;
    if (found) {
        self.request->OnResolved(interface, name, type, domain, host, port, txt, txtOrder);
    } else {
        // Usually AVAHI_ERR_TIMEOUT: the service did not answer; one error reply ends it.
        self.request->OnFailure(self.source->m_objects->LastError());
    }
    self.source->Finish(self);
}

void WorkerSource::AddressEvent(void* job, AvahiIfIndex interface, AvahiProtocol protocol,
                                AvahiBrowserEvent event, bool isA, const void* rdata, size_t size) {
    Job& self = *static_cast<Job*>(job);
    if (self.finished) return;
    if ((event == AVAHI_BROWSER_NEW || event == AVAHI_BROWSER_REMOVE) && isA) {
        self.request->OnAddressRecord(interface, protocol, event == AVAHI_BROWSER_NEW, rdata, size);
    }
    self.source->BrowserEvent(self, event);
}

void WorkerSource::HostRecordEvent(void* job, AvahiBrowserEvent event, uint16_t type,
                                   const void* rdata, size_t size) {
    Job& self = *static_cast<Job*>(job);
    if (self.finished || event != AVAHI_BROWSER_NEW) return;
    if (type == AVAHI_DNS_TYPE_AAAA) self.hostHasIPv6 = true;
    if (type == kDnsTypeNsec)
        self.hostDeniesIPv4 |=
            NsecDeniesIPv4(NsecTypes(static_cast<const unsigned char*>(rdata), size));
    if (!self.hostHasIPv6 || !self.hostDeniesIPv4 || self.request->Answered()) return;
    // The reply the deadline would give, now.
    self.request->OnDeadline();
    self.source->Finish(self);
}

}  // namespace dnssd::avahi
