// SPDX-License-Identifier: MIT
// How Avahi's names, TXT lists and errors become what dns_sd.h callers expect.
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dnssd/avahi/Shapes.h"

namespace dnssd::avahi {
namespace {

// One enumeration row: a type and domain as Avahi presents them, and the three names expected
// back.
struct TypeCase {
    const char* type;
    const char* domain;
    BrowseNames expected;
};

// In an enumeration reply the type's first label is the name, its remaining labels joined to the
// domain make the second name, and the domain alone is the third, each ending in a dot:
// "_ipp._tcp" in "local" gives "_ipp", "_tcp.local." and "local.". A one-label type such as "_odd"
// leaves only the domain for the second name.
TEST(ServiceTypeEnumeration, ComesInTheShapeDnsSdUses) {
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
    };
    for (const TypeCase& c : cases) {
        EXPECT_EQ(ServiceTypeAsBrowseReply(c.type, c.domain), c.expected) << c.type;
    }
    // An escape the presentation does not allow, or an empty label in the domain, produces no
    // reply at all rather than a partly converted one.
    EXPECT_EQ(ServiceTypeAsBrowseReply("_a\\q._tcp", "local"), std::nullopt);
    EXPECT_EQ(ServiceTypeAsBrowseReply("_ipp._tcp", "lo..cal"), std::nullopt);
}

// Type and domain come back with one trailing dot, whether or not the domain already had it:
// "local" and "local." both give "local.".
TEST(InstanceBrowse, KeepsTheNameAndDotsTypeAndDomain) {
    EXPECT_EQ(InstanceAsBrowseReply("Café Web", "_http._tcp", "local"),
              (BrowseNames{"Café Web", "_http._tcp.", "local."}));
    // Instance names are free text: dots, backslashes and "%2" in them are not touched.
    EXPECT_EQ(InstanceAsBrowseReply("v1.2 %2 \\", "_ipp._tcp", "local."),
              (BrowseNames{"v1.2 %2 \\", "_ipp._tcp.", "local."}));
    // Decimal escapes in the domain are turned back into the bytes they spell, as the expected
    // "bücher." shows.
    EXPECT_EQ(InstanceAsBrowseReply("Drucker", "_ipp._tcp", "b\\195\\188cher"),
              (BrowseNames{"Drucker", "_ipp._tcp.", "bücher."}));
    // A trailing backslash starts an escape that never finishes, so the whole reply is refused.
    EXPECT_EQ(InstanceAsBrowseReply("Drucker", "_ipp._tcp", "bad\\"), std::nullopt);
}

// Only the instance label is escaped here. A space becomes \032, a dot \., a backslash \\, and a
// control character or DEL a three-digit decimal escape, while '%' and non-ASCII bytes stay as
// they are.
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
    // Three digits past 255 cannot name a byte, so a domain holding "\300" yields no full name.
    EXPECT_EQ(FullName("Drucker", "_ipp._tcp", "a\\300"), std::nullopt);
}

std::vector<unsigned char> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Each entry is written as one length byte and then its bytes, in the order given: {"a=1", "bb"}
// gives 3, 'a', '=', '1', 2, 'b', 'b'. The literal is split after each length byte because "\x03a"
// would otherwise be read as a single hex escape.
TEST(TxtWire, LengthPrefixedEntriesInOrder) {
    EXPECT_EQ(TxtWire({"a=1", "bb"}), Bytes("\x03"
                                            "a=1"
                                            "\x02"
                                            "bb"));
    // dns_sd.h hands an empty record over as one zero byte, never as length 0.
    EXPECT_EQ(TxtWire({}), Bytes(std::string(1, '\0')));
    EXPECT_EQ(TxtWire({""}), Bytes(std::string(1, '\0')));
    // Among other entries an empty one keeps its own zero length byte: {"", "x"} gives 0, 1, 'x'.
    EXPECT_EQ(TxtWire({"", "x"}), Bytes(std::string("\0\x01x", 3)));
    // A zero inside an entry is data, not an end: "k=\0v" is four bytes, and its length byte says
    // 4.
    const std::string zero("k=\0v", 4);
    EXPECT_EQ(TxtWire({zero}), Bytes(std::string("\x04k=\0v", 5)));
}

TEST(TxtWire, StaysWithinWhatTheCallbackCanCarry) {
    // One length byte counts at most 255, so a 300-byte entry is cut to 255 bytes and the record
    // is 256 bytes long.
    const std::string longEntry(300, 'x');
    const auto wire = TxtWire({longEntry});
    ASSERT_EQ(wire.size(), 256u);
    EXPECT_EQ(wire[0], 255);

    // txtLen is 16 bits: entries past that are dropped whole.
    const std::string entry(254, 'y');
    // Each 254-byte entry takes 255 bytes with its length byte, so 300 of them would need 76500.
    // Since 65535 is exactly 257 × 255, the three checks below together demand 257 whole entries
    // and exactly 65535 bytes.
    const std::vector<std::string_view> many(300, entry);
    const auto big = TxtWire(many);
    EXPECT_LE(big.size(), 65535u);
    EXPECT_EQ(big.size() % 255, 0u);
    EXPECT_GT(big.size(), 65535u - 255);
}

