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
    return (kind == RequestKind::Resolve || kind == RequestKind::Addresses) && m_request->Ended() &&
           !m_request->Watched();
}

void Job::AfterEvent() {
    if (Done()) {
        Finish();
    } else if (m_state == JobState::Live && m_request->Watched() && m_request->Ended() &&
               !m_watching) {
        m_watching = true;
        m_host.Watching(*this);
    }
}

void Job::LeavePool() {
    if (m_state != JobState::Live || !m_inPool) return;
    m_pool.Give(m_places, m_countedEarly);
    m_inPool = false;
    if (m_probe.objects) {
        m_pool.Give(m_probe.places, false);
        m_probe.objects.reset();
    }
    m_deadline.reset();
    m_settle.reset();
}

void Job::Enqueue() {
    StartDeadline();
    m_pool.Enqueue(*this);
}

void Job::Launch() {
    m_launched = Clock::now();
    // Launches come in bursts: one reading serves a burst.
    if (const auto backlog = m_host.Factory().Backlog(kBacklogCheck / 2))
        m_droppedAtLaunch = backlog->dropped;
    m_object = m_host.Factory().MakeObject(*this);
    if (!m_object) {
        Fail(m_host.Factory().LastError());
        return;
    }
    m_state = JobState::Live;
    m_places = ObjectFactory::ObjectsFor(query());
    m_pool.Take(m_places, m_countedEarly);
    // Its first batch ended at its deadline while it waited.
    if (m_request->Watched() && m_request->Ended()) AfterEvent();
}

void Job::Adopted() {
    if (!m_countedEarly) return;
    m_pool.Adopted(*this);
    // Its places no longer count against what early jobs may take.
    if (m_object && m_inPool) m_pool.NoLongerEarly(m_places);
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
    const size_t places = ObjectFactory::ProbeObjectsFor(query());
    // A probe serves a first batch only.
    if (m_watching || m_probe.objects || !m_pool.HasRoomFor(places)) return;
    m_probe.objects = m_host.Factory().MakeHostProbe(*this);
    if (!m_probe.objects) return;
    m_probe.places = places;
    m_pool.Take(places, false);
}

void Job::Release() {
    if (m_object) {
        if (m_inPool) m_pool.Give(m_places, m_countedEarly);
        m_object.reset();
    }
    if (m_probe.objects) {
        m_pool.Give(m_probe.places, false);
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
    // A deadline bounds the first batch only.
    if (m_deadline || !deadline || m_watching) return;
    // The caller's clock started when it asked, not when the object could be made.
    m_deadline = TimeoutIn(std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()),
                           OnDeadline);
}

void Job::OnDeadline(AvahiTimeout*, void* userdata) {
    Job& job = Of(userdata);
    if (job.m_state == JobState::Finished) return;
    job.m_request->OnDeadline();
    // A watched lookup without an address goes on: one may come later. One still waiting for a
    // place starts when it gets one, and then only watches.
    if (job.m_request->Watched()) {
        if (job.m_state == JobState::Live) job.AfterEvent();
        return;
    }
    job.Finish();
}

void Job::Settle() {
    const auto now = Clock::now();
    if (!m_heard) m_heard = now;
    // A batch that has ended (its deadline) waits for nothing more.
    if (!m_request->Ended() && !m_watching) {
        auto until = now;
        if (m_settling) until = std::max(until, m_launched + kLookupWindow);
        const auto backlog = m_host.Factory().Backlog(std::chrono::milliseconds(0));
        if (backlog && m_droppedAtLaunch && backlog->dropped > *m_droppedAtLaunch)
            until = std::max(until, m_launched + kSecondChance);
        if (*m_heard > m_launched + kAllForNowDue + kLate)
            until = std::max(until, *m_heard + kBehindHold);
        if (until == now) {
            const bool unread = backlog && backlog->unread > 0;
            m_quietChecks = unread ? 0 : m_quietChecks + 1;
            if (unread && !m_backlogSince) m_backlogSince = now;
            const bool gaveUp = m_backlogSince && now - *m_backlogSince >= kMaxBacklogWait;
            if (m_quietChecks < 2 && !gaveUp) until = now + kBacklogCheck;
        }
        if (until > now) {
            const auto delay = std::chrono::ceil<std::chrono::milliseconds>(until - now);
            if (m_settle) {
                timeval when;
                avahi_elapse_time(&when, static_cast<unsigned>(delay.count()), 0);
                m_host.PollApi()->timeout_update(m_settle.get(), &when);
            } else {
                m_settle = TimeoutIn(delay, OnSettled);
            }
            return;
        }
    }
    if (std::exchange(m_settleAll, false)) m_request->OnAllForNow();
    if (m_settling) m_request->OnAllForNow(std::exchange(m_settling, 0));
    AfterEvent();
}

