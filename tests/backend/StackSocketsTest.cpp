// SPDX-License-Identifier: MIT
// The first questions a cold built-in stack asks itself, with the unicast-response bit, as they
// go on the wire. Nothing here starts the stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dnssd/avahi/StackSockets.h"

namespace dnssd::avahi {
namespace {

using Bytes = std::vector<unsigned char>;

// Builds one question as the stack writes it: each label behind its length byte, the root's zero,
// then type PTR and class IN with the unicast-response bit set. {"_ipp", "_tcp", "local"} comes to
// 5 + 5 + 6 + 1 + 4 = 21 bytes.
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
    // A 12-byte header that is zero except for the low byte of the question count, so it serves
    // only for fewer than 256 questions.
    Bytes out = {0, 0, 0, 0, 0, static_cast<unsigned char>(questions.size()), 0, 0, 0, 0, 0, 0};
    for (const Bytes& q : questions) out.insert(out.end(), q.begin(), q.end());
    return out;
}

TEST(FirstQuestions, PtrQuestionsWithTheUnicastResponseBit) {
    // A label of 64 characters is past the 63 a label may hold, so the name built from it is left
    // out.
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
        EXPECT_EQ(UnicastResponseQueries(c.names, 1200), c.messages) << c.what;
    }
}

// Every "_tNNNN._tcp.local" name makes the same 23-byte question. So any message but the last must
// lack room for one more, and the question counts read back must total the 1000 names given.
TEST(FirstQuestions, AThousandTypesGoInMessagesThatFit) {
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) names.push_back("_t" + std::to_string(1000 + i) + "._tcp.local");
    const auto messages = UnicastResponseQueries(names, 1200);
    const size_t question = Wire({"_t1000", "_tcp", "local"}).size();
    size_t questions = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        const Bytes& m = messages[i];
        ASSERT_GE(m.size(), 12u);
        EXPECT_LE(m.size(), 1200u);
        if (i + 1 < messages.size()) {
            EXPECT_GT(m.size() + question, 1200u) << "room left in message " << i;
        }
        // The question count is big-endian, in header bytes 4 and 5.
        questions += size_t(m[4]) << 8 | m[5];
    }
    EXPECT_EQ(questions, names.size());
}

}  // namespace
}  // namespace dnssd::avahi
