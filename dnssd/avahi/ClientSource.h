// Requests served by avahi-daemon through the Avahi client library. One client connection runs
// on a thread of its own with an AvahiSimplePoll; the caller's thread only queues commands to
// it (a short mutex and an eventfd that the poll watches), so no caller waits on D-Bus.
#pragma once

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/simple-watch.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dnssd/avahi/Source.h"

namespace dnssd::avahi {

class ClientSource final : public Source {
public:
    // The daemon refuses a client more than 1024 objects. Browses live as long as their
    // request, resolves and address lookups only until their answer, so each kind has a budget
    // of its own and a sweep's burst of lookups cannot starve the browses (or the reverse).
    // Creations past a budget wait until objects of that kind are freed.
    static constexpr size_t kMaxLiveBrowsers = 700;
    static constexpr size_t kMaxLiveLookups = 256;

    // Null when avahi-daemon does not answer on the system bus.
    static std::unique_ptr<ClientSource> Connect();
    ~ClientSource() override;
    ClientSource(const ClientSource&) = delete;
    ClientSource& operator=(const ClientSource&) = delete;

    const char* Name() const override { return "avahi-daemon"; }
    bool Running() const override { return m_running; }
    void Start(std::shared_ptr<Request> request) override;
    void Stop(std::shared_ptr<Request> request) override;

private:
    struct Job;
    enum class CommandKind { Start, Stop, Quit };
    struct Command {
        CommandKind kind;
        std::shared_ptr<Request> request;
    };

    ClientSource() = default;

    void Post(Command command);
    void Run();
    void TakeCommands();
    void Begin(std::shared_ptr<Request> request);
    void Launch(Job& job);
    void LaunchWaiting();
    void Finish(Job& job);
    void FreeObjects(Job& job);
    void Sweep();
    void ClientFailed();

    static void OnClientState(AvahiClient* client, AvahiClientState state, void* self);
    static void OnWake(AvahiWatch* watch, int fd, AvahiWatchEvent event, void* self);
    static void OnDeadline(AvahiTimeout* timeout, void* job);
    static void OnServiceTypeEvent(AvahiServiceTypeBrowser* browser, AvahiIfIndex interface,
                                   AvahiProtocol protocol, AvahiBrowserEvent event,
                                   const char* type, const char* domain,
                                   AvahiLookupResultFlags flags, void* job);
    static void OnServiceEvent(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                               AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                               const char* type, const char* domain, AvahiLookupResultFlags flags,
                               void* job);
    static void OnResolverEvent(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                                const char* type, const char* domain, const char* host,
                                const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                                AvahiLookupResultFlags flags, void* job);
    static void OnAddressEvent(AvahiRecordBrowser* browser, AvahiIfIndex interface,
                               AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                               uint16_t clazz, uint16_t type, const void* rdata, size_t size,
                               AvahiLookupResultFlags flags, void* job);
    void BrowserEvent(Job& job, AvahiBrowserEvent event);

    AvahiSimplePoll* m_poll = nullptr;
    AvahiClient* m_client = nullptr;
    int m_wakeFd = -1;
    AvahiWatch* m_wakeWatch = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_running{true};

    std::mutex m_commandsMutex;
    std::vector<Command> m_commands;
    bool m_accepting = true;

    // Avahi's thread only (and the destructor, once that thread has ended).
    std::unordered_map<Request*, std::unique_ptr<Job>> m_jobs;
    // Indexed by Job::Budget().
    std::deque<Job*> m_waiting[2];
    size_t m_live[2] = {0, 0};
    std::vector<Job*> m_finished;
    bool m_quit = false;
    bool m_clientFailed = false;
};

}  // namespace dnssd::avahi
