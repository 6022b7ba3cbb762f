// SPDX-License-Identifier: MIT
#include "discovery/SweepRecord.h"

#include <algorithm>
#include <numeric>

#include "discovery/ReplyText.h"
#include "platform/RowOrder.h"
#include "platform/Win.h"

namespace discovery {

namespace {
template <typename T>
const T* At(const std::vector<T>& items, int index) {
    return index >= 0 && size_t(index) < items.size() ? &items[size_t(index)] : nullptr;
}

// Sorted as rows placed one by one with TVI_SORT are: a row goes after every sibling whose
// text sorts before or equal to its own, so equal texts keep their order of arrival.
template <typename Text>
std::vector<int> InTreeOrder(size_t count, Text text) {
    std::vector<QString> texts;
    texts.reserve(count);
    for (size_t i = 0; i < count; ++i) texts.push_back(text(i));
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&texts](int a, int b) {
        return platform::CompareRowTexts(texts[size_t(a)], texts[size_t(b)]) < 0;
    });
    return order;
}
}  // namespace

const ServiceType* SweepRecord::TypeOf(const RowRef& row) const {
    return At(types, row.type);
}

const Instance* SweepRecord::InstanceOf(const RowRef& row) const {
    const ServiceType* type = TypeOf(row);
    return type && row.kind != RowRef::Kind::Type ? At(type->instances, row.instance) : nullptr;
}

const Resolved* SweepRecord::ResolvedOf(const RowRef& row) const {
    const Instance* instance = InstanceOf(row);
    return instance && row.kind != RowRef::Kind::Instance ? At(instance->resolved, row.resolved)
                                                          : nullptr;
}

std::string_view ShownTxt(std::string_view entry) {
    return entry.substr(0, entry.find('\0'));
}

std::vector<int> TypesInTreeOrder(const SweepRecord& sweep) {
    return InTreeOrder(sweep.types.size(), [&sweep](size_t i) {
        return RowText(sweep, RowRef{RowRef::Kind::Type, int(i)});
    });
}

std::vector<int> InstancesInTreeOrder(const ServiceType& type) {
    return InTreeOrder(type.instances.size(), [&type](size_t i) {
        return Widen(CP_UTF8, type.instances[i].name.data(), int(type.instances[i].name.size()));
    });
}

SweepRecord InTreeOrder(const SweepRecord& sweep) {
    SweepRecord ordered = sweep;
    ordered.types.clear();
    for (const int t : TypesInTreeOrder(sweep)) {
        const ServiceType& type = sweep.types[size_t(t)];
        ServiceType& copy = ordered.types.emplace_back(type);
        copy.instances.clear();
        for (const int i : InstancesInTreeOrder(type))
            copy.instances.push_back(type.instances[size_t(i)]);
    }
    return ordered;
}

int Depth(RowRef::Kind kind) {
    switch (kind) {
        case RowRef::Kind::Type:
            return 0;
        case RowRef::Kind::Instance:
            return 1;
        case RowRef::Kind::Address:
            return 3;
        default:
            return 2;
    }
}

namespace {

void AddRowsOfAnswer(const Resolved& details, RowRef row, std::vector<RowRef>& out) {
    using Kind = RowRef::Kind;
    out.push_back({Kind::HostName, row.type, row.instance, row.resolved});
    for (size_t a = 0; a < details.addresses.size(); ++a)
        out.push_back({Kind::Address, row.type, row.instance, row.resolved, int(a)});
    out.push_back({Kind::Port, row.type, row.instance, row.resolved});
    out.push_back({Kind::Interface, row.type, row.instance, row.resolved});
    for (size_t t = 0; t < details.txt.size(); ++t)
        out.push_back({Kind::Txt, row.type, row.instance, row.resolved, int(t)});
}

void AddRowsOfInstance(const Instance& instance, RowRef row, std::vector<RowRef>& out) {
    out.push_back({RowRef::Kind::Instance, row.type, row.instance});
    for (size_t r = 0; r < instance.resolved.size(); ++r)
        AddRowsOfAnswer(instance.resolved[r],
                        {RowRef::Kind::HostName, row.type, row.instance, int(r)}, out);
}

}  // namespace

std::vector<RowRef> RowAndBelow(const SweepRecord& sweep, const RowRef& row) {
    using Kind = RowRef::Kind;
    std::vector<RowRef> rows;
    if (row.kind == Kind::Type) {
        const ServiceType* type = sweep.TypeOf(row);
        if (!type) return rows;
        rows.push_back(row);
        for (const int i : InstancesInTreeOrder(*type))
            AddRowsOfInstance(type->instances[size_t(i)], {Kind::Instance, row.type, i}, rows);
    } else if (row.kind == Kind::Instance) {
        if (const Instance* instance = sweep.InstanceOf(row))
            AddRowsOfInstance(*instance, row, rows);
    } else if (const Resolved* details = sweep.ResolvedOf(row)) {
        if (row.kind == Kind::HostName) {
            rows.push_back(row);
            for (size_t a = 0; a < details->addresses.size(); ++a)
                rows.push_back({Kind::Address, row.type, row.instance, row.resolved, int(a)});
        } else {
            rows.push_back(row);
        }
    }
    return rows;
}

}  // namespace discovery
