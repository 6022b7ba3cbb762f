#include "dnssd/avahi/ClientSource.h"

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace dnssd::avahi {
namespace {
constexpr size_t kLimit[2] = {ClientSource::kMaxLiveBrowsers, ClientSource::kMaxLiveLookups};
}  // namespace

// Who owns what: a Job is created on Avahi's thread for each started request and owns the one
// Avahi object serving it and its deadline timer. Finished jobs are freed after the poll
// iteration that finished them, never inside an Avahi callback.
struct ClientSource::Job {
    ClientSource* source = nullptr;
    std::shared_ptr<Request> request;
    AvahiServiceTypeBrowser* typeBrowser = nullptr;
    AvahiServiceBrowser* serviceBrowser = nullptr;
    AvahiServiceResolver* resolver = nullptr;
    AvahiRecordBrowser* recordBrowser = nullptr;
    AvahiTimeout* deadline = nullptr;
    bool waiting = false;
    bool finished = false;

    bool HasObject() const { return typeBrowser || serviceBrowser || resolver || recordBrowser; }
    bool IsLookup() const {
        const RequestKind kind = request->query().kind;
        return kind == RequestKind::Resolve || kind == RequestKind::Addresses;
    }
    size_t Budget() const { return IsLookup() ? 1 : 0; }
    // Resolves and address lookups are done when their batch is; browses go on.
    bool Done() const { return IsLookup() && request->Ended(); }
};

std::unique_ptr<ClientSource> ClientSource::Connect() {
    std::unique_ptr<ClientSource> source(new ClientSource);
    source->m_poll = avahi_simple_poll_new();
    source->m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!source->m_poll || source->m_wakeFd < 0) return nullptr;

    const AvahiPoll* api = avahi_simple_poll_get(source->m_poll);
    int error = 0;
    source->m_client =
        avahi_client_new(api, AvahiClientFlags(0), OnClientState, source.get(), &error);
    if (!source->m_client) return nullptr;
    source->m_wakeWatch =
        api->watch_new(api, source->m_wakeFd, AVAHI_WATCH_IN, OnWake, source.get());
    if (!source->m_wakeWatch) return nullptr;

    // Signals are for the caller's threads; an EINTR here would only break the poll loop.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    source->m_thread = std::thread(&ClientSource::Run, source.get());
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return source;
}

ClientSource::~ClientSource() {
    if (m_thread.joinable()) {
        Post({CommandKind::Quit, nullptr});
        m_thread.join();
    }
    // Avahi's thread has ended: what it owned is freed here.
    for (auto& [request, job] : m_jobs) FreeObjects(*job);
    m_jobs.clear();
    const AvahiPoll* api = m_poll ? avahi_simple_poll_get(m_poll) : nullptr;
    if (m_wakeWatch) api->watch_free(m_wakeWatch);
    if (m_client) avahi_client_free(m_client);
    if (m_poll) avahi_simple_poll_free(m_poll);
    if (m_wakeFd >= 0) close(m_wakeFd);
}

void ClientSource::Start(std::shared_ptr<Request> request) {
    Post({CommandKind::Start, std::move(request)});
}

void ClientSource::Stop(std::shared_ptr<Request> request) {
    Post({CommandKind::Stop, std::move(request)});
}

