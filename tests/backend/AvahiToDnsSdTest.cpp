// SPDX-License-Identifier: MIT
// How Avahi's names, TXT lists and errors become what dns_sd.h callers expect.
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dnssd/avahi/AvahiToDnsSd.h"

namespace dnssd::avahi {
namespace {

struct TypeCase {
    const char* type;
    const char* domain;
    BrowseNames expected;
};

// The first label of the type, ended by its first unescaped dot, becomes the name. The rest,
// joined with the domain and ending in a dot, becomes the type. For example "_ipp._tcp" in "local"
// gives "_ipp", "_tcp.local.", "local.". A one-label type such as "_odd" leaves only the domain as
// type, and a domain already ending in a dot gets no second one.
TEST(ServiceTypeEnumeration, ComesInTheShapeDnsSdUses) {
    // Escapes of bytes of 128 and up become the raw bytes, while \032 and \000 stay escaped, so
    // "_caf\195\169\032x" keeps its space as \032.
    const TypeCase cases[] = {
        {"_ipp._tcp", "local", {"_ipp", "_tcp.local.", "local."}},
        {"_http._tcp", "local.", {"_http", "_tcp.local.", "local."}},
        {"_sleep-proxy._udp", "local", {"_sleep-proxy", "_udp.local.", "local."}},
        {"_ipp._tcp", "example.org", {"_ipp", "_tcp.example.org.", "example.org."}},
        {"_odd", "local", {"_odd", "local.", "local."}},
        // Types no standard responder sends, in dns_sd.h's presentation: a dot inside the
        // first label does not end it, so the engine joins the type Avahi saw.
        {"_a\\.b._tcp", "local", {"_a\\.b", "_tcp.local.", "local."}},
        {"_caf\\195\\169\\032x._tcp", "local", {"_café\\032x", "_tcp.local.", "local."}},
        {"_ipp._tcp",
         "b\\195\\188cher.example",
         {"_ipp", "_tcp.bücher.example.", "bücher.example."}},
        // Bytes Avahi's own reader refuses are shown as sent.
        {"_b\\255\\000d._tcp", "local", {"_b\xff\\000d", "_tcp.local.", "local."}},
    };
    for (const TypeCase& c : cases) {
        EXPECT_EQ(ServiceTypeAsBrowseReply(c.type, c.domain), c.expected) << c.type;
    }
    // "\q" is not a valid escape, so the whole reply is refused as std::nullopt rather than passed
    // on half decoded.
    EXPECT_EQ(ServiceTypeAsBrowseReply("_a\\q._tcp", "local"), std::nullopt);
    // An empty label between two dots is no domain name.
    EXPECT_EQ(ServiceTypeAsBrowseReply("_ipp._tcp", "lo..cal"), std::nullopt);
}

// The instance name goes out exactly as Avahi gave it; only type and domain gain their trailing
// dot and have their escapes undone.
TEST(InstanceBrowse, KeepsTheNameAndDotsTypeAndDomain) {
    EXPECT_EQ(InstanceAsBrowseReply("Café Web", "_http._tcp", "local"),
              (BrowseNames{"Café Web", "_http._tcp.", "local."}));
    // Instance names are free text: dots, backslashes and "%2" in them are not touched.
    EXPECT_EQ(InstanceAsBrowseReply("v1.2 %2 \\", "_ipp._tcp", "local."),
              (BrowseNames{"v1.2 %2 \\", "_ipp._tcp.", "local."}));
    EXPECT_EQ(InstanceAsBrowseReply("Drucker", "_ipp._tcp", "b\\195\\188cher"),
              (BrowseNames{"Drucker", "_ipp._tcp.", "bücher."}));
    // Decoding works byte by byte: "\195" alone becomes the single byte 0xc3 even though it is not
    // complete UTF-8.
    EXPECT_EQ(InstanceAsBrowseReply("Drucker", "_ipp._tcp", "b\\195"),
              (BrowseNames{"Drucker", "_ipp._tcp.", "b\xc3."}));
    // A backslash with nothing after it is refused.
    EXPECT_EQ(InstanceAsBrowseReply("Drucker", "_ipp._tcp", "bad\\"), std::nullopt);
}

// Building the full name escapes the instance label: a space becomes \032, a dot "\.", a backslash
// "\\", a tab \009 and DEL \127. Percent signs are left as they are.
TEST(FullName, EscapesTheInstanceLabelLikeDnsSd) {
    const std::pair<const char*, const char*> cases[] = {
        {"Printer", "Printer._ipp._tcp.local."},
        {"Café Web", "Café\\032Web._ipp._tcp.local."},
        {"a.b\\c", "a\\.b\\\\c._ipp._tcp.local."},
        {"tab\there\x7f", "tab\\009here\\127._ipp._tcp.local."},
        {"%1 %n", "%1\\032%n._ipp._tcp.local."},
    };
    for (const auto& [name, full] : cases) EXPECT_EQ(FullName(name, "_ipp._tcp", "local"), full);
    // Type and domain come from Avahi's presentation.
    EXPECT_EQ(FullName("Drucker", "_ipp._tcp", "b\\195\\188cher.example"),
              "Drucker._ipp._tcp.bücher.example.");
    // Decoding the domain turns \255 into its raw byte but leaves \000 escaped, the same split as
    // in the type.
    EXPECT_EQ(FullName("Drucker", "_b\\255._tcp", "a\\000b"), "Drucker._b\xff._tcp.a\\000b.");
    // A decimal escape above 255 names no byte, so no full name is built.
    EXPECT_EQ(FullName("Drucker", "_ipp._tcp", "a\\300"), std::nullopt);
}

std::vector<unsigned char> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Each entry is written as a length byte followed by its bytes, in the order given. An empty entry
// still takes its zero length byte, as {"", "x"} shows.
TEST(TxtWire, LengthPrefixedEntriesInOrder) {
    EXPECT_EQ(TxtWire({"a=1", "bb"}), Bytes("\x03"
                                            "a=1"
                                            "\x02"
                                            "bb"));
    // dns_sd.h hands an empty record over as one zero byte, never as length 0.
    EXPECT_EQ(TxtWire({}), Bytes(std::string(1, '\0')));
    EXPECT_EQ(TxtWire({""}), Bytes(std::string(1, '\0')));
    EXPECT_EQ(TxtWire({"", "x"}), Bytes(std::string("\0\x01x", 3)));
    const std::string zero("k=\0v", 4);
    // An embedded NUL is data: "k=\0v" counts 4 bytes, so the length is not taken from a C string.
    EXPECT_EQ(TxtWire({zero}), Bytes(std::string("\x04k=\0v", 5)));
}

// A 300-byte entry is cut to the 255 bytes one length byte can describe, giving 1 + 255 = 256
// bytes.
TEST(TxtWire, StaysWithinWhatTheCallbackCanCarry) {
    const std::string longEntry(300, 'x');
    const auto wire = TxtWire({longEntry});
    ASSERT_EQ(wire.size(), 256u);
    EXPECT_EQ(wire[0], 255);

    // txtLen is 16 bits: entries past that are dropped whole.
    const std::string entry(254, 'y');
    // Each 254-byte entry takes 255 wire bytes, so 300 of them would make 76500. Whole entries fit
    // exactly 257 times, since 257 × 255 = 65535. The three checks below together force that size.
    const std::vector<std::string_view> many(300, entry);
    const auto big = TxtWire(many);
    EXPECT_LE(big.size(), 65535u);
    EXPECT_EQ(big.size() % 255, 0u);
    EXPECT_GT(big.size(), 65535u - 255);
}

// With "note=zeta" added last, it is the head of the list. LastFirst walks the list backwards to
// restore the order of adding; RecordOrder reads it from the head.
TEST(TxtWire, AvahiListsComeOutInRecordOrder) {
    // avahi_string_list_add prepends, though strlst.h says "Append": it returns the new head,
    // the last entry added.
    AvahiStringList* list = nullptr;
    for (const char* entry : {"txtvers=1", "rp=printers/lab", "note=zeta"}) {
        list = avahi_string_list_add(list, entry);
    }
    EXPECT_EQ(TxtWireFromAvahi(list, TxtListOrder::LastFirst), Bytes("\x09txtvers=1"
                                                                     "\x0frp=printers/lab"
                                                                     "\x09note=zeta"));
    EXPECT_EQ(TxtWireFromAvahi(list, TxtListOrder::RecordOrder), Bytes("\x09note=zeta"
                                                                       "\x0frp=printers/lab"
                                                                       "\x09txtvers=1"));
    // The list was allocated by avahi_string_list_add, so the test frees it after both
    // conversions.
    avahi_string_list_free(list);
    for (auto order : {TxtListOrder::RecordOrder, TxtListOrder::LastFirst}) {
        // A null list, meaning no TXT at all, gives the same single zero byte in either order.
        EXPECT_EQ(TxtWireFromAvahi(nullptr, order), Bytes(std::string(1, '\0')));
    }
}

TEST(AvahiErrors, MapToDnsSdCodes) {
    const std::pair<int, DNSServiceErrorType> cases[] = {
        {AVAHI_OK, kDNSServiceErr_NoError},
        {AVAHI_ERR_TIMEOUT, kDNSServiceErr_Timeout},
        {AVAHI_ERR_DISCONNECTED, kDNSServiceErr_ServiceNotRunning},
        {AVAHI_ERR_NO_DAEMON, kDNSServiceErr_ServiceNotRunning},
        {AVAHI_ERR_TOO_MANY_OBJECTS, kDNSServiceErr_NoMemory},
        {AVAHI_ERR_INVALID_SERVICE_TYPE, kDNSServiceErr_BadParam},
        {AVAHI_ERR_INVALID_DOMAIN_NAME, kDNSServiceErr_BadParam},
        {AVAHI_ERR_NOT_FOUND, kDNSServiceErr_NoSuchName},
        {AVAHI_ERR_NOT_SUPPORTED, kDNSServiceErr_Unsupported},
        {AVAHI_ERR_DBUS_ERROR, kDNSServiceErr_Unknown},
    };
    // The Avahi code is streamed so a failing row is named by its number.
    for (const auto& [avahi, dnssd] : cases) EXPECT_EQ(ErrorFromAvahi(avahi), dnssd) << avahi;
}

}  // namespace
}  // namespace dnssd::avahi
