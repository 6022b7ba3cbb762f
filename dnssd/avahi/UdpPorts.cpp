// SPDX-License-Identifier: MIT
#include "dnssd/avahi/UdpPorts.h"

#include <exception>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace dnssd::avahi {
namespace {

// `text` as a whole number in `base`; nullopt unless all of it is one.
std::optional<uint64_t> Number(const std::string& text, int base) {
    // std::stoull throws on empty text, so empty text is turned away first. Text that is not a
    // number, or is out of range, also ends in nullopt through the catch.
    if (text.empty()) return std::nullopt;
    try {
        size_t used = 0;
        const unsigned long long value = std::stoull(text, &used, base);
        // A partial parse such as "14E9x" leaves `used` short of the size, and that counts as no
        // number.
        if (used != text.size()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The number after the last colon of `field`, in hex ("0200FEA9:14E9", "00000000:00000900").
std::optional<uint64_t> AfterColon(const std::string& field) {
    // The last colon is used, so both IPv4 and IPv6 fields give their port: "0200FEA9:14E9" yields
    // 0x14E9, which is 5353.
    const size_t colon = field.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    return Number(field.substr(colon + 1), 16);
}

// Calls `each` with the fields of every line of the table whose socket is bound to `port`.
void ForEachBoundTo(std::string_view table, uint16_t port,
                    const std::function<void(const std::vector<std::string>&)>& each) {
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) fields.push_back(std::move(word));
        // fields[1] is the local address and port. An unreadable port gives nullopt, which never
        // equals `port`.
        if (fields.size() < 2 || AfterColon(fields[1]) != port) continue;
        each(fields);
    }
}

std::optional<std::string> ReadTable(const char* path) {
    std::ifstream file(path);
    // A file that cannot be opened, such as a missing udp6 table, gives nullopt instead of an
    // empty table.
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

constexpr const char* kTables[] = {"/proc/net/udp", "/proc/net/udp6"};

}  // namespace

bool UdpTableHasLocalPort(std::string_view table, uint16_t port) {
    bool found = false;
    ForEachBoundTo(table, port, [&](const std::vector<std::string>&) { found = true; });
    return found;
}

// Either table may be missing; the answer is unknown only when neither can be read. True is
// returned as soon as one table lists the port.
std::optional<bool> UdpPortTaken(uint16_t port) {
    bool readAny = false;
    for (const char* path : kTables) {
        const auto table = ReadTable(path);
        if (!table) continue;
        readAny = true;
        if (UdpTableHasLocalPort(*table, port)) return true;
    }
    if (!readAny) return std::nullopt;
    return false;
}

UdpBacklog UdpTableBacklog(std::string_view table, uint16_t port) {
    UdpBacklog backlog;
    ForEachBoundTo(table, port, [&](const std::vector<std::string>& fields) {
        // sl local rem st tx_queue:rx_queue ... drops (the last column).
        if (fields.size() < 6) return;
        // fields[4] is "tx_queue:rx_queue", so the part after the colon is the receive queue:
        // "00000000:00000900" adds 0x900, which is 2304 bytes. A field that cannot be read adds 0.
        backlog.unread += AfterColon(fields[4]).value_or(0);
        backlog.dropped += Number(fields.back(), 10).value_or(0);
    });
    return backlog;
}

std::optional<UdpBacklog> UdpPortBacklog(uint16_t port) {
    // `total` stays nullopt until some table has been read, which keeps "unknown" apart from a
    // zero backlog.
    std::optional<UdpBacklog> total;
    for (const char* path : kTables) {
        const auto table = ReadTable(path);
        if (!table) continue;
        const UdpBacklog backlog = UdpTableBacklog(*table, port);
        if (!total) total.emplace();
        total->unread += backlog.unread;
        total->dropped += backlog.dropped;
    }
    return total;
}

}  // namespace dnssd::avahi
