// SPDX-License-Identifier: MIT
// What of Avahi's log reaches the terminal: its text can carry names from the network.
#include <gtest/gtest.h>

#include <string>

#include "dnssd/avahi/LogLine.h"

namespace dnssd::avahi {
namespace {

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

}  // namespace
}  // namespace dnssd::avahi
