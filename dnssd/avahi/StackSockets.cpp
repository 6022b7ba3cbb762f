// SPDX-License-Identifier: MIT
#include "dnssd/avahi/StackSockets.h"

#include <arpa/inet.h>
#include <avahi-common/domain.h>
#include <avahi-common/timeval.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "dnssd/avahi/UdpPorts.h"

namespace dnssd::avahi {
namespace {

// PTR is the question type and IN the class; the top bit of the class field is the
// unicast-response bit, so the class goes out as 0x8001.
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kUnicastResponse = 0x8000;
constexpr size_t kHeaderBytes = 12;

// The family of a UDP socket bound to port 5353, or AF_UNSPEC.
int MdnsSocketFamily(int fd) {
    // Any open descriptor can be passed in: a file or pipe fails the socket check, a stream socket
    // fails the type check, and a socket on another port falls through, all to AF_UNSPEC.
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return AF_UNSPEC;
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM)
        return AF_UNSPEC;
    sockaddr_storage bound{};
    length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return AF_UNSPEC;
    // The port is read through the family's own address struct and turned from network byte order
    // before it is compared with 5353.
    if (bound.ss_family == AF_INET &&
        ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port) == kMdnsPort)
        return AF_INET;
    if (bound.ss_family == AF_INET6 &&
        ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port) == kMdnsPort)
        return AF_INET6;
    return AF_UNSPEC;
}

// Appends in big-endian DNS wire order: 0x8001 becomes the bytes 0x80, 0x01.
void Put16(std::vector<unsigned char>& out, uint16_t value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value & 0xff));
}

// The question's wire form (name, type, class), or empty.
std::vector<unsigned char> PtrQuestion(const std::string& name) {
    // A name that is not valid gives no question at all, and UnicastResponseQueries then leaves it
    // out.
    if (!avahi_is_valid_domain_name(name.c_str())) return {};
    std::vector<unsigned char> out;
    const char* rest = name.c_str();
    // Each pass unescapes one label, moves `rest` past it, and writes a length byte and then the
    // label: "_ipp._tcp.local" becomes 4 _ipp 4 _tcp 5 local.
    while (*rest) {
        char label[AVAHI_LABEL_MAX];
        if (!avahi_unescape_label(&rest, label, sizeof label)) return {};
        const size_t length = std::strlen(label);
        // An empty label ends the encoding; the root byte is added below.
        if (length == 0) break;
        out.push_back(static_cast<unsigned char>(length));
        out.insert(out.end(), label, label + length);
    }
    // RFC 1035, section 3.1: at most 255 bytes with the root label.
    if (out.empty() || out.size() + 1 > 255) return {};
    // The zero root label closes the name. For "_ipp._tcp.local" that makes 17 name bytes,
    // followed by 00 0C and 80 01, for 21 bytes in all.
    out.push_back(0);
    Put16(out, kTypePtr);
    Put16(out, kClassIn | kUnicastResponse);
    return out;
}

// The ID and flags stay zero, which makes a standard query; only QDCOUNT, in bytes 4 and 5, is
// set.
std::vector<unsigned char> Header(uint16_t questions) {
    std::vector<unsigned char> out(kHeaderBytes, 0);
    out[4] = static_cast<unsigned char>(questions >> 8);
    out[5] = static_cast<unsigned char>(questions & 0xff);
    return out;
}

// Interfaces that can multicast and hold an address of `family`, loopback aside, as Avahi picks
// them.
std::set<unsigned> LinksOf(int family) {
    // getifaddrs lists one entry per address, so an interface with several addresses of the family
    // turns up several times; the set keeps its index once. If getifaddrs fails, the set is empty
    // and nothing is sent.
    std::set<unsigned> links;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return links;
    for (const ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != family) continue;
        const unsigned flags = a->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_MULTICAST) || (flags & IFF_LOOPBACK) ||
            (flags & IFF_POINTOPOINT))
            continue;
        // if_nametoindex gives 0 for an interface that has gone, and such an interface is skipped.
        if (const unsigned index = if_nametoindex(a->ifa_name)) links.insert(index);
    }
    freeifaddrs(all);
    return links;
}

void SendOn(int fd, int family, unsigned link, const std::vector<unsigned char>& message) {
    // sendmsg takes a non-const buffer pointer but only reads from it.
    iovec data{const_cast<unsigned char*>(message.data()), message.size()};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    // The interface goes with each message, as Avahi sends its own.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    // The buffer is sized for the larger IPv6 pktinfo; msg_controllen is set below to the size
    // that the family actually uses.
    header.msg_control = control;
    sockaddr_in group4{};
    sockaddr_in6 group6{};
    if (family == AF_INET) {
        group4.sin_family = AF_INET;
        group4.sin_port = htons(kMdnsPort);
        inet_pton(AF_INET, "224.0.0.251", &group4.sin_addr);
        header.msg_name = &group4;
        header.msg_namelen = sizeof group4;
        header.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(link);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    } else {
        group6.sin6_family = AF_INET6;
        group6.sin6_port = htons(kMdnsPort);
        // For the link-local group, the scope id picks the outgoing interface together with the
        // pktinfo.
        group6.sin6_scope_id = link;
        inet_pton(AF_INET6, "ff02::fb", &group6.sin6_addr);
        header.msg_name = &group6;
        header.msg_namelen = sizeof group6;
        header.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
        in6_pktinfo info{};
        info.ipi6_ifindex = link;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    // A question that does not go out is asked again by Avahi's own querier a moment later.
    sendmsg(fd, &header, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

std::vector<int> OpenDescriptors() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return fds;
    // Every entry is named by a descriptor number. "." and ".." fail the whole-number check, and
    // the directory's own descriptor, open only while it is listed, is left out.
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd != dirfd(dir)) fds.push_back(int(fd));
    }
    closedir(dir);
    return fds;
}

