// SPDX-License-Identifier: MIT
// Check now: asking a service's host itself, past every cache, whether it still offers the
// service (dnssd::DirectQuery), and giving up after a bounded wait.
#pragma once

#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "discovery/SweepRecord.h"
#include "dnssd/DirectQuery.h"

namespace discovery {

// The address a check asks: the first IPv4 address shown for the service; none when it has
// none.
std::optional<IpAddress> CheckedAddress(const Instance& service);

class HostCheckRun {
public:
    using Report = std::function<void(bool answered)>;
    static constexpr std::chrono::milliseconds kPatience{2000};

    // Sends the query to `address` at once and reports once, in the event loop: answered, or not
    // within `patience`. When it cannot be sent, why (in a few words, no network text in them),
    // and nothing is reported.
    static std::variant<std::unique_ptr<HostCheckRun>, QString> Start(
        const IpAddress& address, const Instance& service, Report report,
        std::chrono::milliseconds patience = kPatience);
    ~HostCheckRun();

private:
    HostCheckRun(std::unique_ptr<dnssd::DirectQuery> query, Report report,
                 std::chrono::milliseconds patience);
    void Finish(bool answered);

    std::unique_ptr<dnssd::DirectQuery> m_query;
    Report m_report;
    QSocketNotifier m_readable;
    QTimer m_patience;
};

}  // namespace discovery
