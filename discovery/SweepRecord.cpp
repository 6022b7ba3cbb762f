// SPDX-License-Identifier: MIT
#include "discovery/SweepRecord.h"

#include <arpa/inet.h>

#include "discovery/ReplyText.h"
#include "platform/RowOrder.h"
#include "platform/Win.h"

namespace discovery {

namespace {
// Returns the element at `index`, or null when the index is negative or past the end. A RowRef
// whose field is still -1 therefore names nothing.
template <typename T>
const T* At(const std::vector<T>& items, int index) {
    return index >= 0 && size_t(index) < items.size() ? &items[size_t(index)] : nullptr;
}
}  // namespace

const ServiceType* SweepRecord::TypeOf(const RowRef& row) const {
    // Only `row.type` is checked, so a row of any kind yields the type it lies under.
    return At(types, row.type);
}

const Instance* SweepRecord::InstanceOf(const RowRef& row) const {
    const ServiceType* type = TypeOf(row);
    // A Type row yields null here even if its instance field happens to be set, so only instance,
    // detail and address rows reach an instance.
    return type && row.kind != RowRef::Kind::Type ? At(type->instances, row.instance) : nullptr;
}

const Resolved* SweepRecord::ResolvedOf(const RowRef& row) const {
    const Instance* instance = InstanceOf(row);
    // Type rows are already rejected by InstanceOf, so only detail and address rows (HostName
    // through Address) reach an answer.
    return instance && row.kind != RowRef::Kind::Instance ? At(instance->resolved, row.resolved)
                                                          : nullptr;
}

IpAddress IpAddress::V6(const std::array<uint8_t, 16>& bytes, uint32_t scope,
                        std::optional<std::string> scopeName) {
    IpAddress address;
    address.family = Family::IPv6;
    address.bytes = bytes;
    address.scope = scope;
    address.scopeName = std::move(scopeName);
    return address;
}

bool IpAddress::LinkLocal() const {
    // fe80::/10 means first byte 0xfe and the top two bits of the second byte equal to 10. For
    // example, fe80 gives 0x80 & 0xc0 = 0x80 (link-local), febf gives 0x80 (link-local), and fec0
    // gives 0xc0 (not link-local).
    return family == Family::IPv6 && bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

std::string AddressText(const IpAddress& address) {
    // INET6_ADDRSTRLEN holds either family's text, and the zero fill keeps it terminated.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.family == Family::IPv4) {
        inet_ntop(AF_INET, address.bytes.data(), text, sizeof text);
        // An IPv4 address never gets a scope suffix, whatever `scope` holds.
        return text;
    }
    // glibc writes the standard form: lower case, the longest run of zero fields as "::" (the
    // first of equal ones, never a single field), an IPv4-mapped address in dotted decimal.
    inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text);
    std::string shown = text;
    // Scope 0 is a global address and gets no suffix. Scope 3 with no known name gives
    // "fe80::1%3".
    if (address.scope)
        shown += '%' + (address.scopeName ? *address.scopeName : std::to_string(address.scope));
    return shown;
}

std::string_view ShownTxt(std::string_view entry) {
    // With no zero byte, find gives npos and the whole entry is shown. "a=b\0c" shows as "a=b".
    return entry.substr(0, entry.find('\0'));
}

std::optional<RowRef> ParentOf(const RowRef& row) {
    using Kind = RowRef::Kind;
    // The parent keeps the indexes above its own kind and drops the rest, so an Instance row's
    // parent has instance -1.
    switch (row.kind) {
        case Kind::Type:
            return std::nullopt;
        case Kind::Instance:
            return RowRef{Kind::Type, row.type};
        // Address rows are the only ones under a host-name row.
        case Kind::Address:
            return RowRef{Kind::HostName, row.type, row.instance, row.resolved};
        // HostName, Port, Interface and Txt rows all lie directly under their instance.
        default:
            return RowRef{Kind::Instance, row.type, row.instance};
    }
}

std::vector<RowRef> AnswerRows(const SweepRecord& sweep, const RowRef& answer) {
    using Kind = RowRef::Kind;
    std::vector<RowRef> rows;
    const Resolved* details = sweep.ResolvedOf(answer);
    // A row that names no existing answer gets no rows at all.
    if (!details) return rows;
    // Copies type, instance and resolved from `answer` whatever its kind, so any detail row of the
    // answer may be passed. Entry stays -1 except for TXT rows.
    const auto detail = [&](Kind kind, int entry = -1) {
        return RowRef{kind, answer.type, answer.instance, answer.resolved, entry};
    };
    rows = {detail(Kind::HostName), detail(Kind::Port), detail(Kind::Interface)};
    // TXT rows are numbered from 0 in record order. An answer with two entries gives five rows.
    for (size_t t = 0; t < details->txt.size(); ++t) rows.push_back(detail(Kind::Txt, int(t)));
    return rows;
}

