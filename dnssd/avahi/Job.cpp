// SPDX-License-Identifier: MIT
#include "dnssd/avahi/Job.h"

#include <avahi-common/timeval.h>

#include <algorithm>

#include "dnssd/avahi/Nsec.h"
#include "dnssd/avahi/ObjectFactory.h"

namespace dnssd::avahi {

Job::Job(JobHost& host, std::shared_ptr<Request> request, Pool& pool)
    : m_host(host),
      m_request(std::move(request)),
      m_pool(pool),
      m_countedEarly(m_request->Early()) {}

Job::~Job() = default;

bool Job::Done() const {
    const RequestKind kind = query().kind;
    return (kind == RequestKind::Resolve || kind == RequestKind::Addresses) && m_request->Ended();
}

void Job::Enqueue() {
    StartDeadline();
    m_pool.Enqueue(*this);
}

void Job::Launch() {
    m_launched = Clock::now();
    m_object = m_host.Factory().MakeObject(*this);
    if (!m_object) {
        Fail(m_host.Factory().LastError());
        return;
    }
    m_state = JobState::Live;
    m_pool.Take(1, m_countedEarly);
}

void Job::Adopted() {
    if (!m_countedEarly) return;
    m_pool.Adopted(*this);
    // Its place no longer counts against what early jobs may take.
    if (m_object) m_pool.NoLongerEarly(1);
    m_countedEarly = false;
}

void Job::Fail(DNSServiceErrorType error) {
    m_request->OnFailure(error);
    Finish();
}

void Job::Finish() {
    if (m_state == JobState::Finished) return;
    const bool waiting = m_state == JobState::Waiting;
    m_state = JobState::Finished;
    m_host.Finished(*this, waiting);
}

void Job::StartProbe() {
    if (m_probe.objects || !m_pool.HasRoomFor(ObjectFactory::kProbeObjects)) return;
    m_probe.objects = m_host.Factory().MakeHostProbe(*this);
    if (m_probe.objects) m_pool.Take(ObjectFactory::kProbeObjects, false);
}

void Job::Release() {
    if (m_object) {
        m_pool.Give(1, m_countedEarly);
        m_object.reset();
    }
    if (m_probe.objects) {
        m_pool.Give(ObjectFactory::kProbeObjects, false);
        m_probe.objects.reset();
    }
    m_deadline.reset();
    m_settle.reset();
}

Job::Timeout Job::TimeoutIn(std::chrono::milliseconds delay, AvahiTimeoutCallback callback) {
    const AvahiPoll* api = m_host.PollApi();
    timeval when;
    avahi_elapse_time(&when, static_cast<unsigned>(std::max<int64_t>(delay.count(), 0)), 0);
    return Timeout(api->timeout_new(api, &when, callback, Userdata()), {api});
}

void Job::StartDeadline() {
    const auto deadline = m_request->Deadline();
    if (m_deadline || !deadline) return;
    // The caller's clock started when it asked, not when the object could be made.
    m_deadline = TimeoutIn(std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()),
                           OnDeadline);
}

void Job::OnDeadline(AvahiTimeout*, void* userdata) {
    Job& job = Of(userdata);
    if (job.m_state == JobState::Finished) return;
    job.m_request->OnDeadline();
    job.Finish();
}

void Job::OnSettled(AvahiTimeout*, void* userdata) {
    Job& job = Of(userdata);
    if (job.m_state == JobState::Finished) return;
    job.m_request->OnAllForNow();
    if (job.Done()) job.Finish();
}

void Job::BrowserEvent(AvahiBrowserEvent event) {
    switch (event) {
        case AVAHI_BROWSER_NEW:
        case AVAHI_BROWSER_REMOVE:
            break;
        case AVAHI_BROWSER_ALL_FOR_NOW: {
            // A lookup that has an address ends now; one that has none waits out its window.
            const auto windowLeft = m_launched + kLookupWindow - Clock::now();
            if (query().kind == RequestKind::Addresses && windowLeft.count() > 0 &&
                !m_request->Answered()) {
                if (!m_settle) {
                    m_settle = TimeoutIn(std::chrono::ceil<std::chrono::milliseconds>(windowLeft),
                                         OnSettled);
                }
                return;
            }
            m_request->OnAllForNow();
            break;
        }
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            m_request->OnCacheExhausted();
            if (query().kind == RequestKind::Addresses && !m_request->Answered()) StartProbe();
            break;
        case AVAHI_BROWSER_FAILURE:
            Fail(m_host.Factory().LastError());
            return;
    }
    if (Done()) Finish();
}

void Job::ServiceTypeEvent(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                           const char* type, const char* domain) {
    if (m_state == JobState::Finished) return;
    if (event == AVAHI_BROWSER_NEW || event == AVAHI_BROWSER_REMOVE) {
        m_request->OnServiceType(interface, protocol, event == AVAHI_BROWSER_NEW, type, domain);
    }
    BrowserEvent(event);
}

void Job::ServiceEvent(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                       const char* name, const char* type, const char* domain) {
    if (m_state == JobState::Finished) return;
    if (event == AVAHI_BROWSER_NEW || event == AVAHI_BROWSER_REMOVE) {
        m_request->OnService(interface, protocol, event == AVAHI_BROWSER_NEW, name, type, domain);
    }
    BrowserEvent(event);
}

void Job::ResolverEvent(AvahiIfIndex interface, bool found, const char* name, const char* type,
                        const char* domain, const char* host, uint16_t port,
                        const AvahiStringList* txt, TxtListOrder txtOrder) {
    if (m_state == JobState::Finished) return;
    if (found) {
        m_request->OnResolved(interface, name, type, domain, host, port, txt, txtOrder);
    } else {
        // Usually AVAHI_ERR_TIMEOUT: the service did not answer; one error reply ends it.
        m_request->OnFailure(m_host.Factory().LastError());
    }
    Finish();
}

void Job::AddressEvent(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                       bool isA, const void* rdata, size_t size) {
    if (m_state == JobState::Finished) return;
    if ((event == AVAHI_BROWSER_NEW || event == AVAHI_BROWSER_REMOVE) && isA) {
        m_request->OnAddressRecord(interface, protocol, event == AVAHI_BROWSER_NEW, rdata, size);
    }
    BrowserEvent(event);
}

void Job::HostRecordEvent(AvahiBrowserEvent event, uint16_t type, const void* rdata, size_t size) {
    if (m_state == JobState::Finished || event != AVAHI_BROWSER_NEW) return;
    if (type == AVAHI_DNS_TYPE_AAAA) m_probe.hasIPv6 = true;
    if (type == kDnsTypeNsec)
        m_probe.deniesIPv4 |=
            NsecDeniesIPv4(NsecTypes(static_cast<const unsigned char*>(rdata), size));
    if (!m_probe.hasIPv6 || !m_probe.deniesIPv4 || m_request->Answered()) return;
    // The reply the deadline would give, now.
    m_request->OnDeadline();
    Finish();
}

}  // namespace dnssd::avahi
