// SPDX-License-Identifier: MIT
// Check now's query on real sockets, with a responder of the test's own on port 5353 that
// answers as told: which datagrams are read as the answer, and that nothing blocks. Runs in a
// network namespace of its own with nothing but loopback (in_loopback_ns.sh).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dnssd/DirectQuery.h"
#include "tests/backend/OwnNamespace.h"

namespace dnssd {
namespace {

using Bytes = std::vector<unsigned char>;

// A UDP socket bound to one address and port.
class Udp {
public:
    Udp(const char* address, uint16_t port) {
        m_v6 = std::strchr(address, ':') != nullptr;
        m_fd = socket(m_v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // The storage is zero-initialised, so fields that are never set here, such as the IPv6
        // flow info and scope id, go to bind as zero.
        sockaddr_storage here{};
        socklen_t length;
        if (m_v6) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(here);
            in6.sin6_family = AF_INET6;
            in6.sin6_port = htons(port);
            inet_pton(AF_INET6, address, &in6.sin6_addr);
            length = sizeof in6;
        } else {
            auto& in = reinterpret_cast<sockaddr_in&>(here);
            in.sin_family = AF_INET;
            in.sin_port = htons(port);
            inet_pton(AF_INET, address, &in.sin_addr);
            length = sizeof in;
        }
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&here), length) == 0;
    }
    // Copying is deleted so that only one object ever closes a given descriptor.
    ~Udp() { close(m_fd); }
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    bool Bound() const { return m_bound; }

    // The next datagram and who sent it, waiting at most a second.
    std::optional<Bytes> Receive(sockaddr_storage& from) {
        // A one-second timeout keeps a missing datagram from hanging the test. Any poll result
        // other than exactly one ready descriptor (0 on timeout, -1 on error) gives nullopt.
        pollfd fd{m_fd, POLLIN, 0};
        if (poll(&fd, 1, 1000) != 1) return std::nullopt;
        // The buffer is sized well above any datagram these tests exchange, then shrunk to the n
        // bytes actually received.
        Bytes data(9000);
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(m_fd, data.data(), data.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return std::nullopt;
        data.resize(static_cast<size_t>(n));
        return data;
    }

    // The address length comes from the family that recvfrom wrote into `to`. Because this is a
    // void helper, a failing ASSERT_EQ returns only from SendTo, and the test goes on.
    void SendTo(const Bytes& data, const sockaddr_storage& to) {
        const socklen_t length =
            to.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        ASSERT_EQ(sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                         length),
                  static_cast<ssize_t>(data.size()));
    }

private:
    int m_fd = -1;
    bool m_v6 = false;
    bool m_bound = false;
};

// Uses the same colon rule as Udp. inet_pton writes 4 or 16 bytes at the front of out.bytes, and
// every other member keeps its default.
HostAddress Address(const char* text) {
    HostAddress out;
    out.ipv6 = std::strchr(text, ':') != nullptr;
    inet_pton(out.ipv6 ? AF_INET6 : AF_INET, text, out.bytes.data());
    return out;
}

// The port field is stored in network order, so ntohs turns bytes 0x14 0xe9 into 5353.
uint16_t PortOf(const sockaddr_storage& from) {
    return ntohs(from.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(from).sin6_port
                                            : reinterpret_cast<const sockaddr_in&>(from).sin_port);
}

// Appends big-endian, high byte first: 0xc00c becomes 0xc0 then 0x0c.
void Put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value & 0xff));
}

// What a responder sends back: the query turned into a response, with an SRV record naming the
// question by pointer.
Bytes ReplyTo(const Bytes& query, uint16_t id, uint16_t port = 631) {
    // The header and the first question, as the query wrote them; the second is a pointer, a type
    // and a class.
    const size_t question = query.size() - 6;
    // The query ends with its second question, which takes 6 bytes: a 2-byte pointer, type and
    // class. Dropping those 6 keeps the 12-byte header and the whole first question, whose name
    // therefore sits at offset 12.
    Bytes out(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(question));
    out[0] = static_cast<unsigned char>(id >> 8);
    out[1] = static_cast<unsigned char>(id & 0xff);
    // 0x84 in the high flag byte sets QR and AA with opcode 0. The low flag byte and the authority
    // and additional counts are kept as the query had them.
    out[2] = 0x84;
    // Only the low byte of each count is written. The high bytes are already zero because the
    // query counted 2 questions and 0 answers.
    out[5] = 1;  // one question
    out[7] = 1;  // one answer
    // Pointer 0xc00c names offset 12, the first question's name, so the SRV record's owner is
    // exactly the name that was asked.
    Put16(out, 0xc00c);
    // Type 33 (SRV) and class 0x8001 (IN with the top bit set). The TTL goes in as two 16-bit
    // halves, 0 and 120, which makes 120 seconds.
    for (unsigned field : {33u, 0x8001u, 0u, 120u}) Put16(out, field);
    const Bytes target = {4, 'h', 'o', 's', 't', 5, 'l', 'o', 'c', 'a', 'l', 0};
    // RDLENGTH is 6 bytes for priority, weight and port plus the 12-byte target: 18.
    Put16(out, static_cast<unsigned>(6 + target.size()));
    for (unsigned field : {0u, 0u, unsigned{port}}) Put16(out, field);
    out.insert(out.end(), target.begin(), target.end());
    return out;
}