std::vector<RowRef> ChildrenOf(const SweepRecord& sweep, const RowRef& row) {
    using Kind = RowRef::Kind;
    std::vector<RowRef> rows;
    if (row.kind == Kind::Type) {
        if (const ServiceType* type = sweep.TypeOf(row)) {
            for (const int i : InstancesInTreeOrder(*type))
                rows.push_back({Kind::Instance, row.type, i});
        }
    } else if (row.kind == Kind::Instance) {
        if (const Instance* instance = sweep.InstanceOf(row)) {
            for (size_t r = 0; r < instance->resolved.size(); ++r) {
                const auto answer =
                    AnswerRows(sweep, {Kind::HostName, row.type, row.instance, int(r)});
                rows.insert(rows.end(), answer.begin(), answer.end());
            }
        }
    } else if (row.kind == Kind::HostName) {
        if (const Resolved* details = sweep.ResolvedOf(row)) {
            for (const int a : AddressesInTreeOrder(*details))
                rows.push_back({Kind::Address, row.type, row.instance, row.resolved, a});
        }
    }
    // Port, Interface, Txt and Address rows, and rows naming nothing, get an empty list.
    return rows;
}

int Depth(const RowRef& row) {
    int depth = 0;
    // Counts parent steps. Address → HostName → Instance → Type gives 3.
    for (std::optional<RowRef> up = ParentOf(row); up; up = ParentOf(*up)) ++depth;
    return depth;
}

namespace {
void AddRowAndBelow(const SweepRecord& sweep, const RowRef& row, std::vector<RowRef>& out) {
    out.push_back(row);
    // Recursion is at most three levels deep, since only Type, Instance and HostName rows have
    // children.
    for (const RowRef& child : ChildrenOf(sweep, row)) AddRowAndBelow(sweep, child, out);
}
}  // namespace

std::vector<RowRef> RowAndBelow(const SweepRecord& sweep, const RowRef& row) {
    std::vector<RowRef> rows;
    // Every kind below Instance is checked through ResolvedOf, so such a row must name an existing
    // answer.
    const bool exists = row.kind == RowRef::Kind::Type       ? sweep.TypeOf(row) != nullptr
                        : row.kind == RowRef::Kind::Instance ? sweep.InstanceOf(row) != nullptr
                                                             : sweep.ResolvedOf(row) != nullptr;
    if (exists) AddRowAndBelow(sweep, row, rows);
    return rows;
}

std::vector<int> AddressesInTreeOrder(const Resolved& answer) {
    std::vector<int> order;
    order.reserve(answer.addresses.size());
    // Two stable passes. Families [v6, v4, v6, v4] at indexes 0–3 give [1, 3, 0, 2].
    for (const Family family : {Family::IPv4, Family::IPv6}) {
        for (size_t a = 0; a < answer.addresses.size(); ++a)
            if (answer.addresses[a].family == family) order.push_back(int(a));
    }
    return order;
}

std::vector<int> TypesInTreeOrder(const SweepRecord& sweep) {
    std::vector<QString> texts;
    texts.reserve(sweep.types.size());
    for (size_t i = 0; i < sweep.types.size(); ++i)
        texts.push_back(RowText(sweep, RowRef{RowRef::Kind::Type, int(i)}));
    return platform::SortedOrder(texts);
}

std::vector<int> InstancesInTreeOrder(const ServiceType& type) {
    std::vector<QString> texts;
    texts.reserve(type.instances.size());
    for (const Instance& instance : type.instances)
        texts.push_back(Widen(CP_UTF8, instance.name.data(), int(instance.name.size())));
    return platform::SortedOrder(texts);
}

SweepRecord InTreeOrder(const SweepRecord& sweep) {
    // Copying the whole record first keeps service, times, families and alerts. Only the lists are
    // rebuilt.
    SweepRecord ordered = sweep;
    ordered.types.clear();
    for (const int t : TypesInTreeOrder(sweep)) {
        const ServiceType& type = sweep.types[size_t(t)];
        ServiceType& copy = ordered.types.emplace_back(type);
        copy.instances.clear();
        for (const int i : InstancesInTreeOrder(type)) {
            Instance& instance = copy.instances.emplace_back(type.instances[size_t(i)]);
            // Answers keep their arrival order; only their addresses are reordered. RowRef indexes
            // into `sweep` do not fit the result.
            for (Resolved& answer : instance.resolved) {
                std::vector<IpAddress> addresses;
                for (const int a : AddressesInTreeOrder(answer))
                    addresses.push_back(answer.addresses[size_t(a)]);
                answer.addresses = std::move(addresses);
            }
        }
    }
    return ordered;
}

}  // namespace discovery