// Descriptors in `before` are skipped. Of the rest, the first socket of each family is kept, and a
// family that is not found stays -1.
StackSockets FindStackSockets(const std::vector<int>& before) {
    StackSockets found;
    for (const int fd : OpenDescriptors()) {
        if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
        const int family = MdnsSocketFamily(fd);
        if (family == AF_INET && found.ipv4 < 0) found.ipv4 = fd;
        if (family == AF_INET6 && found.ipv6 < 0) found.ipv6 = fd;
    }
    return found;
}

// A setsockopt failure is ignored, and that socket keeps the buffer it had.
void RaiseReceiveBuffers(const StackSockets& sockets, int bytes) {
    for (const int fd : {sockets.ipv4, sockets.ipv6}) {
        if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
}

// Questions are packed greedily in name order. A new message starts when the next question would
// take the message past `maxBytes`, counting the 12-byte header, or when the 16-bit count is full.
// A question too big even for an empty message is dropped. Example: with maxBytes 40 and three
// 21-byte questions, 12+21+21=54 exceeds 40, so the result is three messages.
std::vector<std::vector<unsigned char>> UnicastResponseQueries(
    const std::vector<std::string>& names, size_t maxBytes) {
    std::vector<std::vector<unsigned char>> messages;
    std::vector<unsigned char> body;
    uint16_t count = 0;
    // A flush with no questions does nothing, so an empty or all-invalid list gives no messages.
    const auto flush = [&] {
        if (count == 0) return;
        auto message = Header(count);
        message.insert(message.end(), body.begin(), body.end());
        messages.push_back(std::move(message));
        body.clear();
        count = 0;
    };
    for (const std::string& name : names) {
        const auto question = PtrQuestion(name);
        if (question.empty() || kHeaderBytes + question.size() > maxBytes) continue;
        if (kHeaderBytes + body.size() + question.size() > maxBytes || count == 0xffff) flush();
        body.insert(body.end(), question.begin(), question.end());
        ++count;
    }
    flush();
    return messages;
}

// Links are listed afresh for each family on every call. A given `interface` is only served if it
// is among those links, so a loopback or non-multicast interface gets nothing.
void SendToLinks(const StackSockets& sockets,
                 const std::vector<std::vector<unsigned char>>& messages, AvahiIfIndex interface) {
    for (const auto& [fd, family] : {std::pair{sockets.ipv4, AF_INET}, {sockets.ipv6, AF_INET6}}) {
        if (fd < 0) continue;
        for (const unsigned link : LinksOf(family)) {
            if (interface != AVAHI_IF_UNSPEC && static_cast<unsigned>(interface) != link) continue;
            for (const auto& message : messages) SendOn(fd, family, link, message);
        }
    }
}

namespace {
// Questions to a message, well inside an Ethernet frame.
constexpr size_t kMaxQueryBytes = 1200;
}  // namespace

FirstQuestions::FirstQuestions(const AvahiPoll* poll, StackSockets sockets)
    : m_poll(poll), m_sockets(sockets) {
    // A null time leaves the timeout disarmed. If the poll cannot create it, m_flush stays null
    // and Ask does nothing.
    m_flush = poll->timeout_new(poll, nullptr, OnFlush, this);
}

FirstQuestions::~FirstQuestions() {
    if (m_flush) m_poll->timeout_free(m_flush);
}

void FirstQuestions::Ask(AvahiIfIndex interface, std::string name) {
    // The key folds case, so "_IPP._tcp.local" and "_ipp._tcp.local" on one interface count as
    // one. Nothing here removes keys from m_asked, so each name and interface pair is asked this
    // way once for the object's life.
    std::string key = std::to_string(interface) + ' ' + name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!m_flush || !m_asked.insert(std::move(key)).second) return;
    // Only the first queued name arms the timeout, set to now. It then fires on a later poll
    // iteration, so names queued by the other commands handled meanwhile go out in the same
    // messages.
    if (m_queued.empty()) {
        timeval now;
        avahi_elapse_time(&now, 0, 0);
        m_poll->timeout_update(m_flush, &now);
    }
    m_queued.emplace_back(interface, std::move(name));
}

void FirstQuestions::OnFlush(AvahiTimeout* timeout, void* self) {
    auto& questions = *static_cast<FirstQuestions*>(self);
    // The timeout is disarmed first, so it fires again only when Ask arms it for a new batch.
    questions.m_poll->timeout_update(timeout, nullptr);
    auto queued = std::move(questions.m_queued);
    // A moved-from vector is valid but unspecified, so it is cleared before Ask uses it again.
    questions.m_queued.clear();
    // The stable sort groups questions by interface and keeps the asking order inside each group.
    // Each run of one interface then becomes its own messages, sent only there, or on every link
    // for AVAHI_IF_UNSPEC.
    std::stable_sort(queued.begin(), queued.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto first = queued.begin(); first != queued.end();) {
        const auto last = std::find_if(first, queued.end(),
                                       [&](const auto& q) { return q.first != first->first; });
        std::vector<std::string> names;
        for (auto it = first; it != last; ++it) names.push_back(it->second);
        SendToLinks(questions.m_sockets, UnicastResponseQueries(names, kMaxQueryBytes),
                    first->first);
        first = last;
    }
}

}  // namespace dnssd::avahi
