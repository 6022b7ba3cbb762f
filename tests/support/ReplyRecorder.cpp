// SPDX-License-Identifier: MIT
#include "tests/support/ReplyRecorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <utility>

namespace testing_support {
namespace {

// Fills the fields all three reply kinds share and stamps the thread the callback ran on, so a
// test can check which thread delivered each reply.
RecordedReply Common(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                     DNSServiceErrorType error) {
    RecordedReply reply;
    reply.ref = ref;
    reply.flags = flags;
    reply.interfaceIndex = interfaceIndex;
    reply.error = error;
    reply.thread = std::this_thread::get_id();
    return reply;
}

// A null pointer is recorded as the text "(null)", so a test can tell a missing string from an
// empty one; std::string cannot be built from a null pointer.
std::string OrNull(const char* text) {
    return text ? text : "(null)";
}

}  // namespace

// The reply is stored before onReply runs, so the hook finds it as replies.back() and can read
// every reply recorded so far.
void ReplyRecorder::Record(RecordedReply reply) {
    replies.push_back(std::move(reply));
    if (onReply) onReply(replies.back());
}

void ReplyRecorder::OnBrowse(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                             DNSServiceErrorType error, const char* name, const char* regtype,
                             const char* domain, void* context) {
    RecordedReply reply = Common(ref, flags, interfaceIndex, error);
    reply.name = OrNull(name);
    reply.regtype = OrNull(regtype);
    reply.domain = OrNull(domain);
    // `context` must be the ReplyRecorder given with the request; the cast is not checked.
    static_cast<ReplyRecorder*>(context)->Record(std::move(reply));
}

void ReplyRecorder::OnResolve(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                              DNSServiceErrorType error, const char* fullName, const char* host,
                              uint16_t port, uint16_t txtLength, const unsigned char* txt,
                              void* context) {
    RecordedReply reply = Common(ref, flags, interfaceIndex, error);
    reply.fullName = OrNull(fullName);
    reply.host = OrNull(host);
    // The port arrives in network byte order and is stored in host order: bytes 0x1f 0x90 become
    // 8080.
    reply.port = ntohs(port);
    // Exactly txtLength bytes are copied; a null txt leaves the record empty whatever length came
    // with it.
    if (txt) reply.txt.assign(txt, txt + txtLength);
    static_cast<ReplyRecorder*>(context)->Record(std::move(reply));
}

void ReplyRecorder::OnAddress(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                              DNSServiceErrorType error, const char* host,
                              const struct sockaddr* address, uint32_t, void* context) {
    RecordedReply reply = Common(ref, flags, interfaceIndex, error);
    reply.host = OrNull(host);
    // A null address leaves addressFamily 0 and address empty; a family other than IPv4 or IPv6
    // records only the family.
    if (address) {
        reply.addressFamily = address->sa_family;
        if (address->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(address);
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            reply.address = text;
            reply.addressPort = ntohs(in->sin_port);
        } else if (address->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
            char text[INET6_ADDRSTRLEN] = "";
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            reply.address = text;
            reply.addressPort = ntohs(in6->sin6_port);
            // The text form carries no zone, so the scope is kept apart here.
            reply.scopeId = in6->sin6_scope_id;
        }
    }
    static_cast<ReplyRecorder*>(context)->Record(std::move(reply));
}

}  // namespace testing_support