void Job::OnSettled(AvahiTimeout*, void* userdata) {
    Job& job = Of(userdata);
    if (job.m_state == JobState::Finished) return;
    job.Settle();
}

void Job::BrowserEvent(AvahiBrowserEvent event, DNSServiceProtocol family) {
    const bool lookup = query().kind == RequestKind::Addresses;
    switch (event) {
        case AVAHI_BROWSER_NEW:
        case AVAHI_BROWSER_REMOVE:
            break;
        case AVAHI_BROWSER_ALL_FOR_NOW:
            // A lookup's family that has an address settles now; one that has none waits out the
            // window, and everything else waits for the service to catch up (Settle).
            if (lookup && (m_request->AnsweredFamilies() & family)) {
                m_request->OnAllForNow(family);
                break;
            }
            if (lookup) {
                m_settling |= family;
            } else {
                m_settleAll = true;
            }
            Settle();
            return;
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            if (!lookup) break;
            m_request->OnCacheExhausted(family);
            if (!(m_request->AnsweredFamilies() & family)) StartProbe();
            break;
        case AVAHI_BROWSER_FAILURE:
            Fail(m_host.Factory().LastError());
            return;
    }
    AfterEvent();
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
    if (m_request->Watched()) {
        WatchedResolverEvent(interface, found, name, type, domain, host, port, txt, txtOrder);
        return;
    }
    if (found) {
        m_request->OnResolved(interface, name, type, domain, host, port, txt, txtOrder);
    } else {
        // Usually AVAHI_ERR_TIMEOUT: the service did not answer; one error reply ends it.
        m_request->OnFailure(m_host.Factory().LastError());
    }
    Finish();
}

void Job::WatchedResolverEvent(AvahiIfIndex interface, bool found, const char* name,
                               const char* type, const char* domain, const char* host,
                               uint16_t port, const AvahiStringList* txt, TxtListOrder txtOrder) {
    // Avahi's resolver (avahi-core's resolve-service.c, which the daemon's ServiceResolver
    // objects forward signal for signal) reports FOUND whenever it holds an SRV and a TXT record
    // again: after the one it held was removed (a goodbye, expiry, or the cache flushing it for
    // a changed record a second after the new one came) and a replacement is in the cache. It
    // reports FAILURE when none comes within 5 s, once at first and after every removal.
    if (found) {
        m_request->OnResolved(interface, name, type, domain, host, port, txt, txtOrder);
    } else if (!m_request->Ended()) {
        const DNSServiceErrorType error = m_host.Factory().LastError();
        m_request->OnFailure(error);
        if (error != kDNSServiceErr_Timeout) {
            Finish();
            return;
        }
    }
    AfterEvent();
}

void Job::AddressEvent(DNSServiceProtocol family, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, bool isAddress, const void* rdata, size_t size) {
    if (m_state == JobState::Finished) return;
    if ((event == AVAHI_BROWSER_NEW || event == AVAHI_BROWSER_REMOVE) && isAddress) {
        m_request->OnAddressRecord(interface, protocol, event == AVAHI_BROWSER_NEW, rdata, size);
        // An address of one family may be what shows which family an NSEC record denies.
        if (event == AVAHI_BROWSER_NEW && m_probe.deniesOne) SettleDenied();
    }
    if (m_state != JobState::Finished) BrowserEvent(event, family);
}

void Job::HostRecordEvent(AvahiBrowserEvent event, uint16_t type, const void* rdata, size_t size) {
    if (m_state == JobState::Finished || event != AVAHI_BROWSER_NEW) return;
    if (type == AVAHI_DNS_TYPE_A) m_probe.has |= kDNSServiceProtocol_IPv4;
    if (type == AVAHI_DNS_TYPE_AAAA) m_probe.has |= kDNSServiceProtocol_IPv6;
    if (type == kDnsTypeNsec)
        m_probe.deniesOne |=
            NsecDeniesOneFamily(NsecTypes(static_cast<const unsigned char*>(rdata), size));
    if (m_probe.deniesOne) SettleDenied();
}

void Job::SettleDenied() {
    // A host with addresses of one family whose NSEC record denies one has none of the other.
    const DNSServiceProtocol has = m_probe.has | m_request->AnsweredFamilies();
    DNSServiceProtocol denied = 0;
    if (has == kDNSServiceProtocol_IPv4) denied = kDNSServiceProtocol_IPv6;
    if (has == kDNSServiceProtocol_IPv6) denied = kDNSServiceProtocol_IPv4;
    if (!(denied & query().families)) return;
    // The reply the deadline would give, now, once nothing else is awaited.
    m_request->OnFamiliesDenied(denied);
    AfterEvent();
}

}  // namespace dnssd::avahi
