// SPDX-License-Identifier: MIT
#include "dnssd/DirectQuery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#include "dnssd/avahi/DomainNames.h"

namespace dnssd {
namespace {

// Responders listen on this port, and Read takes only replies whose source port is this one.
constexpr uint16_t kMdnsPort = 5353;
// The header holds ID, flags and four counts, two bytes each, so the first question's name starts
// at this offset; DirectQueryMessage's compression pointer depends on that.
constexpr size_t kHeaderBytes = 12;
constexpr size_t kMaxLabelBytes = 63;
// RFC 1035, section 3.1: a name's wire form, the root's zero byte included.
constexpr size_t kMaxNameBytes = 255;
constexpr uint16_t kTypeTxt = 16;
constexpr uint16_t kTypeSrv = 33;
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kTopBit = 0x8000;  // unicast response in a question, cache flush in a record
constexpr uint16_t kFlagResponse = 0x8000;
// RFC 6762, section 17: no mDNS message is larger.
constexpr size_t kMaxMessageBytes = 9000;
// Caps one Read call, so a stream of datagrams cannot keep the caller in it.
constexpr int kDatagramsPerRead = 64;

// Network byte order, high byte first; the caller must already have checked that two bytes lie
// within the message.
uint16_t Get16(const unsigned char* at) {
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

uint32_t Get32(const unsigned char* at) {
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// Appends high byte first, the order Get16 reads back.
void Put16(std::vector<unsigned char>& out, uint16_t value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value & 0xff));
}

// Folds only ASCII capitals, so SameName compares every byte above 127 exactly.
unsigned char Lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool Covers(const LinkPrefix& prefix, const HostAddress& address) {
    if (prefix.address.ipv6 != address.ipv6) return false;
    const int bits = std::min(prefix.length, address.ipv6 ? 128 : 32);
    for (int bit = 0; bit < bits; ++bit) {
        const int mask = 0x80 >> (bit % 8);
        if ((prefix.address.bytes[bit / 8] & mask) != (address.bytes[bit / 8] & mask)) return false;
    }
    return bits > 0;
}

// Whether `address` lies on the link of interface `link`.
bool OnLink(const HostAddress& address, uint32_t link, const std::vector<LinkPrefix>& prefixes) {
    // A link-local address carries its interface in scope, so no prefix is looked at.
    if (address.LinkLocal()) return address.scope == link;
    for (const LinkPrefix& prefix : prefixes)
        if (prefix.interfaceIndex == link && Covers(prefix, address)) return true;
    return false;
}

// Any family other than AF_INET6 is read as IPv4.
HostAddress FromSockaddr(const sockaddr_storage& from) {
    HostAddress out;
    if (from.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
        out.ipv6 = true;
        std::memcpy(out.bytes.data(), &in6.sin6_addr, 16);
        // Scope is kept only for link-local addresses, so other addresses compare equal whatever
        // scope id the socket reported.
        out.scope = out.LinkLocal() ? in6.sin6_scope_id : 0;
    } else {
        const auto& in = reinterpret_cast<const sockaddr_in&>(from);
        std::memcpy(out.bytes.data(), &in.sin_addr, 4);
    }
    return out;
}

// Clears `out` first. It returns the length bind and sendto need for the family written.
socklen_t ToSockaddr(const HostAddress& address, uint16_t port, sockaddr_storage& out) {
    out = {};
    if (address.ipv6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(out);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        std::memcpy(&in6.sin6_addr, address.bytes.data(), 16);
        in6.sin6_scope_id = address.LinkLocal() ? address.scope : 0;
        return sizeof in6;
    }
    auto& in = reinterpret_cast<sockaddr_in&>(out);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(&in.sin_addr, address.bytes.data(), 4);
    return sizeof in;
}

// Returns 0 for other families, which never equals 5353, so Read drops those datagrams.
uint16_t PortOf(const sockaddr_storage& from) {
    if (from.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(from).sin6_port);
    if (from.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port);
    return 0;
}

// The interface a datagram came in through, from its IP_PKTINFO or IPV6_PKTINFO; 0 if none.
uint32_t ArrivalInterface(msghdr& message) {
    // The first PKTINFO found decides. Its data is copied out because CMSG_DATA need not be
    // aligned for the struct.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            return static_cast<uint32_t>(info.ipi_ifindex);
        }
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            return info.ipi6_ifindex;
        }
    }
    return 0;
}

