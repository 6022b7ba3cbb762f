// SPDX-License-Identifier: MIT
// The built-in stack's pure helpers: spotting another mDNS stack in the kernel's socket tables,
// what of Avahi's log reaches the terminal, and the first questions it asks itself. Nothing here
// starts the stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dnssd/avahi/BuiltInObjects.h"
#include "dnssd/avahi/StackSockets.h"

namespace dnssd::avahi {
namespace {

// Lines as the kernel writes them (taken from the lab: the responder's sockets).
constexpr const char* kUdpHeader =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode ref pointer drops            \n";
// The IPv6 table has its own title line and 32-digit addresses, so the port must be found after
// the address's colon whatever the column widths are.
constexpr const char* kUdp6Header =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n";

// Each row gives the whole text of a table. The port is written in hexadecimal, so a field reading
// 5353 is a different port.
TEST(UdpTable, FindsASocketBoundToThePort) {
    struct Case {
        const char* what;
        std::string table;
        bool taken;
    };
    const Case cases[] = {
        {"nothing bound", kUdpHeader, false},
        {"an IPv4 stack on any address",
         std::string(kUdpHeader) +
             " 7118: 00000000:14E9 00000000:0000 07 00000000:00000000 00:00000000 00000000     0 "
             "       0 354266 2 00000000a9dc90da 0        \n",
         true},
        {"an IPv4 stack on one address",
         std::string(kUdpHeader) +
             " 7118: 0200FEA9:14E9 00000000:0000 07 00000000:00000000 00:00000000 00000000     0 "
             "       0 354266 2 00000000a9dc90da 0        \n",
         true},
        {"an IPv6 stack",
         std::string(kUdp6Header) +
             " 7118: 00000000000000000000000000000000:14E9 00000000000000000000000000000000:0000 "
             "07 00000000:00000000 00:00000000 00000000     0        0 354262 2 00000000495657ad "
             "0\n",
         true},
        {"other ports only, 5353 as the remote one",
         std::string(kUdpHeader) +
             "  10: 0100007F:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000     0 "
             "0 1 2 0 0\n"
             "  11: 0200FEA9:C000 0100FEA9:14E9 01 00000000:00000000 00:00000000 00000000     0 "
             "0 2 2 0 0\n",
         false},
        {"5353 in decimal is not the port",
         std::string(kUdpHeader) + "  12: 00000000:5353 00000000:0000 07 0 0 0 0 0 3 2 0 0\n",
         false},
        {"garbled lines are skipped",
         std::string(kUdpHeader) + "garbage\n  13: 00000000: 00000000:0000\n  14: nocolon x\n"
                                   "  15: 00000000:14E9 00000000:0000 07 0 0 0 0 0 4 2 0 0\n",
         true},
        {"the title line alone never counts", "  sl  local_address:14E9\n", false},
    };
    for (const Case& c : cases) {
        // Only the port of the local address column counts: the row with 14E9 in the remote column
        // is expected false.
        EXPECT_EQ(UdpTableHasLocalPort(c.table, kMdnsPort), c.taken) << c.what;
    }
}

// LogLine drops NOTICE, INFO and DEBUG as std::nullopt. It passes WARN and ERROR text unformatted,
// so "%s %n" comes out as written. Control bytes, C1 controls in UTF-8, stray or cut-off UTF-8
// bytes and the backslash itself become lowercase \xNN. Complete printable UTF-8 passes, including
// the four-byte sequence.
TEST(AvahiLog, OnlyWarningsAndErrorsShowAndNothingRaw) {
    struct Case {
        AvahiLogLevel level;
        std::string text;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {AVAHI_LOG_ERROR, "bind() failed", "bind() failed"},
        {AVAHI_LOG_WARN, "Detected another IPv4 mDNS stack", "Detected another IPv4 mDNS stack"},
        {AVAHI_LOG_NOTICE, "Joining mDNS multicast group", std::nullopt},
        {AVAHI_LOG_INFO, "New relevant interface veth-c.IPv4", std::nullopt},
        {AVAHI_LOG_DEBUG, "Received packet", std::nullopt},
        // Names from the network may carry anything; the terminal gets one plain line.
        {AVAHI_LOG_WARN, "host \x1b[31mred\nnext\x7f", "host \\x1b[31mred\\x0anext\\x7f"},
        {AVAHI_LOG_WARN, "%s %n %1", "%s %n %1"},
        {AVAHI_LOG_WARN, "Café", "Café"},
        {AVAHI_LOG_WARN, "€ and 𝄞 pass", "€ and 𝄞 pass"},
        // C1 controls, U+009B (CSI) among them, in UTF-8 and as stray bytes.
        {AVAHI_LOG_WARN,
         "a\xc2\x9b"
         "31mb",
         "a\\xc2\\x9b31mb"},
        {AVAHI_LOG_WARN,
         "a\xc2\x85"
         "b\xc2\xa0"
         "c",
         "a\\xc2\\x85b\xc2\xa0"
         "c"},
        {AVAHI_LOG_WARN, "stray \x9b\xff\xc3(", "stray \\x9b\\xff\\xc3("},
        {AVAHI_LOG_WARN, "cut \xe2\x82", "cut \\xe2\\x82"},
        // A literal backslash is escaped, so "\\x0a" in a name never reads as a newline.
        {AVAHI_LOG_WARN, "name\\x0a", "name\\x5cx0a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogLine(c.level, c.text), c.shown) << c.text;
    }
}

using Bytes = std::vector<unsigned char>;

// Builds one question in wire form: each label as a length byte and its text, a zero byte ending
// the name, then the four type and class bytes.
Bytes Wire(std::initializer_list<const char*> labels) {
    Bytes out;
    for (const char* label : labels) {
        const std::string text(label);
        out.push_back(static_cast<unsigned char>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
    }
    out.push_back(0);
    for (const unsigned char b : {0x00, 0x0c, 0x80, 0x01}) out.push_back(b);  // PTR, IN + QU
    return out;
}

Bytes Query(std::initializer_list<Bytes> questions) {
    // The 12-byte header has a zero id and flags; the question count sits in byte 5, the low byte
    // of the big-endian count.
    Bytes out = {0, 0, 0, 0, 0, static_cast<unsigned char>(questions.size()), 0, 0, 0, 0, 0, 0};
    for (const Bytes& q : questions) out.insert(out.end(), q.begin(), q.end());
    return out;
}

TEST(FirstQuestions, PtrQuestionsWithTheUnicastResponseBit) {
    // 64 bytes is one more than a DNS label may hold, so the name built with it is left out, as is
    // the empty name.
    const std::string longLabel(64, 'x');
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<Bytes> messages;
    };
    const Case cases[] = {
        {"nothing to ask", {}, {}},
        {"the enumeration",
         {"_services._dns-sd._udp.local"},
         {Query({Wire({"_services", "_dns-sd", "_udp", "local"})})}},
        {"several in one message, escapes undone",
         {"_ipp._tcp.local", "_http._tcp.my\\.lab", "_x._udp.caf\\195\\169"},
         {Query({Wire({"_ipp", "_tcp", "local"}), Wire({"_http", "_tcp", "my.lab"}),
                 Wire({"_x", "_udp", "caf\xc3\xa9"})})}},
        {"what is no domain name is left out",
         {"_a._tcp.local", "_b._tcp." + longLabel, ""},
         {Query({Wire({"_a", "_tcp", "local"})})}},
    };
    for (const Case& c : cases) {
        // The second argument caps each message at 1200 bytes. No names give no messages at all,
        // not an empty query.
        EXPECT_EQ(UnicastResponseQueries(c.names, 1200), c.messages) << c.what;
    }
}

TEST(FirstQuestions, AThousandTypesGoInMessagesThatFit) {
    std::vector<std::string> names;
    // Suffixes 1000 to 1999 all have four digits, so every question has the same length.
    for (int i = 0; i < 1000; ++i) names.push_back("_t" + std::to_string(1000 + i) + "._tcp.local");
    const auto messages = UnicastResponseQueries(names, 1200);
    // Uncompressed, the question is 7 + 5 + 6 + 1 + 4 = 23 bytes, so each message but the last
    // must be over 1177 bytes to show there was no room for one more.
    const size_t question = Wire({"_t1000", "_tcp", "local"}).size();
    size_t questions = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        const Bytes& m = messages[i];
        // Twelve bytes at least, so the header read of the question count stays inside the
        // message.
        ASSERT_GE(m.size(), 12u);
        EXPECT_LE(m.size(), 1200u);
        if (i + 1 < messages.size()) {
            EXPECT_GT(m.size() + question, 1200u) << "room left in message " << i;
        }
        // Bytes 4 and 5 are the big-endian question count. Summing them across messages proves
        // each of the 1000 names was asked once, none dropped or repeated.
        questions += size_t(m[4]) << 8 | m[5];
    }
    EXPECT_EQ(questions, names.size());
}

}  // namespace
}  // namespace dnssd::avahi
