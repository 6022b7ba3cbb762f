// SPDX-License-Identifier: MIT
// The batch rule as the engine sees it: it reads a request until the first reply without
// kDNSServiceFlagsMoreComing, so that reply must come exactly when the batch is over.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "dnssd/avahi/Batch.h"

namespace dnssd::avahi {
namespace {

struct Item {
    std::string id;
    DNSServiceFlags flags = 0;
};

struct BatchCase {
    const char* what;
    BatchRules rules;
    // a<id>: an answer (of the first part, a lookup's IPv4); b<id>: an answer of the second
    // part (IPv6); F: ALL_FOR_NOW; C, c: CACHE_EXHAUSTED of the first, the second part; S, s:
    // the first, the second part settled without its answers in the cache (its chance passed,
    // or the host denies it); X: failure; T: the deadline.
    const char* events;
    // What the caller receives: the id, "+" when MoreComing is set; E and T are the error
    // replies of X and of T, S and s.
    const char* replies;
    bool ended;
};

constexpr BatchRules kBrowse{};
constexpr BatchRules kResolve{.singleAnswer = true};
constexpr BatchRules kAddresses{.parts = 1};
constexpr BatchRules kBothFamilies{.parts = 3};

const BatchCase kCases[] = {
    {"answers wait for ALL_FOR_NOW to learn which is last", kBrowse, "a1 a2 a3 F", "1+ 2+ 3", true},
    {"the first answers go out before the batch ends", kBrowse, "a1 a2", "1+", false},
    {"after the batch every answer stands alone", kBrowse, "a1 F a2 a3", "1 2 3", true},
    {"a second ALL_FOR_NOW changes nothing", kBrowse, "a1 F F a2 F", "1 2", true},
    {"an empty batch gives no reply", kBrowse, "F", "", false},
    {"after an empty batch the next answer ends it", kBrowse, "F a1 a2", "1 2", true},
    {"an empty batch still ends with a failure", kBrowse, "F X", "E", true},
    {"a browse's batch does not end at the cache", kBrowse, "a1 C a2 F", "1+ 2", true},
    {"a failure ends the batch after what was held", kBrowse, "a1 a2 X", "1+ 2+ E", true},
    {"a failure before any answer is the only reply", kBrowse, "X", "E", true},
    {"a failure after the batch is not reported", kBrowse, "a1 F X", "1", true},
    {"a resolve is its first answer", kResolve, "a1", "1", true},
    {"a failed resolve gives one error", kResolve, "X", "E", true},
    {"cached addresses end at CACHE_EXHAUSTED", kAddresses, "a1 a2 C", "1+ 2", true},
    {"CACHE_EXHAUSTED with nothing held waits on", kAddresses, "C a1 F", "1", true},
    {"addresses from the network end at ALL_FOR_NOW", kAddresses, "a1 a2 F", "1+ 2", true},
    {"no address yet: ALL_FOR_NOW does not end the lookup", kAddresses, "F", "", false},
    {"the first address after ALL_FOR_NOW ends the lookup", kAddresses, "F a1 a2", "1 2", true},
    {"no address by the deadline: one timeout reply", kAddresses, "F T", "T", true},
    {"at the deadline a held address ends the batch", kAddresses, "a1 T", "1", true},
    {"the deadline after the batch changes nothing", kAddresses, "a1 C T", "1", true},
    {"an address from the network ends at its family's end", kAddresses, "C a1 S", "1", true},
    {"no address when the family has had its chance: a timeout", kAddresses, "C S", "T", true},
    {"a browse has no parts to settle", kBrowse, "a1 S s C", "", false},
    {"both families: the cache of each ends the lookup", kBothFamilies, "a1 b2 C c", "1+ 2", true},
    {"one family's cache does not end a lookup of both", kBothFamilies, "a1 C", "", false},
    {"nor does an address of the other come first", kBothFamilies, "a1 C b2", "1+", false},
    {"a family the host denies does not hold the lookup", kBothFamilies, "b1 c S", "1", true},
    {"IPv6 only: its addresses, whichever family settles first", kBothFamilies, "S b1 b2 c", "1+ 2",
     true},
    {"an address of a family that had its chance still counts", kBothFamilies, "C S a1 s", "1",
     true},
    {"neither family has an address: one timeout once both settled", kBothFamilies, "C c S s", "T",
     true},
    {"the deadline ends a lookup of both whatever is unsettled", kBothFamilies, "b1 a2 c T", "1+ 2",
     true},
};

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.events << " -> " << c.replies;
}

class BatchRule : public testing::TestWithParam<BatchCase> {};

TEST_P(BatchRule, FlagsMatchTheBatch) {
    const BatchCase& c = GetParam();
    Batch<Item> batch(c.rules);
    std::vector<Item> out;
    std::istringstream events(c.events);
    for (std::string event; events >> event;) {
        switch (event[0]) {
            case 'a':
            case 'b':
                // A stale MoreComing on the way in must not survive.
                batch.Answer({event.substr(1), kDNSServiceFlagsMoreComing | kDNSServiceFlagsAdd},
                             out, event[0] == 'a' ? 1 : 2);
                break;
            case 'F':
                batch.AllForNow(out);
                break;
            case 'C':
            case 'c':
                batch.CacheExhausted(out, event[0] == 'C' ? 1 : 2);
                break;
            case 'S':
            case 's':
                batch.Settle(event[0] == 'S' ? 1 : 2, {"T"}, out);
                break;
            case 'X':
                batch.Fail({"E"}, out);
                break;
            case 'T':
                batch.Expire({"T"}, out);
                break;
            default:
                FAIL() << "bad event " << event;
        }
    }
    std::string seen;
    for (const Item& item : out) {
        if (!seen.empty()) seen += ' ';
        seen += item.id;
        if (item.flags & kDNSServiceFlagsMoreComing) seen += '+';
    }
    EXPECT_EQ(seen, c.replies);
    EXPECT_EQ(batch.Ended(), c.ended);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchRule, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BatchCase>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST(BatchRule, OtherFlagsPassThrough) {
    Batch<Item> batch(kBrowse);
    std::vector<Item> out;
    batch.Answer({"1", kDNSServiceFlagsAdd}, out);
    batch.Answer({"2", 0}, out);
    batch.AllForNow(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].flags, kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing);
    EXPECT_EQ(out[1].flags, 0u);
}

}  // namespace
}  // namespace dnssd::avahi
