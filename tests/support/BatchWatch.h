// SPDX-License-Identifier: MIT
// Wraps the real backend for lab tests: passes every call through and watches, per request, the
// flags of every reply handed to the engine. The engine retires a request at the first reply
// without kDNSServiceFlagsMoreComing, so any reply after that one for the same DNSServiceRef
// reaches an engine that no longer knows the request ("???" alerts, nodes under retired types).
// It also sees the closes: nothing may be handed over for a request after its close.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/ObservedBackend.h"

namespace testing_support {

class BatchWatch final : public dnssd::ObservedBackend {
public:
    explicit BatchWatch(std::unique_ptr<dnssd::Backend> inner)
        : ObservedBackend(std::move(inner)) {}

    int Requests() const { return int(m_watches.size()); }
    int Replies() const;
    // Replies that came after the reply ending their request's batch.
    int LateReplies() const;
    // Replies whose DNSServiceRef is not the one their request's open returned.
    int MisaddressedReplies() const;
    // Replies handed over for a request after it was closed.
    int RepliesAfterClose() const;
    // How many of the first `count` requests opened have been closed.
    int Closed(int count) const;

    void RefDeallocate(DNSServiceRef sdRef) override;
    // Requests that had late or misaddressed replies, described for a failure message (at most
    // `limit`).
    std::string LateReport(int limit = 10) const;

private:
    struct Watch {
        std::string kind;
        std::string what;
        DNSServiceRef ref = nullptr;
        std::vector<DNSServiceFlags> flags;  // of every reply, in order
        bool ended = false;
        bool closed = false;
        int late = 0;
        int afterClose = 0;
        int otherRef = 0;  // replies naming a ref other than the one the open returned
    };

    void OnOpened(size_t request, Kind kind, const char* what, DNSServiceRef ref) override;
    void OnReply(size_t request, DNSServiceRef sdRef, DNSServiceFlags flags) override;

    std::vector<Watch> m_watches;
};

}  // namespace testing_support