// Replies are matched to the query by this ID. If getrandom fails or returns fewer than two bytes,
// std::random_device supplies it instead.
uint16_t RandomId() {
    uint16_t id = 0;
    if (getrandom(&id, sizeof id, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof id)) return id;
    std::random_device device;
    return static_cast<uint16_t>(device());
}

// Closes a descriptor unless released.
struct OwnedFd {
    // Send returns early on each failure, and this destructor then closes the socket. Release
    // hands the descriptor to DirectQuery only on success.
    int fd = -1;
    ~OwnedFd() {
        if (fd >= 0) close(fd);
    }
    int Release() { return std::exchange(fd, -1); }
};

}  // namespace

// errno's text is added only for NoSocket and NotSent. The final return covers a value outside the
// enum.
std::string DirectQueryFailureText(const DirectQueryFailure& failure) {
    const auto system = [&] {
        return std::error_code(failure.systemError, std::generic_category()).message();
    };
    switch (failure.error) {
        case DirectQueryError::BadName:
            return "the service's name does not read as a DNS name";
        case DirectQueryError::LongLabel:
            return "a label of the service's name is longer than 63 bytes";
        case DirectQueryError::LongName:
            return "the service's name is longer than 255 bytes";
        case DirectQueryError::NoSocket:
            return "no UDP socket: " + system();
        case DirectQueryError::NotSent:
            return "the query could not be sent: " + system();
        case DirectQueryError::BadAddress:
            return "a link-local IPv6 address without its interface";
    }
    return "the query could not be sent";
}

// ipv6 stays false and bytes 4 to 15 stay zero, so it compares equal to an address read by
// FromSockaddr.
HostAddress HostAddress::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    HostAddress out;
    out.bytes = {a, b, c, d};
    return out;
}

