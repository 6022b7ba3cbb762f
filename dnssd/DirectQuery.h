// SPDX-License-Identifier: MIT
// Asking a service's host itself whether it still offers the service, past every cache on the
// way (avahi-daemon's, the built-in stack's): one DNS query sent by unicast to port 5353 of an
// address the host was seen with. A responder answers a query that comes from a port other than
// 5353 by unicast to that port, with the query's ID (RFC 6762, sections 5.5 and 6.7);
// python-zeroconf and avahi-daemon both do. Everything in a reply is network text: it is read
// within its bounds and believed only when it answers exactly what was asked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dnssd {

// A name on the wire: its labels, each byte as sent; the root has none.
using WireName = std::vector<std::string>;

// Why no query went out.
enum class DirectQueryError {
    BadName,     // no instance, type or domain, or one that does not read (an empty label, a
                 // backslash escaping nothing, \DDD above 255)
    LongLabel,   // a label of more than 63 bytes
    LongName,    // more than 255 bytes on the wire
    NoSocket,    // the UDP socket could not be opened (errno in systemError)
    NotSent,     // the query could not be sent, say with no route to the address (errno)
    BadAddress,  // a link-local IPv6 address without its interface
};

struct DirectQueryFailure {
    DirectQueryError error = DirectQueryError::BadName;
    int systemError = 0;  // errno, for NoSocket and NotSent
};

// The failure in a few English words, errno's text included; no network text in it.
std::string DirectQueryFailureText(const DirectQueryFailure& failure);

// An address to ask, or one a reply came from.
struct HostAddress {
    bool ipv6 = false;
    std::array<uint8_t, 16> bytes = {};  // network order; IPv4 in the first four
    // IPv6: the interface a link-local (fe80::/10) address belongs to; 0 for any other.
    uint32_t scope = 0;

    static HostAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
    bool LinkLocal() const;
    friend bool operator==(const HostAddress&, const HostAddress&) = default;
};

// What the host said of the service.
struct DirectAnswer {
    std::string host;  // the SRV target in dns_sd.h's presentation, "printer-1.local."
    uint16_t port = 0;
    // The TXT record's RDATA as sent (the form dns_sd.h's resolve reply carries), when the reply
    // held a live one of the name; read it with discovery::TxtEntries.
    std::optional<std::vector<unsigned char>> txt;

    friend bool operator==(const DirectAnswer&, const DirectAnswer&) = default;
};

// The name "<instance>.<type>.<domain>" as a browse reply gives its parts: the instance one
// label as it is ("Lab Printer"), type and domain in dns_sd.h's presentation ("_ipp._tcp.",
// "local."; with or without their root dots). BadName, LongLabel or LongName when there is no
// such name.
std::variant<WireName, DirectQueryError> ServiceInstanceName(std::string_view instance,
                                                             std::string_view type,
                                                             std::string_view domain);

// The query: `id`, no flags (no recursion), two questions for `name` (as ServiceInstanceName
// gives it), its SRV and then its TXT records, class IN with the unicast-response bit. Both
// python-zeroconf and avahi-daemon answer both in one message; QTYPE ANY would ask for more than
// is needed and is discouraged.
std::vector<unsigned char> DirectQueryMessage(uint16_t id, const WireName& name);

// Whether two names are one: the same labels, ASCII letters compared without case (RFC 4343),
// every other byte exactly.
bool SameName(const WireName& a, const WireName& b);

// A DNS message as read, for what the reply reader needs and for tests.
struct DnsQuestion {
    WireName name;
    uint16_t type = 0;
    uint16_t qclass = 0;  // with the unicast-response bit, 0x8000
};
struct DnsRecord {
    enum class Section : uint8_t { Answer, Authority, Additional };
    Section section = Section::Answer;
    WireName name;
    uint16_t type = 0;
    uint16_t rclass = 0;  // with the cache-flush bit, 0x8000
    uint32_t ttl = 0;
    size_t rdata = 0;  // where the RDATA starts in the message
    uint16_t rdataLength = 0;
};
struct DnsMessage {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::vector<DnsQuestion> questions;
    std::vector<DnsRecord> records;
};