TEST(TxtWire, AvahiListsComeOutInRecordOrder) {
    // avahi_string_list_add prepends, though strlst.h says "Append": it returns the new head,
    // the last entry added.
    AvahiStringList* list = nullptr;
    for (const char* entry : {"txtvers=1", "rp=printers/lab", "note=zeta"}) {
        list = avahi_string_list_add(list, entry);
    }
    // LastFirst reads the list as holding the last-added entry first and reverses it, giving the
    // order of the adds; RecordOrder writes the entries in the order the list holds them. The
    // length bytes are 9 for "txtvers=1" and 15 for "rp=printers/lab".
    EXPECT_EQ(TxtWireFromAvahi(list, TxtListOrder::LastFirst), Bytes("\x09txtvers=1"
                                                                     "\x0frp=printers/lab"
                                                                     "\x09note=zeta"));
    EXPECT_EQ(TxtWireFromAvahi(list, TxtListOrder::RecordOrder), Bytes("\x09note=zeta"
                                                                       "\x0frp=printers/lab"
                                                                       "\x09txtvers=1"));
    avahi_string_list_free(list);
    // A null list, read in either order, gives the same single zero byte as an empty TxtWire.
    for (auto order : {TxtListOrder::RecordOrder, TxtListOrder::LastFirst}) {
        EXPECT_EQ(TxtWireFromAvahi(nullptr, order), Bytes(std::string(1, '\0')));
    }
}

// Both a lost connection and a missing daemon become ServiceNotRunning, both kinds of invalid name
// become BadParam, and a D-Bus error becomes Unknown.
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
    for (const auto& [avahi, dnssd] : cases) EXPECT_EQ(ErrorFromAvahi(avahi), dnssd) << avahi;
}

struct SightingStep {
    bool add;
    uint32_t interfaceIndex;
    const char* name;
    int protocol;
    bool reported;
};

// A sighting is keyed by interface and names, and the protocol is only the transport it came over.
// Add reports only the first protocol for a key and Remove only the last one left, so repeated or
// unknown calls report nothing.
TEST(Sightings, OneAnswerPerInterfaceWhateverTheTransport) {
    const SightingStep steps[] = {
        {true, 2, "Printer", AVAHI_PROTO_INET, true},
        {true, 2, "Printer", AVAHI_PROTO_INET6, false},   // same instance over IPv6
        {true, 2, "Printer", AVAHI_PROTO_INET, false},    // repeated sighting
        {true, 3, "Printer", AVAHI_PROTO_INET, true},     // another interface is another answer
        {true, 2, "printer 2", AVAHI_PROTO_INET6, true},  // another name
        {false, 2, "Printer", AVAHI_PROTO_INET, false},   // IPv6 still sees it
        {false, 2, "Printer", AVAHI_PROTO_INET, false},   // already gone over IPv4
        {false, 2, "Printer", AVAHI_PROTO_INET6, true},   // the last sighting went
        {false, 2, "Printer", AVAHI_PROTO_INET6, false},  // nothing left to remove
        {false, 9, "Never", AVAHI_PROTO_INET, false},
        {true, 2, "Printer", AVAHI_PROTO_INET6, true},  // back again
    };
    Sightings sightings;
    int n = 0;
    for (const SightingStep& s : steps) {
        const Sightings::Key key{s.interfaceIndex, s.name, "_ipp._tcp.", "local."};
        const bool reported =
            s.add ? sightings.Add(key, s.protocol) : sightings.Remove(key, s.protocol);
        EXPECT_EQ(reported, s.reported) << "step " << n;
        ++n;
    }
}

// One NSEC rdata as bytes, the types expected from it, and whether those types count as denying
// IPv4.
struct NsecCase {
    const char* what;
    std::vector<unsigned char> rdata;
    std::vector<uint16_t> types;
    bool deniesIPv4;
};

// NsecTypes skips the record's next-domain name, whether spelt out or compressed, and reads the
// type bitmaps after it; any malformation yields an empty list rather than partial types. Across
// these rows, a list holding both 1 (A) and 28 (AAAA), or neither, does not deny IPv4, while a
// list holding just one of the two does.
TEST(Nsec, TypesAndWhetherTheyDenyIPv4) {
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
        {"two windows",
         {0x00, 0x00, 0x04, 0x40, 0x00, 0x00, 0x08, 0x01, 0x01, 0x80},
         {1, 28, 256},
         false},
        // python-zeroconf before 2026: two-byte fields, the missing types.
        {"older layout, A missing", {0xc0, 0x0c, 0x00, 0x00, 0x00, 0x01, 0x40}, {1}, true},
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
        EXPECT_EQ(NsecDeniesIPv4(types), c.deniesIPv4) << c.what;
    }
    // A null buffer with a nonzero length is treated as nothing to read.
    EXPECT_TRUE(NsecTypes(nullptr, 4).empty());
}

}  // namespace
}  // namespace dnssd::avahi