void ClientSource::Post(Command command) {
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

void ClientSource::Run() {
    while (!m_quit) {
        if (avahi_simple_poll_iterate(m_poll, -1) != 0) break;
        Sweep();
    }
    {
        std::lock_guard lock(m_commandsMutex);
        m_accepting = false;
    }
    if (!m_quit) {
        // The poll loop broke down: end every request as if the daemon had gone.
        ClientFailed();
        TakeCommands();
        Sweep();
    }
}

void ClientSource::OnWake(AvahiWatch*, int fd, AvahiWatchEvent, void* self) {
    uint64_t count;
    if (read(fd, &count, sizeof count) < 0) {
        // EAGAIN: another wake-up already emptied the counter.
    }
    static_cast<ClientSource*>(self)->TakeCommands();
}

void ClientSource::TakeCommands() {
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

void ClientSource::Begin(std::shared_ptr<Request> request) {
    auto owned = std::make_unique<Job>();
    Job& job = *owned;
    job.source = this;
    job.request = std::move(request);
    m_jobs.emplace(job.request.get(), std::move(owned));

    if (m_clientFailed) {
        job.request->OnFailure(kDNSServiceErr_ServiceNotRunning);
        Finish(job);
        return;
    }
    if (const auto& deadline = job.request->query().deadline) {
        // The caller's clock started at the open, not when the object could be made.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        timeval when;
        avahi_elapse_time(&when, static_cast<unsigned>(std::max<int64_t>(left.count(), 0)), 0);
        const AvahiPoll* api = avahi_simple_poll_get(m_poll);
        job.deadline = api->timeout_new(api, &when, OnDeadline, &job);
    }
    const size_t budget = job.Budget();
    if (m_live[budget] < kLimit[budget] && m_waiting[budget].empty()) {
        Launch(job);
    } else {
        job.waiting = true;
        m_waiting[budget].push_back(&job);
    }
}

void ClientSource::Launch(Job& job) {
    const Query& query = job.request->query();
    const char* domain = query.domain.empty() ? nullptr : query.domain.c_str();
    switch (query.kind) {
        case RequestKind::ServiceTypes:
            job.typeBrowser = avahi_service_type_browser_new(
                m_client, query.interface, AVAHI_PROTO_UNSPEC, domain, AvahiLookupFlags(0),
                OnServiceTypeEvent, &job);
            break;
        case RequestKind::Services:
            job.serviceBrowser = avahi_service_browser_new(
                m_client, query.interface, AVAHI_PROTO_UNSPEC, query.type.c_str(), domain,
                AvahiLookupFlags(0), OnServiceEvent, &job);
            break;
        case RequestKind::Resolve:
            // Addresses are GetAddrInfo's business, and a host without any must still resolve.
            job.resolver = avahi_service_resolver_new(
                m_client, query.interface, AVAHI_PROTO_UNSPEC, query.name.c_str(),
                query.type.c_str(), domain, AVAHI_PROTO_UNSPEC, AVAHI_LOOKUP_NO_ADDRESS,
                OnResolverEvent, &job);
            break;
        case RequestKind::Addresses:
            // Not a host-name resolver: that one stops at the first address.
            job.recordBrowser = avahi_record_browser_new(
                m_client, query.interface, AVAHI_PROTO_UNSPEC, query.host.c_str(),
                AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_A, AvahiLookupFlags(0), OnAddressEvent, &job);
            break;
    }
    if (!job.HasObject()) {
        job.request->OnFailure(ErrorFromAvahi(avahi_client_errno(m_client)));
        Finish(job);
        return;
    }
    ++m_live[job.Budget()];
}

void ClientSource::LaunchWaiting() {
    for (size_t budget : {0, 1}) {
        auto& waiting = m_waiting[budget];
        while (!m_clientFailed && m_live[budget] < kLimit[budget] && !waiting.empty()) {
            Job* next = waiting.front();
            waiting.pop_front();
            next->waiting = false;
            Launch(*next);
        }
    }
}

void ClientSource::Finish(Job& job) {
    if (job.finished) return;
    job.finished = true;
    m_finished.push_back(&job);
}

void ClientSource::FreeObjects(Job& job) {
    if (job.HasObject()) --m_live[job.Budget()];
    if (job.typeBrowser) avahi_service_type_browser_free(job.typeBrowser);
    if (job.serviceBrowser) avahi_service_browser_free(job.serviceBrowser);
    if (job.resolver) avahi_service_resolver_free(job.resolver);
    if (job.recordBrowser) avahi_record_browser_free(job.recordBrowser);
    job.typeBrowser = nullptr;
    job.serviceBrowser = nullptr;
    job.resolver = nullptr;
    job.recordBrowser = nullptr;
    if (job.deadline) avahi_simple_poll_get(m_poll)->timeout_free(job.deadline);
    job.deadline = nullptr;
}

void ClientSource::Sweep() {
    while (!m_finished.empty()) {
        std::vector<Job*> finished;
        finished.swap(m_finished);
        bool wereWaiting = false;
        for (Job* job : finished) {
            FreeObjects(*job);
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
    if (m_clientFailed && m_client) {
        // Its objects are gone already; freeing it also drops the dead D-Bus connection, whose
        // descriptor would otherwise keep the poll awake.
        avahi_client_free(m_client);
        m_client = nullptr;
    }
}

void ClientSource::ClientFailed() {
    m_running = false;
    m_clientFailed = true;
    for (auto& [request, job] : m_jobs) {
        job->request->OnFailure(kDNSServiceErr_ServiceNotRunning);
        Finish(*job);
    }
}

void ClientSource::OnClientState(AvahiClient*, AvahiClientState state, void* self) {
    // The other states concern publishing, which Dromlet never does.
    if (state == AVAHI_CLIENT_FAILURE) static_cast<ClientSource*>(self)->ClientFailed();
}

void ClientSource::OnDeadline(AvahiTimeout*, void* job) {
    Job& self = *static_cast<Job*>(job);
    if (self.finished) return;
    self.request->OnDeadline();
    self.source->Finish(self);
}

void ClientSource::BrowserEvent(Job& job, AvahiBrowserEvent event) {
    switch (event) {
        case AVAHI_BROWSER_NEW:
        case AVAHI_BROWSER_REMOVE:
            break;
        case AVAHI_BROWSER_ALL_FOR_NOW:
            job.request->OnAllForNow();
            break;
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            job.request->OnCacheExhausted();
            break;
        case AVAHI_BROWSER_FAILURE:
            job.request->OnFailure(ErrorFromAvahi(avahi_client_errno(m_client)));
            Finish(job);
            return;
    }
    if (job.Done()) Finish(job);
}

void ClientSource::OnServiceTypeEvent(AvahiServiceTypeBrowser*, AvahiIfIndex interface,
                                      AvahiProtocol protocol, AvahiBrowserEvent event,
                                      const char* type, const char* domain, AvahiLookupResultFlags,
                                      void* job) {
    Job& self = *static_cast<Job*>(job);
    if (self.finished) return;
    if (event == AVAHI_BROWSER_NEW || event == AVAHI_BROWSER_REMOVE) {
        self.request->OnServiceType(interface, protocol, event == AVAHI_BROWSER_NEW, type, domain);
    }
    self.source->BrowserEvent(self, event);
}

void ClientSource::OnServiceEvent(AvahiServiceBrowser*, AvahiIfIndex interface,
                                  AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                                  const char* type, const char* domain, AvahiLookupResultFlags,
                                  void* job) {
    Job& self = *static_cast<Job*>(job);
    if (self.finished) return;
    if (event == AVAHI_BROWSER_NEW || event == AVAHI_BROWSER_REMOVE) {
        self.request->OnService(interface, protocol, event == AVAHI_BROWSER_NEW, name, type,
                                domain);
    }
    self.source->BrowserEvent(self, event);
}

void ClientSource::OnResolverEvent(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                                   AvahiResolverEvent event, const char* name, const char* type,
                                   const char* domain, const char* host, const AvahiAddress*,
                                   uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                                   void* job) {
    Job& self = *static_cast<Job*>(job);
    if (self.finished) return;
    if (event == AVAHI_RESOLVER_FOUND) {
        self.request->OnResolved(interface, name, type, domain, host, port, txt,
                                 TxtListOrder::RecordOrder);
    } else {
        // Usually AVAHI_ERR_TIMEOUT: the service did not answer; one error reply ends it.
        self.request->OnFailure(ErrorFromAvahi(avahi_client_errno(self.source->m_client)));
    }
    self.source->Finish(self);
}

void ClientSource::OnAddressEvent(AvahiRecordBrowser*, AvahiIfIndex interface,
                                  AvahiProtocol protocol, AvahiBrowserEvent event, const char*,
                                  uint16_t clazz, uint16_t type, const void* rdata, size_t size,
                                  AvahiLookupResultFlags, void* job) {
    Job& self = *static_cast<Job*>(job);
    if (self.finished) return;
    if ((event == AVAHI_BROWSER_NEW || event == AVAHI_BROWSER_REMOVE) &&
        clazz == AVAHI_DNS_CLASS_IN && type == AVAHI_DNS_TYPE_A) {
        self.request->OnAddressRecord(interface, protocol, event == AVAHI_BROWSER_NEW, rdata, size);
    }
    self.source->BrowserEvent(self, event);
}

}  // namespace dnssd::avahi
