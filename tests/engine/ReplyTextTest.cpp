// SPDX-License-Identifier: MIT
// The pure helpers behind the reply handlers: type names, TXT entries and message texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "discovery/ReplyText.h"

using namespace std::string_literals;

namespace {

// Cutting at the last dot drops everything from it on, and a type with no dot is kept whole:
// "_tcp.example.com." loses its empty last label and then "com", leaving "_ipp._tcp.example",
// while "." and "" both end up empty, leaving just the service and the joining dot.
TEST(ReplyText, TypeNameIsTheServiceADotAndTheTypeCutTwiceAtItsLastDot) {
    struct Case {
        const char* serviceName;
        const char* type;
        const char* typeName;
    };
    const Case cases[] = {
        {"_ipp", "_tcp.local.", "_ipp._tcp"},
        {"_ipp", "_udp.local.", "_ipp._udp"},
        {"_ipp", "_tcp.", "_ipp._tcp"},
        {"_ipp", "_tcp", "_ipp._tcp"},
        // A domain of more than one label keeps all but its last.
        {"_ipp", "_tcp.example.com.", "_ipp._tcp.example"},
        {"_ipp", ".", "_ipp."},
        {"_ipp", "", "_ipp."},
        {"", "_tcp.local.", "._tcp"},
        // Nothing is trimmed or case-folded.
        {"_IPP", "_TCP.Local.", "_IPP._TCP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("service \""s + c.serviceName + "\", type \"" + c.type + "\"");
        EXPECT_EQ(discovery::DeriveTypeName(c.serviceName, c.type), c.typeName);
    }
}

// Each record is handed over in a buffer of exactly `length` bytes, so a read past it is caught
// by the sanitizer build.
std::vector<std::string> Entries(const std::string& record, size_t length) {
    // A zero length still gets a one-byte allocation, so the helper sees a non-null pointer with
    // nothing to read; the null pointer case is tested on its own below.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[length ? length : 1]);
    // copy takes at most `length` bytes, so when the length cuts the record, the rest of it never
    // reaches the buffer.
    record.copy(reinterpret_cast<char*>(buffer.get()), length);
    std::vector<std::string> entries;
    // The entries are views into the buffer, which is freed on return, so each is copied into a
    // string first.
    for (const std::string_view entry : discovery::TxtEntries(buffer.get(), length))
        entries.emplace_back(entry);
    return entries;
}

TEST(ReplyText, TxtEntriesFollowTheRecordAndNeverReadPastIt) {
    // 255 is the largest length one byte can give.
    const std::string longValue(255, 'k');
    struct Case {
        const char* what;
        std::string record;
        std::vector<std::string> entries;
        // Shorter than the record when the caller's length cuts it.
        size_t length = std::string::npos;
    };
    // The records use the s suffix so their zero bytes stay in the string. In the overlong case
    // the second length byte is octal 11, nine, with only three bytes left, so "def" is taken;
    // with length 7 the second entry claims three bytes but only two remain, giving "de".
    const Case cases[] = {
        {"no record at all", "", {}},
        {"a single zero byte, a record without entries", "\0"s, {}},
        {"an empty entry ends the walk: lengths 3, 0, 5", "\3abc\0\5defgh"s, {"abc"}},
        {"an entry is cut at its first zero byte, the next still follows",
         "\5ab\0cd\2xy"s,
         {"ab", "xy"}},
        {"an entry that starts with a zero byte is empty but still an entry",
         "\3\0ab\1z"s,
         {"", "z"}},
        {"a 255-byte entry is whole", "\xff"s + longValue, {longValue}},
        {"an entry claiming more than is left is cut at the record end and is the last",
         "\3abc\11def"s,
         {"abc", "def"}},
        {"a length byte with nothing after it shows nothing", "\3abc\5"s, {"abc"}},
        {"record order, not sorted", "\3z=1\3a=2\3m=3"s, {"z=1", "a=2", "m=3"}},
        {"the given length bounds the walk, not the bytes behind it",
         "\3abc\3def"s,
         {"abc", "de"},
         7},
        {"a length that ends on an entry boundary", "\3abc\3def"s, {"abc"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // npos stands for the whole record.
        const size_t length = c.length == std::string::npos ? c.record.size() : c.length;
        EXPECT_EQ(Entries(c.record, length), c.entries);
    }
}

TEST(ReplyText, NoRecordPointerMeansNoEntries) {
    EXPECT_TRUE(discovery::TxtEntries(nullptr, 0).empty());
}

// Names from the network fill the placeholders; whatever they hold is shown as it is.
TEST(ReplyText, FormatFillsPlaceholdersInOnePass) {
    using discovery::Format;
    struct Case {
        QString shown;
        const char* expected;
    };
    // Each argument goes in as it is, with no second scan: a "%s" or "%2" inside an argument is
    // never filled from a later one, and "%" sequences that aren't placeholders pass through
    // untouched.
    const Case cases[] = {
        {Format("Browsing for instances of %s", {QStringLiteral("_ipp._tcp")}),
         "Browsing for instances of _ipp._tcp"},
        {Format("Host port: %d", {QStringLiteral("80")}), "Host port: 80"},
        {Format("Looking up %s on %s", {QStringLiteral("printer.local."), QStringLiteral("lab1")}),
         "Looking up printer.local. on lab1"},
        {Format("Looking up %s on %s", {QStringLiteral("%1 %2 %s %d"), QStringLiteral("lab1")}),
         "Looking up %1 %2 %s %d on lab1"},
        {Format("Resolving instance of %s %s", {QStringLiteral("%s"), QStringLiteral("%d")}),
         "Resolving instance of %s %d"},
        {Format("Resolving instance of %s %s", {QStringLiteral("%2"), QStringLiteral("%1")}),
         "Resolving instance of %2 %1"},
        {Format("Error trying to browse service instance: %s", {QStringLiteral("100% %n %% %")}),
         "Error trying to browse service instance: 100% %n %% %"},
        {Format("Error looking up address info for %s", {QString::fromUtf8("Caf\xc3\xa9")}),
         "Error looking up address info for Caf\xc3\xa9"},
    };
    // The texts are compared as UTF-8, so the expected accented name is written as its UTF-8
    // bytes.
    for (const Case& c : cases) EXPECT_EQ(c.shown.toStdString(), c.expected);
}

}  // namespace
