// SPDX-License-Identifier: MIT
// Records every reply a backend hands to its caller, whatever the kind of request: one recorder
// per request (or per test) as the callbacks' context.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dnssd/DnsSd.h"

namespace testing_support {

struct RecordedReply {
    DNSServiceRef ref = nullptr;
    DNSServiceFlags flags = 0;
    uint32_t interfaceIndex = 0;
    DNSServiceErrorType error = kDNSServiceErr_NoError;
    // A browse reply's names.
    std::string name, regtype, domain;
    // A resolve reply's names; `host` is also the host name an address reply repeats.
    std::string fullName, host;
    uint16_t port = 0;  // host byte order
    std::vector<unsigned char> txt;
    // An address reply's address as text (dotted, or IPv6's standard text without a zone);
    // empty when the reply carried none.
    std::string address;
    // The address's family and port, for checking that a lookup gives only the families it
    // asked for and no port; an IPv6 address's scope.
    int addressFamily = 0;
    uint16_t addressPort = 0;
    uint32_t scopeId = 0;
    std::thread::id thread;
};

class ReplyRecorder {
public:
    std::vector<RecordedReply> replies;
    // Runs inside the callback, after the reply is recorded, as an engine's follow-ups do.
    std::function<void(const RecordedReply&)> onReply;

    // The reply callbacks, with the recorder as their context.
    static void OnBrowse(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                         DNSServiceErrorType error, const char* name, const char* regtype,
                         const char* domain, void* context);
    static void OnResolve(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                          DNSServiceErrorType error, const char* fullName, const char* host,
                          uint16_t port, uint16_t txtLength, const unsigned char* txt,
                          void* context);
    static void OnAddress(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                          DNSServiceErrorType error, const char* host,
                          const struct sockaddr* address, uint32_t ttl, void* context);

private:
    void Record(RecordedReply reply);
};

}  // namespace testing_support
