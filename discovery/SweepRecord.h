// SPDX-License-Identifier: MIT
// What one sweep found, kept as data while the engine adds its rows: every row of the tree stands
// for a part of this record, named by a RowRef. Row texts are for people; whatever reads a sweep
// again (Open, copying, comparing two sweeps, writing one out) reads this. Names and TXT entries
// are kept as the network sent them, byte for byte.
#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace discovery {

// The address families a sweep asked its lookups for.
enum class Family : uint8_t { IPv4, IPv6 };
struct Families {
    bool ipv4 = true;
    bool ipv6 = false;
    bool Has(Family family) const { return family == Family::IPv4 ? ipv4 : ipv6; }
    friend bool operator==(const Families&, const Families&) = default;
};

// An address as a lookup delivered it, in network byte order: IPv4 in the first four bytes, or
// IPv6 with the interface a scoped (link-local) one belongs to.
struct IpAddress {
    Family family = Family::IPv4;
    std::array<uint8_t, 16> bytes = {};
    // IPv6: the index of the interface a scoped address is on (0 for a global one), and that
    // interface's name as the OS gave it when the address came (none for an index it did not
    // know).
    uint32_t scope = 0;
    std::optional<std::string> scopeName = {};

    IpAddress() = default;
    IpAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) : bytes{a, b, c, d} {}
    static IpAddress V6(const std::array<uint8_t, 16>& bytes, uint32_t scope = 0,
                        std::optional<std::string> scopeName = {});
    // fe80::/10: an address of one link, which means nothing without its interface.
    bool LinkLocal() const;
    // The same address, wherever it was seen.
    bool SameAs(const IpAddress& other) const {
        return family == other.family && bytes == other.bytes;
    }

    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};
// The address as text: dotted decimal, or IPv6 in its standard form (RFC 5952) with a scoped
// one's interface after a "%" (by name, else by index): "fe80::1%eth0".
std::string AddressText(const IpAddress& address);

// What the address lookup of one resolve answer is doing.
enum class LookupState {
    NotOpened,  // the interface is not known here, so no lookup was asked for
    Failed,     // the lookup could not be opened (an alert said so)
    Open,       // asked; its first batch has not ended yet
    Ended,      // its first batch ended; the addresses are all it gave
};

// One successful resolve answer: what the host-name, port, interface and TXT rows show.
struct Resolved {
    std::string host;   // the host target as sent, "printer-1.local."
    uint16_t port = 0;  // host byte order
    uint32_t interfaceIndex = 0;
    // The interface's description as the OS gave it; none when the OS has no such interface
    // (the row then reads "Unknown").
    std::optional<std::string> interfaceName;
    // The TXT entries in record order, each with every byte it holds; a row shows an entry up to
    // its first zero byte. An entry cut short by the record's end holds what was there.
    std::vector<std::string> txt = {};
    LookupState lookup = LookupState::NotOpened;
    // In the order the lookup answered; an address reported twice is here twice, as it is shown.
    // The tree shows the IPv4 ones first (AddressesInTreeOrder).
    std::vector<IpAddress> addresses = {};

    friend bool operator==(const Resolved&, const Resolved&) = default;
};

// What the resolve of an instance is doing.
enum class ResolveState {
    Failed,  // could not be opened (an alert said so)
    Open,    // asked; its first batch has not ended yet
    Ended,   // its first batch ended
};

// One instance as its browse reported it; the service a user thinks of.
struct Instance {
    std::string name;    // as sent, "Lab Printer"
    std::string type;    // the reply's type as sent, "_ipp._tcp."
    std::string domain;  // as sent, "local."
    uint32_t interfaceIndex = 0;
    // The description of that interface, asked when the instance arrived; none when the OS has
    // no such interface.
    std::optional<std::string> interfaceName;
    ResolveState resolve = ResolveState::Open;
    // Usually one; a resolve whose batch held several answers shows each, one after the other.
    std::vector<Resolved> resolved = {};