// A whole message: the header, every question and record its counts say, each name read
// through compression pointers that lead only backwards (no loop can last) and kept within
// 255 bytes, each RDATA within the message. Bytes after the last record are ignored. Null when
// any of it does not read: counts that promise more than there is, a name or RDATA past the
// end, a label type other than a length or a pointer.
std::optional<DnsMessage> ReadDnsMessage(const unsigned char* message, size_t size);

// The name at `at` in `message`, compression followed; `at` moves past it as it stands there.
// Null as above.
std::optional<WireName> ReadName(const unsigned char* message, size_t size, size_t& at);

// The answer in a reply to the query `id` for `name`: a response (QR set, opcode 0, RCODE 0)
// with that ID that reads whole and holds, in its answer or additional section, an SRV record of
// exactly that name, class IN, with a TTL above 0 (0 is a goodbye) and a target other than the
// root (RFC 2782: the service is not offered). Its TXT record of the name comes along when there
// is a live one. Null for anything else, and for a message with an SRV record of the name whose
// RDATA does not read.
std::optional<DirectAnswer> ReadDirectReply(const unsigned char* message, size_t size, uint16_t id,
                                            const WireName& name);

// A prefix of an address on an interface, as the interface table lists them.
struct LinkPrefix {
    uint32_t interfaceIndex = 0;
    HostAddress address;
    int length = 0;  // bits
};

// The prefixes of the addresses every interface holds now; empty when they cannot be read.
std::vector<LinkPrefix> InterfacePrefixes();

// Whether a reply that came in through interface `arrival` from `from` may be the asked host's:
// from the very address asked, or, since a responder with several addresses on a link answers
// from the one it chooses (python-zeroconf and avahi-daemon alike), from another address on the
// link the asked one is on (RFC 6762, section 11, asks only that a unicast reply come from the
// local link). A link-local address is on the link of its interface; any other is on the link of
// the interface that holds a prefix covering it.
bool FromAskedLink(const HostAddress& asked, const HostAddress& from, uint32_t arrival,
                   const std::vector<LinkPrefix>& prefixes);

// One query in flight: a UDP socket of its own on an ephemeral port, the query sent from it, and
// the replies read as they come. The caller watches Descriptor() in its event loop, calls Read()
// whenever it is readable, and gives up when it has waited long enough (2 s is plenty on a
// link: responders answer a direct query at once). Nothing blocks.
class DirectQuery {
public:
    // Builds the query (a random ID) and sends it to `to`, port 5353.
    static std::variant<std::unique_ptr<DirectQuery>, DirectQueryFailure> Send(
        const HostAddress& to, std::string_view instance, std::string_view type,
        std::string_view domain);

    ~DirectQuery();
    DirectQuery(const DirectQuery&) = delete;
    DirectQuery& operator=(const DirectQuery&) = delete;

    // Readable while replies wait.
    int Descriptor() const { return m_fd; }

    // Reads the datagrams waiting, at most 64 a call (the descriptor stays readable while more
    // wait, so a flood cannot hold the caller), and returns the answer once one came; later calls
    // return it again. Only a datagram from port 5353 of the asked address, or of another
    // address on its link (FromAskedLink), is read as a reply (ReadDirectReply); everything else
    // is dropped unread.
    const std::optional<DirectAnswer>& Read();

    const std::optional<DirectAnswer>& Answer() const { return m_answer; }
    // The address the answer came from; none before it.
    const std::optional<HostAddress>& AnsweredFrom() const { return m_answeredFrom; }
    const HostAddress& To() const { return m_to; }
    uint16_t Id() const { return m_id; }
    const WireName& Name() const { return m_name; }

private:
    DirectQuery(int fd, const HostAddress& to, uint16_t id, WireName name);
    bool FromAsked(const HostAddress& from, uint32_t arrival);

    int m_fd = -1;
    HostAddress m_to;
    uint16_t m_id = 0;
    WireName m_name;
    std::optional<DirectAnswer> m_answer;
    std::optional<HostAddress> m_answeredFrom;
    // Read once, when a reply first comes from another address than the one asked.
    std::optional<std::vector<LinkPrefix>> m_prefixes;
    std::vector<unsigned char> m_buffer;
};

}  // namespace dnssd
