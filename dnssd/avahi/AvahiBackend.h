// The DNSService* calls over Avahi. Opening a request checks its arguments, makes its
// descriptor and hands it to the source; it never waits for the daemon.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "dnssd/Backend.h"
#include "dnssd/avahi/Source.h"

namespace dnssd::avahi {

class AvahiBackend final : public Backend {
public:
    // How long an address lookup opened with kDNSServiceFlagsTimeout waits for its first
    // address before it ends with kDNSServiceErr_Timeout.
    static constexpr std::chrono::seconds kAddressTimeout{5};
    // At most this many instance browses are started ahead of the engine's asking.
    static constexpr size_t kMaxEarlyBrowses = 256;

    explicit AvahiBackend(std::unique_ptr<Source> source);
    ~AvahiBackend() override;
    AvahiBackend(const AvahiBackend&) = delete;
    AvahiBackend& operator=(const AvahiBackend&) = delete;

    const char* Name() const override { return m_source->Name(); }
    DNSServiceErrorType Browse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                               const char* regtype, const char* domain,
                               DNSServiceBrowseReply callBack, void* context) override;
    DNSServiceErrorType Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                uint32_t interfaceIndex, const char* name, const char* regtype,
                                const char* domain, DNSServiceResolveReply callBack,
                                void* context) override;
    DNSServiceErrorType GetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                    uint32_t interfaceIndex, DNSServiceProtocol protocol,
                                    const char* hostname, DNSServiceGetAddrInfoReply callBack,
                                    void* context) override;
    dnssd_sock_t RefSockFD(DNSServiceRef sdRef) override;
    DNSServiceErrorType ProcessResult(DNSServiceRef sdRef) override;
    void RefDeallocate(DNSServiceRef sdRef) override;

private:
    DNSServiceErrorType Open(DNSServiceRef* sdRef, Query query, ReplyCallback callback,
                             void* context, std::string askedHost = {});
    std::shared_ptr<Request> Find(DNSServiceRef sdRef);
    // The request's first batch has been handed over: nothing more of it is read.
    void Retire(const std::shared_ptr<Request>& request);
    // Avahi's thread: a type was enumerated; browse its instances now, so that the browse the
    // caller opens when the type reaches it has already waited out Avahi's first second.
    void StartEarlyBrowse(const std::string& type, const std::string& domain);
    // The early browse for this query, taken out of the waiting ones, or null.
    std::shared_ptr<Request> TakeEarlyBrowse(const Query& query);

    std::unique_ptr<Source> m_source;
    std::mutex m_mutex;
    std::unordered_map<DNSServiceRef, std::shared_ptr<Request>> m_requests;
    // Instance browses started ahead of their asker, by type and domain as the caller asks.
    std::unordered_map<std::string, std::shared_ptr<Request>> m_early;
    size_t m_earlyStarted = 0;
    // Set once the enumeration's batch is handed over: no type after it will be asked for.
    bool m_earlyClosed = false;
};

// The backend over avahi-daemon, or null when no daemon answers on the system bus.
std::unique_ptr<Backend> ConnectToAvahiDaemon();

// A backend over a source holds a descriptor per request; a large sweep needs thousands.
void RaiseDescriptorLimit();

}  // namespace dnssd::avahi