    // When it was first reported, last changed and (once it said goodbye or its records expired
    // while being watched) when it went; UTC. The service of a gone instance is no longer on the
    // network: a saved sweep leaves it out, and comparisons take it for absent. Times are the
    // watch's, not part of what a saved sweep holds, and not compared.
    struct Seen {
        std::optional<QDateTime> first;
        std::optional<QDateTime> changed;
        std::optional<QDateTime> gone;
    };
    Seen seen = {};
    bool Gone() const { return seen.gone.has_value(); }

    friend bool operator==(const Instance& a, const Instance& b) {
        return a.name == b.name && a.type == b.type && a.domain == b.domain &&
               a.interfaceIndex == b.interfaceIndex && a.interfaceName == b.interfaceName &&
               a.resolve == b.resolve && a.resolved == b.resolved && a.Gone() == b.Gone();
    }
};

// A service type as the enumeration reported it, and what its instance browse found.
struct ServiceType {
    std::string name;  // the type name as derived, bytes as delivered: "_ipp._tcp"
    // The user asked for it by name; the network may list it too.
    bool asked = false;
    bool browseFailed = false;
    bool browseEnded = false;
    std::vector<Instance> instances = {};  // in the order they arrived; the tree sorts them

    friend bool operator==(const ServiceType&, const ServiceType&) = default;
};

// Which part of the record a row stands for. Indexes count in arrival order and never change
// while the sweep lasts.
struct RowRef {
    enum class Kind : uint8_t { Type, Instance, HostName, Port, Interface, Txt, Address };
    Kind kind = Kind::Type;
    int type = -1;
    int instance = -1;  // all but Type
    int resolved = -1;  // HostName, Port, Interface, Txt, Address
    int entry = -1;     // Txt: the entry; Address: the address

    friend bool operator==(const RowRef&, const RowRef&) = default;
};

struct SweepRecord {
    // Which DNS-SD service answered ("avahi-daemon", "built-in mDNS", ...), or empty when none.
    std::string service;
    QDateTime started;              // UTC; when discovery was asked to start
    std::optional<QDateTime> done;  // UTC; when "Done browsing" was shown
    bool startFailed = false;
    // The families the lookups asked for.
    Families families = {};
    std::vector<ServiceType> types;  // in the order they arrived; the tree sorts them
    std::vector<QString> alerts;     // every alert text, in the order shown

    // The parts a row stands for; null when the reference names nothing in this record.
    const ServiceType* TypeOf(const RowRef& row) const;
    const Instance* InstanceOf(const RowRef& row) const;
    const Resolved* ResolvedOf(const RowRef& row) const;

    friend bool operator==(const SweepRecord&, const SweepRecord&) = default;
};

// The text a TXT entry's row shows: its bytes up to the first zero byte.
std::string_view ShownTxt(std::string_view entry);

// The tree's shape, written once: the row a row lies under (none for a type's row), and the rows
// under a row in the order the tree shows them: a type's instances sorted, an instance's answers
// one after the other, each its host name, port, interface and TXT entries, a host name's
// addresses in the order they came.
std::optional<RowRef> ParentOf(const RowRef& row);
std::vector<RowRef> ChildrenOf(const SweepRecord& sweep, const RowRef& row);
// The rows one resolve answer adds under its instance, in order (its addresses come later).
std::vector<RowRef> AnswerRows(const SweepRecord& sweep, const RowRef& answer);
// How deep a row stands: a type's at 0, an instance's at 1, its details at 2, addresses at 3.
int Depth(const RowRef& row);
// `row` and every row under it, in the order the tree shows them.
std::vector<RowRef> RowAndBelow(const SweepRecord& sweep, const RowRef& row);

// Indexes of an answer's addresses in the order the tree shows them: the IPv4 ones first, each
// family in the order the lookup answered.
std::vector<int> AddressesInTreeOrder(const Resolved& answer);
// Indexes of `types` (or of one type's instances) in the order the tree shows them.
std::vector<int> TypesInTreeOrder(const SweepRecord& sweep);
std::vector<int> InstancesInTreeOrder(const ServiceType& type);
// The record with its types, each type's instances and each answer's addresses in the tree's
// order: as a sweep written out lists them.
SweepRecord InTreeOrder(const SweepRecord& sweep);

}  // namespace discovery
