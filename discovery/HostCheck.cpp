// SPDX-License-Identifier: MIT
#include "discovery/HostCheck.h"

namespace discovery {

// Walks the resolved answers in order and, in each, the address indices AddressesInTreeOrder
// gives, returning the first IPv4 address; IPv6 ones are skipped, and no IPv4 address anywhere
// gives nullopt.
std::optional<IpAddress> CheckedAddress(const Instance& service) {
    for (const Resolved& answer : service.resolved) {
        for (const int a : AddressesInTreeOrder(answer)) {
            if (answer.addresses[size_t(a)].family == Family::IPv4)
                return answer.addresses[size_t(a)];
        }
    }
    return std::nullopt;
}

std::variant<std::unique_ptr<HostCheckRun>, QString> HostCheckRun::Start(
    const IpAddress& address, const Instance& service, Report report,
    std::chrono::milliseconds patience) {
    dnssd::HostAddress to{
        .ipv6 = address.family == Family::IPv6, .bytes = address.bytes, .scope = address.scope};
    // On a DirectQueryFailure its text is returned and no run is made, so the report is never
    // called.
    auto sent = dnssd::DirectQuery::Send(to, service.name, service.type, service.domain);
    if (auto* failure = std::get_if<dnssd::DirectQueryFailure>(&sent))
        return QString::fromStdString(dnssd::DirectQueryFailureText(*failure));
    // The constructor is private, so make_unique cannot reach it; new is used here.
    return std::unique_ptr<HostCheckRun>(
        new HostCheckRun(std::move(std::get<std::unique_ptr<dnssd::DirectQuery>>(sent)),
                         std::move(report), patience));
}

HostCheckRun::HostCheckRun(std::unique_ptr<dnssd::DirectQuery> query, Report report,
                           std::chrono::milliseconds patience)
    : m_query(std::move(query)),
      m_report(std::move(report)),
      m_readable(m_query->Descriptor(), QSocketNotifier::Read) {
    QObject::connect(&m_readable, &QSocketNotifier::activated, &m_readable, [this] {
        // Finishes as answered only when Read returns true; otherwise the notifier keeps waiting
        // for more.
        if (m_query->Read()) Finish(true);
    });
    m_patience.setSingleShot(true);
    QObject::connect(&m_patience, &QTimer::timeout, &m_patience, [this] { Finish(false); });
    m_patience.start(patience);
}

HostCheckRun::~HostCheckRun() = default;

void HostCheckRun::Finish(bool answered) {
    m_readable.setEnabled(false);
    m_patience.stop();
    // Reported once; the report may destroy this run.
    if (Report report = std::exchange(m_report, nullptr)) report(answered);
}

}  // namespace discovery