// Passing 0 milliseconds checks without waiting. The result is true only when poll reports the
// descriptor ready with POLLIN set.
bool Readable(int fd, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, milliseconds) == 1 && (p.revents & POLLIN);
}

class DirectQuerySocket : public testing::Test {
protected:
    // Outside a namespace of its own, the test skips. When DROMLET_REQUIRE_LAB is "1" it fails
    // instead, so a run that requires these tests cannot pass by skipping them.
    void SetUp() override {
        if (!testing_support::InOwnNetworkNamespace()) {
            const char* required = std::getenv("DROMLET_REQUIRE_LAB");
            if (required && std::string(required) == "1") FAIL() << "not in a namespace of its own";
            GTEST_SKIP() << "run through tests/backend/in_loopback_ns.sh";
        }
    }

    // Sends the query for "Lab Printer._ipp._tcp.local." to `to`, and has `responder` take it.
    std::unique_ptr<DirectQuery> Ask(const char* to, Udp& responder, Bytes& query,
                                     sockaddr_storage& querier) {
        // Each failure is recorded as a non-fatal EXPECT and turned into nullptr, which lets
        // callers stop with ASSERT_TRUE. On success, `query` holds the received bytes and
        // `querier` holds the sender's address and port.
        auto sent = DirectQuery::Send(Address(to), "Lab Printer", "_ipp._tcp.", "local.");
        auto* failure = std::get_if<DirectQueryFailure>(&sent);
        EXPECT_EQ(failure, nullptr) << (failure ? DirectQueryFailureText(*failure) : "");
        if (failure) return nullptr;
        // The trailing underscore keeps this local apart from the `query` out-parameter.
        auto query_ = std::move(std::get<std::unique_ptr<DirectQuery>>(sent));
        const auto received = responder.Receive(querier);
        EXPECT_TRUE(received) << "the responder got no query";
        if (!received) return nullptr;
        query = *received;
        return query_;
    }
};

TEST_F(DirectQuerySocket, TheQueryGoesFromAnEphemeralPortAndAsksForTheName) {
    Udp responder("127.0.0.1", 5353);
    ASSERT_TRUE(responder.Bound());
    Bytes query;
    sockaddr_storage querier{};
    auto asked = Ask("127.0.0.1", responder, query, querier);
    ASSERT_TRUE(asked);
    // From any port but 5353: that is what makes responders answer by unicast, to that port.
    EXPECT_NE(PortOf(querier), 5353);
    // A port of 0 would mean the sender's address was not filled in.
    EXPECT_NE(PortOf(querier), 0);
    const auto read = ReadDnsMessage(query.data(), query.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, asked->Id());
    ASSERT_EQ(read->questions.size(), 2u);
    EXPECT_EQ(read->questions[0].name, (WireName{"Lab Printer", "_ipp", "_tcp", "local"}));
    // To() reports the address the query was sent to, in the same form Address() builds.
    EXPECT_EQ(asked->To(), Address("127.0.0.1"));
    // Nothing came back yet, and reading does not wait.
    EXPECT_FALSE(Readable(asked->Descriptor(), 0));
    EXPECT_EQ(asked->Read(), std::nullopt);
}

TEST_F(DirectQuerySocket, OnlyAReplyFromTheAskedHostsPortWithTheQueryIdIsTheAnswer) {
    struct Case {
        const char* what;
        const char* from;
        uint16_t port;
        bool sameId;
        bool answered;
    };
    const Case cases[] = {
        {"the address asked", "127.0.0.1", 5353, true, true},
        {"another address of the link", "127.0.0.2", 5353, true, true},
        {"another port", "127.0.0.1", 5354, true, false},
        {"another ID", "127.0.0.1", 5353, false, false},
    };
    Udp responder("127.0.0.1", 5353);
    ASSERT_TRUE(responder.Bound());
    for (const Case& c : cases) {
        Bytes query;
        sockaddr_storage querier{};
        auto asked = Ask("127.0.0.1", responder, query, querier);
        ASSERT_TRUE(asked) << c.what;
        // For the wrong-ID case the cast wraps, so an Id() of 0xffff becomes 0.
        const uint16_t id = c.sameId ? asked->Id() : static_cast<uint16_t>(asked->Id() + 1);
        if (c.from == std::string("127.0.0.1") && c.port == 5353) {
            responder.SendTo(ReplyTo(query, id), querier);
        } else {
            Udp sender(c.from, c.port);
            ASSERT_TRUE(sender.Bound()) << c.what;
            sender.SendTo(ReplyTo(query, id), querier);
        }
        // Waiting until the datagram is readable makes sure that a rejected reply has actually
        // arrived before Read() is judged on it.
        ASSERT_TRUE(Readable(asked->Descriptor(), 1000)) << c.what;
        const auto& answer = asked->Read();
        EXPECT_EQ(answer.has_value(), c.answered) << c.what;
        if (answer) {
            EXPECT_EQ(answer->host, "host.local.") << c.what;
            EXPECT_EQ(answer->port, 631) << c.what;
            EXPECT_EQ(asked->AnsweredFrom(), Address(c.from)) << c.what;
        }
        // Whatever it was, it was read.
        EXPECT_FALSE(Readable(asked->Descriptor(), 0)) << c.what;
    }
}