bool HostAddress::LinkLocal() const {
    // fe80::/10 means first byte 0xfe and the top two bits of the second byte 10, so the second
    // byte is 0x80 to 0xbf.
    return ipv6 && bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

std::variant<WireName, DirectQueryError> ServiceInstanceName(std::string_view instance,
                                                             std::string_view type,
                                                             std::string_view domain) {
    // Type and domain are parsed from presentation form; an empty optional means they do not read.
    const auto typeLabels = avahi::DnsSdLabels(type);
    const auto domainLabels = avahi::DnsSdLabels(domain);
    if (instance.empty() || !typeLabels || typeLabels->empty() || !domainLabels ||
        domainLabels->empty())
        return DirectQueryError::BadName;
    // The instance becomes one label taken as it stands, so its dots and backslashes are not
    // parsed.
    WireName name{std::string(instance)};
    name.insert(name.end(), typeLabels->begin(), typeLabels->end());
    name.insert(name.end(), domainLabels->begin(), domainLabels->end());
    // Starts at 1 for the root's zero byte, and each label adds a length byte plus its bytes. For
    // example, "Lab Printer", _ipp, _tcp, local gives 1 + 12 + 5 + 5 + 6 = 29.
    size_t wire = 1;
    for (const std::string& label : name) {
        if (label.size() > kMaxLabelBytes) return DirectQueryError::LongLabel;
        wire += 1 + label.size();
    }
    if (wire > kMaxNameBytes) return DirectQueryError::LongName;
    return name;
}

std::vector<unsigned char> DirectQueryMessage(uint16_t id, const WireName& name) {
    std::vector<unsigned char> out;
    Put16(out, id);
    Put16(out, 0);  // a standard query; no recursion wanted
    // QDCOUNT is 2, one question each for SRV and TXT.
    Put16(out, 2);
    // The answer, authority and additional counts are all zero.
    for (int i = 0; i < 3; ++i) Put16(out, 0);
    for (const std::string& label : name) {
        out.push_back(static_cast<unsigned char>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
    Put16(out, kTypeSrv);
    // The top bit asks for a unicast response.
    Put16(out, kClassIn | kTopBit);
    // The same name again: a pointer to the first question's.
    Put16(out, 0xc000 | kHeaderBytes);
    Put16(out, kTypeTxt);
    Put16(out, kClassIn | kTopBit);
    return out;
}

// Label counts must match and then each label's length, before any bytes are compared.
bool SameName(const WireName& a, const WireName& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (size_t k = 0; k < a[i].size(); ++k)
            if (Lower(static_cast<unsigned char>(a[i][k])) !=
                Lower(static_cast<unsigned char>(b[i][k])))
                return false;
    }
    return true;
}

// `at` moves past the root byte when no pointer is met. Otherwise it moves past the first
// pointer's two bytes, and later jumps leave it alone.
std::optional<WireName> ReadName(const unsigned char* message, size_t size, size_t& at) {
    WireName labels;
    size_t position = at;
    // Each pointer must lead before the run of labels it ends began, so every jump goes further
    // back and a loop cannot last.
    size_t runStart = at;
    bool jumped = false;
    // Starts at 1 for the root byte, like ServiceInstanceName, so both enforce the same 255-byte
    // limit.
    size_t wire = 1;
    while (true) {
        // A name running off the end of the message fails the whole read.
        if (position >= size) return std::nullopt;
        const unsigned char length = message[position];
        if (length == 0) {
            if (!jumped) at = position + 1;
            return labels;
        }
        if ((length & 0xc0) == 0xc0) {
            if (size - position < 2) return std::nullopt;
            // The offset is the low six bits of the first byte followed by the whole second byte.
            // For example, 0xc0 0x0c gives 12.
            const size_t target = size_t{length & 0x3fu} << 8 | message[position + 1];
            // A name never starts in the header.
            if (target >= runStart || target < kHeaderBytes) return std::nullopt;
            if (!jumped) at = position + 2;
            jumped = true;
            position = runStart = target;
            continue;
        }
        // 0x40 and 0x80: label types no one uses (RFC 6891 retired the one that was defined).
        if (length & 0xc0) return std::nullopt;
        // Cannot wrap: position is below size here. It checks that the label's bytes all lie
        // within the message.
        if (size - position - 1 < length) return std::nullopt;
        wire += 1 + size_t{length};
        if (wire > kMaxNameBytes) return std::nullopt;
        labels.emplace_back(reinterpret_cast<const char*>(message + position + 1), length);
        position += 1 + size_t{length};
    }
}

std::optional<DnsMessage> ReadDnsMessage(const unsigned char* message, size_t size) {
    if (!message || size < kHeaderBytes) return std::nullopt;
    DnsMessage out;
    out.id = Get16(message);
    out.flags = Get16(message + 2);
    const uint16_t questions = Get16(message + 4);
    // Answer, authority and additional counts, in the same order as the sections array below.
    const uint16_t counts[] = {Get16(message + 6), Get16(message + 8), Get16(message + 10)};
    size_t at = kHeaderBytes;
    // Counts are not trusted for sizes: each entry read takes at least five bytes, so a count
    // that promises more than there is ends the reading soon.
    for (uint16_t i = 0; i < questions; ++i) {
        auto name = ReadName(message, size, at);
        // A question needs four bytes after its name, for type and class.
        if (!name || size - at < 4) return std::nullopt;
        out.questions.push_back({std::move(*name), Get16(message + at), Get16(message + at + 2)});
        at += 4;
    }
    const DnsRecord::Section sections[] = {
        DnsRecord::Section::Answer, DnsRecord::Section::Authority, DnsRecord::Section::Additional};
    for (int s = 0; s < 3; ++s) {
        for (uint16_t i = 0; i < counts[s]; ++i) {
            auto name = ReadName(message, size, at);
            // A record's fixed part is 10 bytes: type, class, four bytes of TTL, then RDLENGTH.
            if (!name || size - at < 10) return std::nullopt;
            DnsRecord record;
            record.section = sections[s];
            record.name = std::move(*name);
            record.type = Get16(message + at);
            record.rclass = Get16(message + at + 2);
            record.ttl = Get32(message + at + 4);
            record.rdataLength = Get16(message + at + 8);
            at += 10;
            if (size - at < record.rdataLength) return std::nullopt;
            // Only the offset is kept, so RDATA must be read from the same buffer the message was
            // parsed from.
            record.rdata = at;
            at += record.rdataLength;
            out.records.push_back(std::move(record));
        }
    }
    return out;
}

std::optional<DirectAnswer> ReadDirectReply(const unsigned char* message, size_t size, uint16_t id,
                                            const WireName& name) {
    const auto read = ReadDnsMessage(message, size);
    if (!read || read->id != id) return std::nullopt;
    // The opcode sits in bits 11 to 14 of the flags and RCODE in the low four bits.
    const unsigned opcode = (read->flags >> 11) & 0xf;
    const unsigned rcode = read->flags & 0xf;
    if (!(read->flags & kFlagResponse) || opcode != 0 || rcode != 0) return std::nullopt;
    const auto ofTheName = [&](const DnsRecord& record, uint16_t type) {
        // Authority records are skipped, and the class is compared with the cache-flush bit masked
        // off.
        return record.section != DnsRecord::Section::Authority && record.type == type &&
               (record.rclass & ~kTopBit) == kClassIn && SameName(record.name, name);
    };
    std::optional<DirectAnswer> answer;
    for (const DnsRecord& record : read->records) {
        if (!ofTheName(record, kTypeSrv)) continue;
        // Priority, weight, port, then the target, which must end where the RDATA does.
        const size_t end = record.rdata + record.rdataLength;
        // Priority, weight and port take six bytes, and the target needs at least its root byte.
        if (record.rdataLength < 7) return std::nullopt;
        size_t at = record.rdata + 6;
        const auto target = ReadName(message, size, at);
        // The target may use compression, but it must end exactly where RDLENGTH says, or the
        // whole reply is rejected.
        if (!target || at != end) return std::nullopt;
        // The first live SRV wins. Later SRV records of the name are still checked, so one with
        // bad RDATA after it rejects the reply. Goodbyes and root targets are passed over, not
        // treated as final.
        if (answer || record.ttl == 0 || target->empty()) continue;
        // The port is the third 16-bit field of the SRV RDATA.
        answer = DirectAnswer{avahi::DnsSdName(*target), Get16(message + record.rdata + 4), {}};
    }
    if (!answer) return std::nullopt;
    for (const DnsRecord& record : read->records) {
        if (!ofTheName(record, kTypeTxt) || record.ttl == 0) continue;
        // The RDATA is copied because the buffer is reused for the next datagram.
        answer->txt.emplace(message + record.rdata, message + record.rdata + record.rdataLength);
        break;
    }
    return answer;
}

std::vector<LinkPrefix> InterfacePrefixes() {
    std::vector<LinkPrefix> out;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return out;
    for (const ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_netmask || !a->ifa_name) continue;
        const int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        LinkPrefix prefix;
        // if_nametoindex gives 0 for a name it cannot find, and such entries are dropped below.
        prefix.interfaceIndex = if_nametoindex(a->ifa_name);
        sockaddr_storage address{}, mask{};
        // Only the family's own sockaddr size is copied, so FromSockaddr reads a whole structure
        // and the rest of the storage stays zero.
        const size_t bytes = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        std::memcpy(&address, a->ifa_addr, bytes);
        std::memcpy(&mask, a->ifa_netmask, bytes);
        prefix.address = FromSockaddr(address);
        const HostAddress maskBits = FromSockaddr(mask);
        for (const uint8_t byte : maskBits.bytes) prefix.length += __builtin_popcount(byte);
        if (prefix.interfaceIndex != 0) out.push_back(prefix);
    }
    freeifaddrs(all);
    return out;
}

bool FromAskedLink(const HostAddress& asked, const HostAddress& from, uint32_t arrival,
                   const std::vector<LinkPrefix>& prefixes) {
    // Without an arrival interface (no PKTINFO), no reply is accepted.
    if (asked.ipv6 != from.ipv6 || arrival == 0) return false;
    // The asked address itself is accepted, but a link-local one only through its own interface.
    if (from.bytes == asked.bytes) return !asked.LinkLocal() || arrival == asked.scope;
    // Another address is accepted only if both it and the asked address are on the arrival
    // interface's link.
    return OnLink(asked, arrival, prefixes) && OnLink(from, arrival, prefixes);
}

std::variant<std::unique_ptr<DirectQuery>, DirectQueryFailure> DirectQuery::Send(
    const HostAddress& to, std::string_view instance, std::string_view type,
    std::string_view domain) {
    // The name is checked before any socket is opened, so a bad name costs no descriptor.
    auto name = ServiceInstanceName(instance, type, domain);
    if (const auto* error = std::get_if<DirectQueryError>(&name)) return DirectQueryFailure{*error};
    // A link-local destination without a scope has no interface to go out through.
    if (to.LinkLocal() && to.scope == 0) return DirectQueryFailure{DirectQueryError::BadAddress};

    const int family = to.ipv6 ? AF_INET6 : AF_INET;
    // Non-blocking, so Read's recvmsg never waits.
    OwnedFd fd{socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    const auto failed = [](DirectQueryError error) { return DirectQueryFailure{error, errno}; };
    if (fd.fd < 0) return failed(DirectQueryError::NoSocket);
    // Where each datagram came in, for telling whether a reply came from the asked link.
    const int yes = 1;
    // V6ONLY keeps IPv4-mapped traffic off an IPv6 socket. The PKTINFO options give
    // ArrivalInterface the interface each datagram came through.
    if ((to.ipv6 && (setsockopt(fd.fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes) != 0 ||
                     setsockopt(fd.fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &yes, sizeof yes) != 0)) ||
        (!to.ipv6 && setsockopt(fd.fd, IPPROTO_IP, IP_PKTINFO, &yes, sizeof yes) != 0))
        return failed(DirectQueryError::NoSocket);
    // Port 0: an ephemeral port, which makes the query a direct one that is answered by unicast.
    HostAddress any;
    any.ipv6 = to.ipv6;
    sockaddr_storage local{}, remote{};
    // Both addresses are of the same family, so this length also serves sendto.
    const socklen_t length = ToSockaddr(any, 0, local);
    ToSockaddr(to, kMdnsPort, remote);
    if (bind(fd.fd, reinterpret_cast<const sockaddr*>(&local), length) != 0)
        return failed(DirectQueryError::NoSocket);

    const uint16_t id = RandomId();
    const auto& labels = std::get<WireName>(name);
    const auto message = DirectQueryMessage(id, labels);
    // A short send counts as a failure too.
    if (sendto(fd.fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&remote),
               length) != static_cast<ssize_t>(message.size()))
        return failed(DirectQueryError::NotSent);
    // Release stops OwnedFd from closing the socket. The constructor is private, so make_unique
    // cannot reach it.
    return std::unique_ptr<DirectQuery>(new DirectQuery(fd.Release(), to, id, labels));
}

DirectQuery::DirectQuery(int fd, const HostAddress& to, uint16_t id, WireName name)
    : m_fd(fd), m_to(to), m_id(id), m_name(std::move(name)) {}

DirectQuery::~DirectQuery() {
    if (m_fd >= 0) close(m_fd);
}

bool DirectQuery::FromAsked(const HostAddress& from, uint32_t arrival) {
    // The prefixes are read only when a reply comes from a different address, and then kept for
    // later replies. kNone covers the case of the same address, where FromAskedLink does not
    // consult them.
    if (from.bytes != m_to.bytes && !m_prefixes) m_prefixes = InterfacePrefixes();
    static const std::vector<LinkPrefix> kNone;
    return FromAskedLink(m_to, from, arrival, m_prefixes ? *m_prefixes : kNone);
}

const std::optional<DirectAnswer>& DirectQuery::Read() {
    // The buffer is allocated on the first call and reused after that; the size equals the largest
    // mDNS message.
    if (m_buffer.empty()) m_buffer.resize(kMaxMessageBytes);
    for (int i = 0; i < kDatagramsPerRead; ++i) {
        sockaddr_storage from{};
        iovec data{m_buffer.data(), m_buffer.size()};
        // Sized for in6_pktinfo, the larger of the two PKTINFO structures.
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t size = recvmsg(m_fd, &message, MSG_DONTWAIT);
        if (size < 0) {
            // An interrupted receive is retried, but it still uses up one of the turns.
            if (errno == EINTR) continue;
            break;  // nothing more waits
        }
        // Larger than any mDNS message, and cut: not read.
        if ((message.msg_flags & MSG_TRUNC) || m_answer) continue;
        if (from.ss_family != (m_to.ipv6 ? AF_INET6 : AF_INET) || PortOf(from) != kMdnsPort)
            continue;
        const HostAddress sender = FromSockaddr(from);
        if (!FromAsked(sender, ArrivalInterface(message))) continue;
        // A reply that does not read leaves m_answer empty, so the next datagram gets its turn.
        m_answer = ReadDirectReply(m_buffer.data(), static_cast<size_t>(size), m_id, m_name);
        if (m_answer) m_answeredFrom = sender;
    }
    return m_answer;
}

}  // namespace dnssd
