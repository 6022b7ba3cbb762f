// SPDX-License-Identifier: MIT
#include "dnssd/avahi/Job.h"

#include <avahi-common/timeval.h>

#include <algorithm>

#include "dnssd/avahi/Nsec.h"
#include "dnssd/avahi/WorkerSource.h"

namespace dnssd::avahi {

void Pool::Enqueue(Job& job) {
    (job.m_early ? m_early : m_asked).push_back(&job);
}

void Pool::Asked(Job& job) {
    if (job.m_state != JobState::Waiting || !job.m_early) return;
    std::erase(m_early, &job);
    m_asked.push_back(&job);
}

Job* Pool::Next() {
    if (m_live >= m_size) return nullptr;
    const bool earlyHasRoom = m_liveEarly < m_size / kEarlyShare;
    std::deque<Job*>* queue = !m_asked.empty()                   ? &m_asked
                              : !m_early.empty() && earlyHasRoom ? &m_early
                                                                 : nullptr;
    if (!queue) return nullptr;
    Job* job = queue->front();
    queue->pop_front();
    return job;
}

void Pool::ForgetFinished() {
    const auto finished = [](const Job* job) { return job->m_state == JobState::Finished; };
    std::erase_if(m_asked, finished);
    std::erase_if(m_early, finished);
}

void Pool::Take(size_t places, bool early) {
    m_live += places;
    if (early) m_liveEarly += places;
}

void Pool::Give(size_t places, bool early) {
    m_live -= places;
    if (early) m_liveEarly -= places;
}

void Pool::NoLongerEarly(size_t places) {
    m_liveEarly -= places;
}

Job::Job(WorkerSource& source, std::shared_ptr<Request> request, Pool& pool)
    : m_source(source), m_request(std::move(request)), m_pool(pool), m_early(m_request->Early()) {}

Job::~Job() = default;

bool Job::Done() const {
    const RequestKind kind = query().kind;
    return (kind == RequestKind::Resolve || kind == RequestKind::Addresses) && m_request->Ended();
}

void Job::MarkAsked() {
    if (!m_early) return;
    m_pool.Asked(*this);
    // Its place no longer counts against what early jobs may take.
    if (m_object) m_pool.NoLongerEarly(1);
    m_early = false;
}

void Job::Release() {
    if (m_object) {
        m_pool.Give(1, m_early);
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
    const AvahiPoll* api = m_source.PollApi();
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
    job.m_source.Finish(job);
}

void Job::OnSettled(AvahiTimeout*, void* userdata) {
    Job& job = Of(userdata);
    if (job.m_state == JobState::Finished) return;
    job.m_request->OnAllForNow();
    if (job.Done()) job.m_source.Finish(job);
}

void Job::BrowserEvent(AvahiBrowserEvent event) {
    switch (event) {
        case AVAHI_BROWSER_NEW:
        case AVAHI_BROWSER_REMOVE:
            break;
        case AVAHI_BROWSER_ALL_FOR_NOW: {
            // A lookup that has an address ends now; one that has none waits out its window.
            const auto windowLeft = m_launched + WorkerSource::kLookupWindow - Clock::now();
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
            if (query().kind == RequestKind::Addresses && !m_request->Answered())
                m_source.StartProbe(*this);
            break;
        case AVAHI_BROWSER_FAILURE:
            m_request->OnFailure(m_source.m_factory->LastError());
            m_source.Finish(*this);
            return;
    }
    if (Done()) m_source.Finish(*this);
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
        m_request->OnFailure(m_source.m_factory->LastError());
    }
    m_source.Finish(*this);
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
    m_source.Finish(*this);
}

}  // namespace dnssd::avahi
