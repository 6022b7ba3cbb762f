// SPDX-License-Identifier: MIT
// Names between Avahi's presentation and the one dns_sd.h callers get, both ways.
#include <avahi-common/domain.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dnssd/avahi/DomainNames.h"

namespace dnssd::avahi {
namespace {

struct Spelling {
    const char* what;
    std::string avahi;
    std::string dnsSd;
};

// Host names as responders send them, in Avahi's presentation and in dns_sd.h's.
const Spelling kNames[] = {
    {"plain", "printer-1.local", "printer-1.local."},
    {"UTF-8", "K\\195\\188che-Drucker.local", "Küche-Drucker.local."},
    {"parentheses", "hb-bridge-\\0402\\041.local", "hb-bridge-(2).local."},
    {"apostrophe", "o\\039brien-laptop.local", "o'brien-laptop.local."},
    {"three-byte UTF-8", "\\229\\144\\141\\229\\137\\141\\227\\129\\174NAS.local",
     "名前のNAS.local."},
    {"space", "Living\\032Room.local", "Living\\032Room.local."},
    {"dot inside a label", "rack\\.3.local", "rack\\.3.local."},
    {"backslash inside a label", "back\\\\slash.local", "back\\\\slash.local."},
    {"control bytes and DEL", "tab\\009bell\\007del\\127.local",
     "tab\\009bell\\007del\\127.local."},
    {"format patterns", "\\037s\\037\\0372.local", "%s%%2.local."},
    {"63-byte label", std::string(63, 'x') + ".local", std::string(63, 'x') + ".local."},
    {"63 bytes of UTF-8",
     [] {
         std::string s;
         for (int i = 0; i < 31; ++i) s += "\\195\\169";
         return s + "x.local";
     }(),
     [] {
         std::string s;
         for (int i = 0; i < 31; ++i) s += "é";
         return s + "x.local.";
     }()},
    {"one label", "local", "local."},
    {"the root", "", "."},
};

TEST(DomainNames, EachPresentationConvertsToTheOtherAndBackExactly) {
    for (const Spelling& n : kNames) {
        EXPECT_EQ(DnsSdName(n.avahi), n.dnsSd) << n.what;
        EXPECT_EQ(AvahiName(n.dnsSd), n.avahi) << n.what;
        // Each form reads as itself through the other's reader: a name from a dns_sd library
        // that already writes dns_sd.h's form comes through unchanged.
        EXPECT_EQ(DnsSdName(n.dnsSd), n.dnsSd) << n.what;
        EXPECT_EQ(AvahiName(n.avahi), n.avahi) << n.what;
        if (!n.avahi.empty()) {
            EXPECT_TRUE(avahi_is_valid_domain_name(n.avahi.c_str())) << n.what;
        }
    }
}

TEST(DomainNames, OtherSpellingsOfANameConvertToItsOwnForm) {
    const std::pair<const char*, const char*> toAvahi[] = {
        {"Küche-Drucker.local", "K\\195\\188che-Drucker.local"},  // no root dot
        {"hb-bridge-\\(2\\).local.", "hb-bridge-\\0402\\041.local"},
        {"K\\195\\188che.local.", "K\\195\\188che.local"},  // UTF-8 spelt as \DDD
        {"\\065\\066c", "ABc"},
        {"Living Room.local.", "Living\\032Room.local"},
        {".", ""},
        // Only an unescaped final dot is the root.
        {"a\\.", "a\\."},
        {"a\\\\.", "a\\\\"},
    };
    for (const auto& [in, out] : toAvahi) EXPECT_EQ(AvahiName(in), out) << in;

    const std::pair<const char*, const char*> toDnsSd[] = {
        {"K\\195\\188che-Drucker.local.", "Küche-Drucker.local."},  // a root dot
        {"hb-bridge-(2).local", "hb-bridge-(2).local."},  // Avahi reads unescaped bytes too
        {"\\065\\066c", "ABc."},
        {".", "."},
    };
    for (const auto& [in, out] : toDnsSd) EXPECT_EQ(DnsSdName(in), out) << in;

    EXPECT_EQ(AvahiLabels("rack\\.3.K\\195\\188che.local."),
              (std::vector<std::string>{"rack.3", "Küche", "local"}));
}

TEST(DomainNames, NamesThatCannotBeConvertedGiveNothing) {
    const std::pair<const char*, std::string> dnsSd[] = {
        {"dangling backslash", "host\\"},
        {"\\DDD short of digits", "a\\1.local."},
        {"\\DDD with a letter", "a\\12x.local."},
        {"\\DDD above 255", "a\\256.local."},
        {"empty label", "a..local."},
        {"leading dot", ".local."},
        {"64-byte label", std::string(64, 'x') + ".local."},
        {"64 bytes, escaped",
         [] {
             std::string s;
             for (int i = 0; i < 32; ++i) s += "\\195\\169";
             return s + ".local.";
         }()},
        {"zero byte", "a\\000b.local."},
        {"not UTF-8", "bad-\xff-host.local."},
        {"not UTF-8, escaped", "bad-\\255-host.local."},
    };
    for (const auto& [what, name] : dnsSd) EXPECT_EQ(AvahiName(name), std::nullopt) << what;

    const std::pair<const char*, std::string> avahi[] = {
        {"dangling backslash", "host\\"},
        {"an escape Avahi does not write", "a\\q.local"},
        {"\\DDD short of digits", "a\\1.local"},
        {"\\DDD above 255", "a\\300.local"},
        {"empty label", "a..local"},
        {"64-byte label", std::string(64, 'x') + ".local"},
        {"zero byte, raw (Avahi writes \\000)", std::string("a\0b.local", 9)},
    };
    for (const auto& [what, name] : avahi) {
        EXPECT_EQ(DnsSdName(name), std::nullopt) << what;
        EXPECT_EQ(AvahiLabels(name), std::nullopt) << what;
    }
}

// A label with a zero byte or bytes that are not UTF-8, which the wire can hold, is written by
// Avahi but refused by its own reader: it is shown as sent, and Avahi cannot be asked for it.
TEST(DomainNames, NamesAvahiCannotReadBackAreShownAsSent) {
    const Spelling kUnreadable[] = {
        {"zero byte", "a\\000b.local", "a\\000b.local."},
        {"not UTF-8", "bad-\\255-host.local", "bad-\xff-host.local."},
        {"UTF-8 cut short", "caf\\195.local", "caf\xc3.local."},
        {"both, beside escapes", "_b\\255\\000\\.d\\032._tcp", "_b\xff\\000\\.d\\032._tcp."},
    };
    for (const Spelling& n : kUnreadable) {
        EXPECT_EQ(DnsSdName(n.avahi), n.dnsSd) << n.what;
        EXPECT_EQ(AvahiName(n.dnsSd), std::nullopt) << n.what;
        EXPECT_FALSE(avahi_is_valid_domain_name(n.avahi.c_str())) << n.what;
    }
    EXPECT_EQ(AvahiLabels("a\\000b.bad-\\255"),
              (std::vector<std::string>{std::string("a\0b", 3), "bad-\xff"}));
}

}  // namespace
}  // namespace dnssd::avahi