TEST_F(DirectQuerySocket, AFloodIsReadInBoundedStepsAndTheAnswerStays) {
    Udp responder("127.0.0.1", 5353);
    ASSERT_TRUE(responder.Bound());
    Bytes query;
    sockaddr_storage querier{};
    auto asked = Ask("127.0.0.1", responder, query, querier);
    ASSERT_TRUE(asked);
    // 100 two-byte datagrams that cannot be read as DNS are queued ahead of the real reply.
    for (int i = 0; i < 100; ++i) responder.SendTo(Bytes{0xde, 0xad}, querier);
    responder.SendTo(ReplyTo(query, asked->Id(), 8080), querier);
    // A later reply, another port: the first answer is the one kept.
    responder.SendTo(ReplyTo(query, asked->Id(), 9090), querier);
    ASSERT_TRUE(Readable(asked->Descriptor(), 1000));
    // With the 64-datagram step the message names, the first Read() takes 64 of the junk datagrams
    // and leaves 36 of them, plus both replies, still queued.
    EXPECT_EQ(asked->Read(), std::nullopt) << "read more than 64 datagrams at once";
    EXPECT_TRUE(Readable(asked->Descriptor(), 0));
    // The second Read() takes the remaining 36 junk datagrams, the 8080 reply and the 9090 reply,
    // which is 38 in all. It keeps 8080 and empties the socket.
    const auto& answer = asked->Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->port, 8080);
    EXPECT_FALSE(Readable(asked->Descriptor(), 0));
    // Once answered, Read() returns the stored answer again even with nothing new to read.
    EXPECT_EQ(asked->Read(), answer);
}

TEST_F(DirectQuerySocket, AsksOverIPv6Too) {
    Udp responder("::1", 5353);
    // A host without IPv6 loopback cannot bind ::1, so the test skips instead of failing.
    if (!responder.Bound()) GTEST_SKIP() << "no IPv6 loopback here";
    Bytes query;
    sockaddr_storage querier{};
    auto asked = Ask("::1", responder, query, querier);
    ASSERT_TRUE(asked);
    responder.SendTo(ReplyTo(query, asked->Id()), querier);
    ASSERT_TRUE(Readable(asked->Descriptor(), 1000));
    const auto& answer = asked->Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->host, "host.local.");
    EXPECT_EQ(asked->AnsweredFrom(), Address("::1"));
}

TEST_F(DirectQuerySocket, NoResponderMeansNothingToRead) {
    // The kernel answers with "port unreachable"; an unconnected socket is not told.
    auto sent = DirectQuery::Send(Address("127.0.0.9"), "Lab Printer", "_ipp._tcp.", "local.");
    // Sending to an address where nothing listens still succeeds, so Send returns a query and not
    // a failure.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DirectQuery>>(sent));
    auto& asked = std::get<std::unique_ptr<DirectQuery>>(sent);
    // 200 ms gives an ICMP error time to arrive, and the socket must still not turn readable.
    EXPECT_FALSE(Readable(asked->Descriptor(), 200));
    EXPECT_EQ(asked->Read(), std::nullopt);
}

TEST_F(DirectQuerySocket, WhatCannotBeAskedSaysWhy) {
    struct Case {
        const char* what;
        HostAddress to;
        std::string instance;
        DirectQueryError error;
        std::string text;
    };
    HostAddress linkLocal = Address("fe80::10:11");
    const Case cases[] = {
        {"no route", Address("192.0.2.1"), "Lab Printer", DirectQueryError::NotSent,
         "the query could not be sent: Network is unreachable"},
        {"link-local without its interface", linkLocal, "Lab Printer", DirectQueryError::BadAddress,
         "a link-local IPv6 address without its interface"},
        {"a label too long", Address("127.0.0.1"), std::string(64, 'x'),
         DirectQueryError::LongLabel, "a label of the service's name is longer than 63 bytes"},
    };
    for (const Case& c : cases) {
        const auto sent = DirectQuery::Send(c.to, c.instance, "_ipp._tcp.", "local.");
        const auto* failure = std::get_if<DirectQueryFailure>(&sent);
        ASSERT_NE(failure, nullptr) << c.what;
        EXPECT_EQ(failure->error, c.error) << c.what;
        EXPECT_EQ(DirectQueryFailureText(*failure), c.text) << c.what;
    }
}

}  // namespace
}  // namespace dnssd
