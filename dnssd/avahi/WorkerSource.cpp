// SPDX-License-Identifier: MIT
#include "dnssd/avahi/WorkerSource.h"

#include <avahi-common/timeval.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace dnssd::avahi {
namespace {
constexpr size_t kLimit[2] = {WorkerSource::kMaxLiveBrowsers, WorkerSource::kMaxLiveLookups};
}  // namespace

bool WorkerSource::Job::IsLookup() const {
    const RequestKind kind = request->query().kind;
    return kind == RequestKind::Resolve || kind == RequestKind::Addresses;
}

bool WorkerSource::Job::Done() const {
    return IsLookup() && request->Ended();
}

bool WorkerSource::MakePoll() {
    m_poll = avahi_simple_poll_new();
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!m_poll || m_wakeFd < 0) return false;
    const AvahiPoll* api = PollApi();
    m_wakeWatch = api->watch_new(api, m_wakeFd, AVAHI_WATCH_IN, OnWake, this);
    return m_wakeWatch != nullptr;
}

void WorkerSource::StartThread() {
    // Signals are for the caller's threads; an EINTR here would only break the poll loop.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    m_thread = std::thread(&WorkerSource::Run, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void WorkerSource::StopThread() {
    if (m_thread.joinable()) {
        Post({CommandKind::Quit, nullptr});
        m_thread.join();
    }
    // Avahi's thread has ended: what it owned is freed here.
    for (auto& [request, job] : m_jobs) Release(*job);
    m_jobs.clear();
}

WorkerSource::~WorkerSource() {
    if (m_wakeWatch) PollApi()->watch_free(m_wakeWatch);
    if (m_poll) avahi_simple_poll_free(m_poll);
    if (m_wakeFd >= 0) close(m_wakeFd);
}

void WorkerSource::Start(std::shared_ptr<Request> request) {
    Post({CommandKind::Start, std::move(request)});
}

void WorkerSource::Stop(std::shared_ptr<Request> request) {
    Post({CommandKind::Stop, std::move(request)});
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
        if (write(m_wakeFd, &one, sizeof one) < 0) {
            // The counter is far from overflowing; a failed write cannot lose a wake-up.
        }
    } else if (command.kind == CommandKind::Start) {
        // Avahi's thread is gone; nobody else will ever answer this request.
        command.request->OnFailure(kDNSServiceErr_ServiceNotRunning);
    }
}

void WorkerSource::Run() {
    while (!m_quit) {
        if (avahi_simple_poll_iterate(m_poll, -1) != 0) break;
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
            case CommandKind::Quit:
                m_quit = true;
                avahi_simple_poll_quit(m_poll);
                break;
        }
    }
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
    if (const auto& deadline = job.request->query().deadline) {
        // The caller's clock started at the open, not when the object could be made.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        timeval when;
        avahi_elapse_time(&when, static_cast<unsigned>(std::max<int64_t>(left.count(), 0)), 0);
        job.deadline = PollApi()->timeout_new(PollApi(), &when, OnDeadline, &job);
    }
    const size_t budget = job.Budget();
    if (m_live[budget] < kLimit[budget] && m_waiting[budget].empty()) {
        Launch(job);
    } else {
        job.waiting = true;
        m_waiting[budget].push_back(&job);
    }
}

void WorkerSource::Launch(Job& job) {
    job.launched = std::chrono::steady_clock::now();
    job.object = NewObject(job);
    if (!job.object) {
        job.request->OnFailure(LastError());
        Finish(job);
        return;
    }
    ++m_live[job.Budget()];
}

void WorkerSource::LaunchWaiting() {
    for (size_t budget : {0, 1}) {
        auto& waiting = m_waiting[budget];
        while (!m_failed && m_live[budget] < kLimit[budget] && !waiting.empty()) {
            Job* next = waiting.front();
            waiting.pop_front();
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
        --m_live[job.Budget()];
        FreeObject(job);
        job.object = nullptr;
    }
    if (job.deadline) PollApi()->timeout_free(job.deadline);
    job.deadline = nullptr;
    if (job.settle) PollApi()->timeout_free(job.settle);
    job.settle = nullptr;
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
            for (auto& waiting : m_waiting) {
                std::erase_if(waiting, [](Job* job) { return job->finished; });
            }
        }
        for (Job* job : finished) m_jobs.erase(job->request.get());
        // Freed objects make room for waiting ones; one that fails at once finishes again.
        LaunchWaiting();
    }
    if (m_failed) AfterFailure();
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
            const auto early = job.launched + kLookupWindow - std::chrono::steady_clock::now();
            if (job.request->query().kind == RequestKind::Addresses && early.count() > 0) {
                if (!job.settle) {
                    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(early).count();
                    timeval when;
                    avahi_elapse_time(&when, static_cast<unsigned>(ms), 0);
                    job.settle = PollApi()->timeout_new(PollApi(), &when, OnSettled, &job);
                }
                return;
            }
            job.request->OnAllForNow();
            break;
        }
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            job.request->OnCacheExhausted();
            break;
        case AVAHI_BROWSER_FAILURE:
            job.request->OnFailure(LastError());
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
        self.request->OnFailure(self.source->LastError());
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

}  // namespace dnssd::avahi
