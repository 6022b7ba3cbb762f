// SPDX-License-Identifier: MIT
// Check now's query and the reading of replies to it: what is asked, and which replies are
// believed. Replies come from the network, so most cases here are ones that must not be.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "dnssd/DirectQuery.h"

namespace dnssd {
namespace {

using Bytes = std::vector<unsigned char>;

// Two hex digits make each byte. The loop needs i + 1 < size, so a trailing odd digit is dropped,
// and std::stoi throws on anything that is not hex.
Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(
            static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// `a` is taken by value, so expressions like Header(...) + Name(...) + U16(...) chain without
// changing any operand.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Keeps only the low 16 bits, high byte first: 0x8001 becomes 0x80, 0x01.
Bytes U16(unsigned value) {
    return {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value & 0xff)};
}

// The 12-byte DNS header is the ID, the flags and the four section counts, in that order.
Bytes Header(unsigned id, unsigned flags, unsigned questions, unsigned answers,
             unsigned authority = 0, unsigned additional = 0) {
    return U16(id) + U16(flags) + U16(questions) + U16(answers) + U16(authority) + U16(additional);
}

// A name spelt out, labels then the root.
Bytes Name(std::initializer_list<std::string_view> labels) {
    // Each label is its length byte followed by its bytes, and a zero byte ends the name.
    // Name({"local"}) is 7 bytes: 5, l, o, c, a, l, 0.
    Bytes out;
    for (std::string_view label : labels) {
        out.push_back(static_cast<unsigned char>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
    return out;
}

// The two top bits mark a compression pointer, and the low 14 bits give the offset: Pointer(12) is
// 0xc0 0x0c.
Bytes Pointer(unsigned offset) {
    return U16(0xc000 | offset);
}

// The owner, type and class come first, then the 32-bit TTL as two halves. RDLENGTH is taken from
// rdata's actual size, so a test has to build a record by hand to make that length lie.
Bytes Record(const Bytes& name, unsigned type, unsigned rclass, uint32_t ttl, const Bytes& rdata) {
    return name + U16(type) + U16(rclass) + U16(ttl >> 16) + U16(ttl & 0xffff) + U16(rdata.size()) +
           rdata;
}

// The SRV data is priority 0, weight 0, the port and then the target name, which is 6 + target
// bytes in total.
Bytes Srv(unsigned port, const Bytes& target) {
    return U16(0) + U16(0) + U16(port) + target;
}

constexpr unsigned kId = 0x1234;
constexpr unsigned kResponse = 0x8400;  // QR and AA
// kFlush is class IN with the top bit set. In a record that bit means cache-flush, and in a
// question it asks for a unicast reply.
constexpr unsigned kSrv = 33, kTxt = 16, kIn = 1, kFlush = 0x8001;
const WireName kAsked = {"Lab Printer", "_ipp", "_tcp", "local"};
const Bytes kAskedWire = Name({"Lab Printer", "_ipp", "_tcp", "local"});
const Bytes kTarget = Name({"printer-1", "local"});
// A single TXT string: its length byte 9, followed by the 9 bytes "txtvers=1".
const Bytes kTxtData = {9, 't', 'x', 't', 'v', 'e', 'r', 's', '=', '1'};

// A reply as a responder writes one: the question echoed at offset 12, the records naming it by
// pointer.
Bytes Reply(const Bytes& records, unsigned answers, unsigned flags = kResponse, unsigned id = kId) {
    // The question name starts at 12 and takes 29 bytes, and its type and class take 4 more, so
    // the records start at offset 45. Inside the name, "_ipp" starts at 24, "_tcp" at 29 and
    // "local" at 34.
    return Header(id, flags, 1, answers) + kAskedWire + U16(kSrv) + U16(kIn) + records;
}
// An SRV record of 35 bytes: a 2-byte owner pointer, 10 fixed bytes and 23 bytes of data (6 for
// the fields and a 17-byte target). In Reply it spans offsets 45 to 80.
const Bytes kSrvRecord = Record(Pointer(12), kSrv, kFlush, 120, Srv(631, kTarget));

struct ReplyCase {
    const char* what;
    Bytes message;
    std::optional<DirectAnswer> answer;
};

// The host is in dotted text with a trailing dot. txt holds a TXT record's whole data and stays
// empty when no live TXT record was read.
DirectAnswer Answered(std::string host, uint16_t port, std::optional<Bytes> txt = std::nullopt) {
    return DirectAnswer{std::move(host), port, std::move(txt)};
}

TEST(DirectReply, ReadsWhatRespondersSend) {
    // Captured in the lab: python-zeroconf 0.47 answering "Lab Printer._ipp._tcp.local." (ID
    // 0x3f5c) with SRV and TXT, addresses in the additional section; avahi-daemon 0.8 answering
    // "Büro-Drucker (2.OG)._ipp._tcp.local." (ID 0x73da) with everything as answers, and again
    // (ID 0x8e3a) when asked for "büro-drucker (2.og)._IPP._tcp.local.": it echoes the question
    // as asked and names its records as published.
    const Bytes zeroconf = FromHex(
        "3f5c840000020002000000030b4c6162205072696e746572045f697070045f746370056c6f63616c000021"
        "0001c00c00100001c00c0010000100001194004609747874766572733d310f72703d7072696e746572732f"
        "6c6162096e6f74653d7a6574611261646d696e75726c3d687474703a2f2f782f0e74793d4c616220507269"
        "6e746572c00c00210001000000780012000000000277097072696e7465722d31c022c09700010001000000"
        "780004a9fe0a0cc097001c0001000000780010fe800000000000000000000000100011c097000100010000"
        "00780004a9fe0a0b");
    const Bytes zeroconfTxt = FromHex(
        "09747874766572733d310f72703d7072696e746572732f6c6162096e6f74653d7a6574611261646d696e75"
        "726c3d687474703a2f2f782f0e74793d4c6162205072696e746572");
    // Each capture is read with its own ID and the name it was asked for, and must give the host,
    // the port and the TXT data that the capture's records carry.
    const auto zeroconfAnswer = ReadDirectReply(zeroconf.data(), zeroconf.size(), 0x3f5c, kAsked);
    EXPECT_EQ(zeroconfAnswer, Answered("printer-1.local.", 631, zeroconfTxt));

    const Bytes avahi = FromHex(
        "73da840000020009000000001442c3bc726f2d447275636b65722028322e4f4729045f697070045f746370"
        "056c6f63616c0000218001c00c00108001c00c001000010000000a001c09747874766572733d311172703d"
        "7072696e746572732f627565726fc00c002100010000000a00130000000002770a61766168692d70656572"
        "c02bc076001c00010000000a0010fe800000000000005cca0afffe357d72c076001c00010000000a0010fe"
        "800000000000000000000000100011c076001c00010000000a0010fe800000000000000000000000100021"
        "c076000100010000000a0004a9fe0a15c076000100010000000a0004a9fe0a0cc076000100010000000a00"
        "04a9fe0a0bc076000100010000000a0004a9fe0002");
    const Bytes avahiTxt = FromHex("09747874766572733d311172703d7072696e746572732f627565726f");
    const WireName buero = {"B\xc3\xbcro-Drucker (2.OG)", "_ipp", "_tcp", "local"};
    EXPECT_EQ(ReadDirectReply(avahi.data(), avahi.size(), 0x73da, buero),
              Answered("avahi-peer.local.", 631, avahiTxt));

    const Bytes avahiOtherCase = FromHex(
        "8e3a840000020005000000001462c3bc726f2d647275636b65722028322e6f6729045f495050045f746370"
        "056c6f63616c0000218001c00c001080011442c3bc726f2d447275636b65722028322e4f4729045f697070"
        "c026001000010000000a001c09747874766572733d311172703d7072696e746572732f627565726fc03c00"
        "2100010000000a00130000000002770a61766168692d70656572c02bc090001c00010000000a0010fe8000"
        "00000000005cca0afffe357d72c090001c00010000000a0010fe800000000000000000000000100011c090"
        "001c00010000000a0010fe800000000000000000000000100021");
    const WireName bueroAsked = {"b\xc3\xbcro-drucker (2.og)", "_IPP", "_tcp", "local"};
    // The asked name differs from the published one only in ASCII letter case, and the reply's
    // records are named as published, so they must still match.
    EXPECT_EQ(ReadDirectReply(avahiOtherCase.data(), avahiOtherCase.size(), 0x8e3a, bueroAsked),
              Answered("avahi-peer.local.", 631, avahiTxt));
    // Not a letter: "Ü" is not "ü" to DNS.
    const WireName bueroUpper = {"B\xc3\x9cro-Drucker (2.OG)", "_ipp", "_tcp", "local"};
    EXPECT_EQ(ReadDirectReply(avahi.data(), avahi.size(), 0x73da, bueroUpper), std::nullopt);
}

TEST(DirectReply, BelievesOnlyALiveSrvRecordOfExactlyTheName) {
    // TTL 4500 with the flush class. This record is what the TXT cases combine with kSrvRecord.
    const Bytes txt = Record(Pointer(12), kTxt, kFlush, 4500, kTxtData);
    // The cases expect a TTL of 0 (a goodbye) to be passed over, for SRV and TXT alike. A host
    // label holding a dot or a space comes back escaped as \. and \032. An SRV in the additional
    // section counts, and one in the authority section does not. Pointer(24) names
    // "_ipp._tcp.local", so that SRV belongs to the type and not to the instance.
    const ReplyCase cases[] = {
        {"SRV alone", Reply(kSrvRecord, 1), Answered("printer-1.local.", 631)},
        {"SRV and TXT", Reply(kSrvRecord + txt, 2), Answered("printer-1.local.", 631, kTxtData)},
        {"TXT first", Reply(txt + kSrvRecord, 2), Answered("printer-1.local.", 631, kTxtData)},
        {"owner spelt out in other case",
         Reply(Record(Name({"lab printer", "_IPP", "_TCP", "LOCAL"}), kSrv, kIn, 120,
                      Srv(8080, kTarget)),
               1),
         Answered("printer-1.local.", 8080)},
        {"target compressed into the owner",
         Reply(Record(Pointer(12), kSrv, kIn, 120, Srv(631, Bytes{3, 'p', 'r', 'n'} + Pointer(34))),
               1),
         Answered("prn.local.", 631)},
        {"target with a dot and a space",
         Reply(Record(Pointer(12), kSrv, kIn, 120, Srv(1, Name({"rack.3 a", "local"}))), 1),
         Answered("rack\\.3\\032a.local.", 1)},
        {"SRV in the additional section",
         Header(kId, kResponse, 1, 0, 0, 1) + kAskedWire + U16(kSrv) + U16(kIn) + kSrvRecord,
         Answered("printer-1.local.", 631)},
        {"bytes after the last record", Reply(kSrvRecord, 1) + Bytes{0xde, 0xad},
         Answered("printer-1.local.", 631)},
        {"no question echoed",
         Header(kId, kResponse, 0, 1) + Record(kAskedWire, kSrv, kIn, 120, Srv(631, kTarget)),
         Answered("printer-1.local.", 631)},
        {"a goodbye, then the live record",
         Reply(Record(Pointer(12), kSrv, kIn, 0, Srv(1, kTarget)) + kSrvRecord, 2),
         Answered("printer-1.local.", 631)},
        {"a TXT goodbye is no TXT",
         Reply(kSrvRecord + Record(Pointer(12), kTxt, kIn, 0, kTxtData), 2),
         Answered("printer-1.local.", 631)},

        // Not an answer to this query.
        {"another ID", Reply(kSrvRecord, 1, kResponse, kId + 1), std::nullopt},
        {"a query (QR clear) with a known answer", Reply(kSrvRecord, 1, 0), std::nullopt},
        {"RCODE 3", Reply(kSrvRecord, 1, kResponse | 3), std::nullopt},
        {"opcode 2", Reply(kSrvRecord, 1, kResponse | 2 << 11), std::nullopt},
        {"TXT only", Reply(txt, 1), std::nullopt},
        {"fewer answers counted than sent: the SRV is not read", Reply(kSrvRecord, 0),
         std::nullopt},
        // A zero-length label ends the owner early: the rest reads as other records.
        {"a zero-length label inside the owner",
         Reply(Record(Bytes{11} + Bytes(kAsked[0].begin(), kAsked[0].end()) + Bytes{0, 4} +
                          Bytes{'_', 'i', 'p', 'p', 0},
                      kSrv, kIn, 120, Srv(631, kTarget)),
               1),
         std::nullopt},
        {"SRV of another instance",
         Reply(Record(Name({"Lab Printer 2", "_ipp", "_tcp", "local"}), kSrv, kIn, 120,
                      Srv(631, kTarget)),
               1),
         std::nullopt},
        {"SRV of the type", Reply(Record(Pointer(24), kSrv, kIn, 120, Srv(631, kTarget)), 1),
         std::nullopt},
        {"SRV of the name in another domain",
         Reply(Record(Name({"Lab Printer", "_ipp", "_tcp", "local", "evil"}), kSrv, kIn, 120,
                      Srv(631, kTarget)),
               1),
         std::nullopt},
        {"SRV goodbye", Reply(Record(Pointer(12), kSrv, kFlush, 0, Srv(631, kTarget)), 1),
         std::nullopt},
        {"SRV to the root: not offered",
         Reply(Record(Pointer(12), kSrv, kIn, 120, Srv(631, Bytes{0})), 1), std::nullopt},
        {"SRV of class CH", Reply(Record(Pointer(12), kSrv, 3, 120, Srv(631, kTarget)), 1),
         std::nullopt},
        {"SRV in the authority section (a probe's)",
         Header(kId, kResponse, 1, 0, 1, 0) + kAskedWire + U16(kSrv) + U16(kIn) + kSrvRecord,
         std::nullopt},
        {"SRV data too short for a target",
         Reply(Record(Pointer(12), kSrv, kIn, 120, U16(0) + U16(0) + U16(631)), 1), std::nullopt},
        {"SRV target past its data",
         Reply(Record(Pointer(12), kSrv, kIn, 120, Srv(631, Bytes{9, 'p', 'r', 'i'})) + kTarget, 1),
         std::nullopt},
        {"SRV data longer than its target",
         Reply(Record(Pointer(12), kSrv, kIn, 120, Srv(631, kTarget) + Bytes{0}), 1), std::nullopt},
        {"a malformed SRV of the name beside a good one",
         Reply(Record(Pointer(12), kSrv, kIn, 120, U16(0)) + kSrvRecord, 2), std::nullopt},
    };
    // Every case is read against the same ID and asked name. A case expecting nullopt must give no
    // answer, not a partial one.
    for (const ReplyCase& c : cases)
        EXPECT_EQ(ReadDirectReply(c.message.data(), c.message.size(), kId, kAsked), c.answer)
            << c.what;
}

// Messages that do not read; none may be believed, however good the SRV record in them.
TEST(DirectReply, IgnoresMessagesThatDoNotRead) {
    // good is 80 bytes: 45 of header and question, then the 35-byte SRV record, whose data starts
    // at 57.
    const Bytes good = Reply(kSrvRecord, 1);
    Bytes srvTarget = Srv(631, kTarget);
    // The cut at 45 + 2 + 5 keeps the owner pointer and only 5 of its 10 fixed bytes. Pointer(45)
    // is the owner's own offset, and Pointer(60) lands inside the record's own data, ahead of
    // where reading has reached.
    const ReplyCase cases[] = {
        {"empty", {}, std::nullopt},
        {"a header cut short", Bytes(good.begin(), good.begin() + 11), std::nullopt},
        {"cut inside the SRV data", Bytes(good.begin(), good.end() - 3), std::nullopt},
        {"cut inside a record's fixed fields", Bytes(good.begin(), good.begin() + 45 + 2 + 5),
         std::nullopt},
        {"more answers counted than sent", Reply(kSrvRecord, 2), std::nullopt},
        {"more questions counted than sent",
         Header(kId, kResponse, 3, 1) + kAskedWire + U16(kSrv) + U16(kIn) + kSrvRecord,
         std::nullopt},
        {"65535 additional records counted",
         Header(kId, kResponse, 1, 1, 0, 0xffff) + kAskedWire + U16(kSrv) + U16(kIn) + kSrvRecord,
         std::nullopt},
        {"RDATA length past the end",
         Reply(Pointer(12) + U16(kSrv) + U16(kIn) + U16(0) + U16(120) + U16(200) + srvTarget, 1),
         std::nullopt},
        {"owner pointing at itself", Reply(Record(Pointer(45), kSrv, kIn, 120, srvTarget), 1),
         std::nullopt},
        {"owner pointing forward", Reply(Record(Pointer(60), kSrv, kIn, 120, srvTarget), 1),
         std::nullopt},
        {"owner pointing past the end",
         Reply(Record(Pointer(0x3fff), kSrv, kIn, 120, srvTarget), 1), std::nullopt},
        {"owner pointing into the header", Reply(Record(Pointer(4), kSrv, kIn, 120, srvTarget), 1),
         std::nullopt},
        // The question at 12 is "x" then a pointer to the owner at 20, which points back to 12.
        {"two pointers in a loop",
         Header(kId, kResponse, 1, 1) + Bytes{1, 'x'} + Pointer(20) + U16(kSrv) + U16(kIn) +
             Record(Pointer(12), kSrv, kIn, 120, srvTarget),
         std::nullopt},
        // Labels that lead back to themselves would grow the name forever.
        {"a label, then a pointer back to it",
         Reply(Record(Bytes{1, 'x'} + Pointer(45), kSrv, kIn, 120, srvTarget), 1), std::nullopt},
        {"a pointer cut in half", Reply(Bytes{0xc0}, 1), std::nullopt},
        {"a label length of 255 (a pointer past the end)",
         Reply(Record(Bytes{0xff, 0xff}, kSrv, kIn, 120, srvTarget), 1), std::nullopt},
        {"a label type 0x40", Reply(Record(Bytes{0x41, 'x', 0}, kSrv, kIn, 120, srvTarget), 1),
         std::nullopt},
        {"a label type 0x80", Reply(Record(Bytes{0x81, 'x', 0}, kSrv, kIn, 120, srvTarget), 1),
         std::nullopt},
        {"a label past the end", Reply(Bytes{0x3f, 'x'}, 1), std::nullopt},
        {"no root label", Reply(Bytes{3, 'a', 'b', 'c'}, 1), std::nullopt},
        // Four labels of 63 bytes: 257 bytes on the wire.
        {"a name longer than 255 bytes",
         Header(kId, kResponse, 1, 0) +
             Name({std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'c'),
                   std::string(63, 'd')}) +
             U16(kSrv) + U16(kIn),
         std::nullopt},
        // A question name of 192 bytes, and a label of 64 before a pointer to it.
        {"a name longer than 255 bytes by compression",
         Header(kId, kResponse, 1, 1) +
             Name({std::string(63, 'a'), std::string(63, 'b'), std::string(62, 'c')}) + U16(kSrv) +
             U16(kIn) + Record(Bytes{63} + Bytes(63, 'z') + Pointer(12), kSrv, kIn, 120, srvTarget),
         std::nullopt},
    };
    // Every case must fail the plain message reader as well as the reply reader, so none of them
    // is rejected by the reply rules alone.
    for (const ReplyCase& c : cases) {
        EXPECT_EQ(ReadDnsMessage(c.message.data(), c.message.size()), std::nullopt) << c.what;
        EXPECT_EQ(ReadDirectReply(c.message.data(), c.message.size(), kId, kAsked), c.answer)
            << c.what;
    }
    // A null buffer given a nonzero length must give nullopt, not a read through the pointer.
    EXPECT_EQ(ReadDnsMessage(nullptr, 12), std::nullopt);
    EXPECT_EQ(ReadDirectReply(nullptr, 12, kId, kAsked), std::nullopt);
}

TEST(DirectReply, NamesReadToTheirLimits) {
    // 255 bytes exactly: three labels of 63 and one of 61, with the root.
    const WireName longest = {std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'c'),
                              std::string(61, 'd')};
    // The header is all zeros and counts nothing; it only puts the name at offset 12. The name is
    // (1 + 63) × 3 + (1 + 61) + 1 = 255 bytes.
    Bytes message = Header(0, 0, 0, 0) + Name({longest[0], longest[1], longest[2], longest[3]});
    size_t at = 12;
    EXPECT_EQ(ReadName(message.data(), message.size(), at), longest);
    EXPECT_EQ(at, message.size());

    // The root, and a name ending in a pointer: `at` moves past the pointer, not where it led.
    message = Header(0, 0, 0, 0) + Name({"local"}) + Bytes{0} + Bytes{1, 'a'} + Pointer(12);
    // The layout is "local" at 12–18, a root byte at 19, the label "a" at 20–21 and a pointer to
    // 12 at 22–23. Reading from 19 gives the empty name and moves `at` to 20.
    at = 19;
    EXPECT_EQ(ReadName(message.data(), message.size(), at), WireName{});
    EXPECT_EQ(at, 20u);
    // The second read follows the pointer back to "local", but `at` ends at 24, just past the
    // pointer, which is the message size.
    EXPECT_EQ(ReadName(message.data(), message.size(), at), (WireName{"a", "local"}));
    EXPECT_EQ(at, message.size());
}

TEST(DirectQueryName, IsTheInstanceLabelThenTypeAndDomain) {
    struct Case {
        std::string instance, type, domain;
        std::variant<WireName, DirectQueryError> name;
    };
    // 63 bytes is the longest label allowed, so label63 must pass and label64 must give LongLabel,
    // whether it is the instance or a label of the domain.
    const std::string label63(63, 'x'), label64(64, 'x');
    const Case cases[] = {
        {"Lab Printer", "_ipp._tcp.", "local.", WireName{"Lab Printer", "_ipp", "_tcp", "local"}},
        {"Lab Printer", "_ipp._tcp", "local", WireName{"Lab Printer", "_ipp", "_tcp", "local"}},
        // The instance is one label as it is; dots and backslashes in it are its own.
        {"rack.3 \\ %n", "_http._tcp.", "local.",
         WireName{"rack.3 \\ %n", "_http", "_tcp", "local"}},
        {"Café", "_http._tcp.", "sub\\.net\\032x.local.",
         WireName{"Café", "_http", "_tcp", "sub.net x", "local"}},
        {label63, "_http._tcp.", "local.", WireName{label63, "_http", "_tcp", "local"}},
        {label64, "_http._tcp.", "local.", DirectQueryError::LongLabel},
        {"a", "_http._tcp.", label64 + ".", DirectQueryError::LongLabel},
        {"", "_http._tcp.", "local.", DirectQueryError::BadName},
        {"a", "", "local.", DirectQueryError::BadName},
        {"a", "_http._tcp.", ".", DirectQueryError::BadName},
        {"a", "_http.._tcp.", "local.", DirectQueryError::BadName},
        {"a", "_http._tcp.", "local\\", DirectQueryError::BadName},
        {"a", "_http._tcp.", "\\256local.", DirectQueryError::BadName},
    };
    // Each case gives either the wire name, with the domain's escapes decoded (\. and \032), or
    // the error it must fail with.
    for (const Case& c : cases)
        EXPECT_EQ(ServiceInstanceName(c.instance, c.type, c.domain), c.name)
            << c.instance << " " << c.type << " " << c.domain;

    // 255 bytes on the wire fit, 256 do not: (1 + 63) + (5 + 5) + (43 + 43 + 44 + 44) + 6 + 1.
    const std::string domain = std::string(42, 'd') + "." + std::string(42, 'd') + "." +
                               std::string(43, 'd') + "." + std::string(43, 'd') + ".local.";
    // The 42- and 43-byte labels cost 43 and 44 bytes on the wire, which brings the whole name to
    // exactly 255 bytes.
    const auto name = ServiceInstanceName(label63, "_ipp._tcp.", domain);
    ASSERT_TRUE(std::holds_alternative<WireName>(name));
    // 12 header bytes, the 255-byte name and 4 bytes of type and class, then the second question's
    // 2-byte pointer and its 4 bytes: 277.
    EXPECT_EQ(DirectQueryMessage(1, std::get<WireName>(name)).size(), 12u + 255 + 4 + 2 + 4);
    // "_ipps" is one byte longer than "_ipp", which makes the name 256 bytes, so it must fail with
    // LongName.
    EXPECT_EQ(ServiceInstanceName(label63, "_ipps._tcp.", domain),
              (std::variant<WireName, DirectQueryError>(DirectQueryError::LongName)));
}

TEST(DirectQueryName, ComparesLettersWithoutCaseAndEveryOtherByteExactly) {
    EXPECT_TRUE(SameName({"Lab Printer", "_IPP"}, {"lab printer", "_ipp"}));
    // The label counts must match too, and a trailing space is a byte of its own.
    EXPECT_FALSE(SameName({"Lab Printer"}, {"Lab Printer", "local"}));
    EXPECT_FALSE(SameName({"Lab Printer"}, {"Lab Printer "}));
    // The same bytes split into different labels are different names.
    EXPECT_FALSE(SameName({"ab", "c"}, {"a", "bc"}));
    // Bytes 0x40 and 0x60, 0x5b and 0x7b differ by the case bit but are not letters.
    EXPECT_FALSE(SameName({"@["}, {"`{"}));
    // The two spellings differ only in a byte outside ASCII, and such bytes are never folded.
    EXPECT_FALSE(SameName({"\xc3\x89"}, {"\xc3\xa9"}));
    EXPECT_TRUE(SameName({}, {}));
}

TEST(DirectQueryMessage, AsksForSrvAndTxtWithTheUnicastResponseBit) {
    // Both questions use class 0x8001, and the second names the first by pointer to offset 12.
    const Bytes expected = Header(0xbeef, 0, 2, 0) +
                           Name({"Lab Printer", "_ipp", "_tcp", "local"}) + U16(kSrv) +
                           U16(0x8001) + Pointer(12) + U16(kTxt) + U16(0x8001);
    const Bytes message = DirectQueryMessage(0xbeef, kAsked);
    EXPECT_EQ(message, expected);

    // And back through the reader.
    const auto read = ReadDnsMessage(message.data(), message.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, 0xbeef);
    EXPECT_EQ(read->flags, 0);
    ASSERT_EQ(read->questions.size(), 2u);
    EXPECT_EQ(read->questions[0].name, kAsked);
    EXPECT_EQ(read->questions[1].name, kAsked);
    EXPECT_EQ(read->questions[0].type, kSrv);
    EXPECT_EQ(read->questions[1].type, kTxt);
    EXPECT_EQ(read->questions[0].qclass, 0x8001);
    EXPECT_TRUE(read->records.empty());
    // A query is never an answer to itself.
    EXPECT_EQ(ReadDirectReply(message.data(), message.size(), 0xbeef, kAsked), std::nullopt);
}

// Copies `head` to the front of the address and `tail` to its end. The bytes in between stay as a
// default HostAddress holds them.
HostAddress V6(std::initializer_list<uint8_t> head, std::initializer_list<uint8_t> tail,
               uint32_t scope = 0) {
    HostAddress out;
    out.ipv6 = true;
    std::copy(head.begin(), head.end(), out.bytes.begin());
    std::copy(tail.begin(), tail.end(), out.bytes.end() - tail.size());
    out.scope = scope;
    return out;
}

TEST(DirectQueryLink, BelievesRepliesFromTheAskedAddressOrItsLink) {
    constexpr uint32_t kVeth = 2, kOther = 3;
    // Each entry is an interface index, an address on that interface and its prefix length.
    const std::vector<LinkPrefix> prefixes = {
        {kVeth, HostAddress::V4(169, 254, 0, 1), 16},
        {kVeth, V6({0xfe, 0x80}, {1}, kVeth), 64},
        {kVeth, V6({0x20, 0x01, 0x0d, 0xb8}, {1}), 64},
        {kOther, HostAddress::V4(192, 168, 1, 5), 24},
    };
    const HostAddress printer = HostAddress::V4(169, 254, 10, 11);
    const HostAddress printerV6 = V6({0xfe, 0x80}, {0x10, 0x11}, kVeth);
    struct Case {
        const char* what;
        HostAddress asked, from;
        uint32_t arrival;
        bool believed;
    };
    // The cases expect a sender on the asked address's prefix and arrival interface to be taken,
    // and an arrival index of 0 to be refused even from the asked address. An asked address on no
    // listed prefix is believed only from itself. A link-local reply to a global address is taken
    // when that address is on the arrival interface's prefix.
    const Case cases[] = {
        {"the address asked", printer, printer, kVeth, true},
        {"another address of the link (python-zeroconf's primary one)", printer,
         HostAddress::V4(169, 254, 0, 2), kVeth, true},
        {"through another interface", printer, HostAddress::V4(169, 254, 0, 2), kOther, false},
        {"from another network", printer, HostAddress::V4(192, 168, 1, 7), kVeth, false},
        {"the address asked, not on any link", HostAddress::V4(10, 0, 0, 5),
         HostAddress::V4(10, 0, 0, 5), kOther, true},
        {"beside an address on no link", HostAddress::V4(10, 0, 0, 5), HostAddress::V4(10, 0, 0, 6),
         kOther, false},
        {"arrival unknown", printer, printer, 0, false},
        {"IPv6: the address asked", printerV6, printerV6, kVeth, true},
        {"IPv6: another link-local address of the link", printerV6,
         V6({0xfe, 0x80}, {0x10, 0x21}, kVeth), kVeth, true},
        {"IPv6: the address asked, through another interface", printerV6,
         V6({0xfe, 0x80}, {0x10, 0x11}, kOther), kOther, false},
        {"IPv6: a global address of the link", printerV6, V6({0x20, 0x01, 0x0d, 0xb8}, {0x21}),
         kVeth, true},
        {"IPv6: a global address asked, link-local reply", V6({0x20, 0x01, 0x0d, 0xb8}, {0x11}),
         V6({0xfe, 0x80}, {0x10, 0x21}, kVeth), kVeth, true},
        {"IPv6: a global address off the link", V6({0x20, 0x01, 0x0d, 0xb9}, {0x11}),
         V6({0xfe, 0x80}, {0x10, 0x21}, kVeth), kVeth, false},
        {"the other family", printer, printerV6, kVeth, false},
    };
    // Every case uses the same prefix table.
    for (const Case& c : cases)
        EXPECT_EQ(FromAskedLink(c.asked, c.from, c.arrival, prefixes), c.believed) << c.what;
}

TEST(DirectQueryFailure, SaysWhyInWordsOfItsOwn) {
    EXPECT_EQ(DirectQueryFailureText({DirectQueryError::LongName}),
              "the service's name is longer than 255 bytes");
    // For NotSent, the text adds the system's message for the errno it carries.
    EXPECT_EQ(DirectQueryFailureText({DirectQueryError::NotSent, ENETUNREACH}),
              "the query could not be sent: Network is unreachable");
}

}  // namespace
}  // namespace dnssd
