// SPDX-License-Identifier: MIT
// TXT records from the network: the walk that turns a record into the entries the tree shows,
// and the reshaping of Avahi's entry lists into the wire form dns_sd.h callers walk.
// Input: a selector byte (bit 0: which way round the Avahi list is built; 0xFE and 0xFF put the
// record's entries at the 16-bit limit of a record), then the record.
#include <avahi-common/strlst.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "discovery/ReplyText.h"
#include "dnssd/avahi/AvahiToDnsSd.h"
#include "fuzz/FuzzSupport.h"

namespace {

using fuzz::Shown;

std::string Joined(const std::vector<std::string_view>& entries) {
    std::string out = "[";
    for (auto e : entries) out += "\"" + Shown(e) + "\" ";
    return out + "]";
}

// An exact-size heap copy, so that AddressSanitizer sees any read past the end.
std::unique_ptr<unsigned char[]> HeapCopy(const unsigned char* bytes, size_t size) {
    auto copy = std::make_unique<unsigned char[]>(size);
    if (size) std::memcpy(copy.get(), bytes, size);
    return copy;
}

// The walk's contract, checked entry by entry against the record it came from.
void CheckWalk(const unsigned char* record, size_t length,
               const std::vector<std::string_view>& entries) {
    const auto* base = reinterpret_cast<const char*>(record);
    size_t position = 0;  // the length byte of the next entry
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string_view e = entries[i];
        const auto where = [&] { return "entry " + std::to_string(i) + " \"" + Shown(e) + "\""; };
        FUZZ_CHECK(position + 1 < length, where() + " starts past the record");
        const size_t claimed = record[position];
        FUZZ_CHECK(claimed != 0, where() + " after an empty entry: the walk should have stopped");
        FUZZ_CHECK(e.data() == base + position + 1, where() + " is not where its length byte says");
        const size_t there = std::min(claimed, length - position - 1);
        FUZZ_CHECK(e.size() <= there, where() + " reaches past its length or the record");
        FUZZ_CHECK(e.find('\0') == std::string_view::npos, where() + " holds a zero byte");
        FUZZ_CHECK(e.size() == there || base[position + 1 + e.size()] == '\0',
                   where() + " is cut short of its first zero byte");
        FUZZ_CHECK(i + 1 == entries.size() || claimed <= length - position - 1,
                   where() + " runs past the record's end but is not the last");
        position += 1 + claimed;
    }
    // Nothing left that the walk should have shown.
    FUZZ_CHECK(position + 1 >= length || record[position] == 0,
               "the walk stopped early at byte " + std::to_string(position) + " of " +
                   std::to_string(length) + ": " + Joined(entries));
}

// Length bytes only: no cut at zero bytes, no stop at empty entries, nothing past the end.
std::vector<std::string_view> RawWalk(std::string_view record) {
    std::vector<std::string_view> entries;
    size_t position = 0;
    while (position < record.size()) {
        const size_t claimed = static_cast<unsigned char>(record[position++]);
        entries.push_back(record.substr(position, claimed));
        position += claimed;
    }
    return entries;
}

std::string_view CutAtZero(std::string_view e) {
    return e.substr(0, e.find('\0'));
}

void CheckWire(const std::vector<std::string_view>& entries, const std::vector<unsigned char>& wire,
               const char* what) {
    const std::string_view bytes(reinterpret_cast<const char*>(wire.data()), wire.size());
    const std::string context = std::string(what) + ": wire \"" + Shown(bytes.substr(0, 600)) +
                                "\" from " + std::to_string(entries.size()) + " entries";
    FUZZ_CHECK(!wire.empty() && wire.size() <= 65535, context);

    // Every length byte stays inside the wire.
    size_t position = 0;
    while (position < wire.size()) position += 1 + wire[position];
    FUZZ_CHECK(position == wire.size(), context + ": a length byte claims past the end");

    // The wire holds the entries in order, each at most 255 bytes, up to the first one that
    // would not fit; nothing else.
    const auto walked = RawWalk(bytes);
    if (entries.empty()) {
        FUZZ_CHECK(wire == std::vector<unsigned char>{0}, context + ": no entries, not one zero");
        return;
    }
    FUZZ_CHECK(walked.size() <= entries.size(), context);
    size_t size = 0;
    for (size_t i = 0; i < walked.size(); ++i) {
        const std::string_view expected = entries[i].substr(0, 255);
        FUZZ_CHECK(walked[i] == expected,
                   context + ": entry " + std::to_string(i) + " is \"" + Shown(walked[i]) + "\"");
        size += 1 + expected.size();
    }
    if (walked.size() < entries.size()) {
        const size_t next = std::min<size_t>(entries[walked.size()].size(), 255);
        FUZZ_CHECK(size + 1 + next > 65535, context + ": an entry that fits was dropped");
    }

    // What the engine's walk makes of it: the same entries, each cut at its first zero byte, up
    // to the first empty one.
    const auto copy = HeapCopy(wire.data(), wire.size());
    const auto shown = discovery::TxtEntries(copy.get(), wire.size());
    std::vector<std::string_view> expected;
    for (auto e : walked) {
        if (e.empty()) break;
        expected.push_back(CutAtZero(e));
    }
    FUZZ_CHECK(shown == expected, context + ": walks back to " + Joined(shown));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    const auto record = HeapCopy(data + 1, size - 1);
    const size_t length = size - 1;

    const auto entries = discovery::TxtEntries(record.get(), length);
    CheckWalk(record.get(), length, entries);
    FUZZ_CHECK(discovery::TxtEntries(nullptr, length).empty(), "a null record has entries");

    // Avahi hands over entries that may hold zero bytes and empty entries: the input's length
    // bytes, after entries that leave only 255 bytes of room when asked for.
    const std::string_view raw(reinterpret_cast<const char*>(record.get()), length);
    static const std::string kFiller(254, 'f');
    std::vector<std::string_view> listed(selector >= 0xFE ? 256 : 0, kFiller);
    for (auto e : RawWalk(raw)) listed.push_back(e);
    CheckWire(listed, dnssd::avahi::TxtWire(listed), "TxtWire");

    // avahi_string_list_add prepends: adding in record order gives a last-first list.
    const bool lastFirst = selector & 1;
    AvahiStringList* list = nullptr;
    for (size_t i = 0; i < listed.size(); ++i) {
        const auto e = lastFirst ? listed[i] : listed[listed.size() - 1 - i];
        list = avahi_string_list_add_arbitrary(list, reinterpret_cast<const uint8_t*>(e.data()),
                                               e.size());
    }
    const auto order =
        lastFirst ? dnssd::avahi::TxtListOrder::LastFirst : dnssd::avahi::TxtListOrder::RecordOrder;
    CheckWire(listed, dnssd::avahi::TxtWireFromAvahi(list, order), "TxtWireFromAvahi");
    avahi_string_list_free(list);
    return 0;
}
