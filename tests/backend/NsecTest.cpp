// SPDX-License-Identifier: MIT
// What an NSEC record says a host has, in either layout responders write it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dnssd/avahi/Nsec.h"

namespace dnssd::avahi {
namespace {

struct NsecCase {
    const char* what;
    std::vector<unsigned char> rdata;
    std::vector<uint16_t> types;
    // Whether, beside addresses of one family, it denies the other.
    bool deniesOne;
};

TEST(Nsec, TypesAndWhetherTheyDenyAFamily) {
    const NsecCase cases[] = {
        // RFC 6762: the types that exist.
        {"dual stack, name compressed",
         {0xc0, 0x0c, 0x00, 0x04, 0x40, 0x00, 0x00, 0x08},
         {1, 28},
         false},
        {"IPv6 only, name spelt out",
         {0x02, 'h', '6', 0x05, 'l', 'o', 'c', 'a', 'l', 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x08,
          0x00, 0x01},
         {28, 47},
         true},
        {"IPv4 only", {0xc0, 0x0c, 0x00, 0x01, 0x40}, {1}, true},
        {"two windows",
         {0x00, 0x00, 0x04, 0x40, 0x00, 0x00, 0x08, 0x01, 0x01, 0x80},
         {1, 28, 256},
         false},
        // python-zeroconf before 2026: two-byte fields, the missing types.
        {"older layout, A missing", {0xc0, 0x0c, 0x00, 0x00, 0x00, 0x01, 0x40}, {1}, true},
        {"older layout, AAAA missing",
         {0xc0, 0x0c, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08},
         {28},
         true},
        {"older layout, both missing",
         {0x00, 0x00, 0x00, 0x00, 0x04, 0x40, 0x00, 0x00, 0x08},
         {1, 28},
         false},
        // Malformed: nothing is read from them.
        {"no bitmap", {0xc0, 0x0c}, {}, false},
        {"empty window", {0x00, 0x00, 0x00}, {}, false},
        {"bitmap past the end", {0x00, 0x00, 0x04, 0x40}, {}, false},
        {"windows out of order", {0x00, 0x01, 0x01, 0x80, 0x00, 0x01, 0x40}, {}, false},
        {"window longer than 32", {0x00, 0x00, 0x21, 0x40}, {}, false},
        {"name past the end", {0x05, 'h', 'o'}, {}, false},
        {"label over 63", {0x50, 0x00, 0x00, 0x01, 0x40}, {}, false},
    };
    for (const NsecCase& c : cases) {
        const auto types = NsecTypes(c.rdata.data(), c.rdata.size());
        EXPECT_EQ(types, c.types) << c.what;
        EXPECT_EQ(NsecDeniesOneFamily(types), c.deniesOne) << c.what;
    }
    EXPECT_TRUE(NsecTypes(nullptr, 4).empty());
}

}  // namespace
}  // namespace dnssd::avahi
