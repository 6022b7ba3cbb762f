// SPDX-License-Identifier: MIT
#include "discovery/ReplyText.h"

#include <algorithm>
#include <cstring>

#include "platform/Win.h"
#include "platform/Winsock.h"

namespace discovery {

namespace {
void CutAtLastDot(std::string& text) {
    if (const auto dot = text.rfind('.'); dot != std::string::npos) text.erase(dot);
}
}  // namespace

// Each cut drops the last dot and all after it, so a null or empty type stays empty and a null
// service name gives an empty name; with both null the result is the lone ".".
std::string DeriveTypeName(const char* serviceName, const char* type) {
    std::string cut = type ? type : "";
    CutAtLastDot(cut);
    CutAtLastDot(cut);
    return std::string(serviceName ? serviceName : "") + "." + cut;
}

std::vector<std::string_view> TxtRecordEntries(const unsigned char* record, size_t length) {
    std::vector<std::string_view> entries;
    if (!record) return entries;
    size_t position = 0;
    // The loop ends once position reaches length, including when a previous entry's claimed length
    // carried it past the end.
    while (position < length) {
        // Each entry starts with one length byte, so an entry holds at most 255 bytes.
        const size_t entryLength = record[position++];
        if (entryLength == 0) break;
        // The entry is cut to the bytes that remain: with length 5 and a first byte of 9, four
        // bytes remain and become the entry.
        const size_t available = std::min(entryLength, length - position);
        // A length byte with nothing of its entry inside the record has nothing to show.
        if (available == 0) break;
        entries.emplace_back(reinterpret_cast<const char*>(record + position), available);
        // This advances by the claimed length, not the bytes taken, so a cut entry leaves position
        // at or past length and ends the walk.
        position += entryLength;
    }
    return entries;
}

std::vector<std::string_view> TxtEntries(const unsigned char* record, size_t length) {
    std::vector<std::string_view> entries = TxtRecordEntries(record, length);
    // Each view still points into `record`, only shortened, so the caller's buffer must outlive
    // the returned entries.
    for (std::string_view& entry : entries) entry = ShownTxt(entry);
    return entries;
}

QString Format(const char* pattern, std::initializer_list<QString> args) {
    QString result;
    auto next = args.begin();
    for (const char* p = pattern; *p; ++p) {
        // A marker left after the arguments run out is copied as written, and so is a '%' at the
        // very end, since p[1] is then the terminating zero.
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && next != args.end()) {
            // The argument goes in whole and the scan goes on after the marker, so a '%s' inside
            // an argument is never replaced.
            result += *next++;
            ++p;
        } else {
            // Pattern bytes are taken as Latin-1, one character each.
            result += QLatin1Char(*p);
        }
    }
    return result;
}

QString RowText(const SweepRecord& sweep, const RowRef& row) {
    using Kind = RowRef::Kind;
    const auto widen = [](UINT codePage, std::string_view bytes) {
        return Widen(codePage, bytes.data(), int(bytes.size()));
    };
    if (row.kind == Kind::Type) {
        const ServiceType* type = sweep.TypeOf(row);
        // Type names and interface descriptions are widened from the thread's ANSI code page;
        // instance, host and TXT text is widened from UTF-8.
        return type ? widen(CP_THREAD_ACP, type->name) : QString();
    }
    if (row.kind == Kind::Instance) {
        const Instance* instance = sweep.InstanceOf(row);
        return instance ? widen(CP_UTF8, instance->name) : QString();
    }
    const Resolved* details = sweep.ResolvedOf(row);
    if (!details) return {};
    switch (row.kind) {
        case Kind::HostName:
            return QStringLiteral("Host name: ") + widen(CP_UTF8, details->host);
        case Kind::Port:
            return Format("Host port: %d", {QString::number(details->port)});
        case Kind::Interface:
            return Format("Network interface: %s",
                          {details->interfaceName ? widen(CP_THREAD_ACP, *details->interfaceName)
                                                  : QStringLiteral("Unknown")});
        case Kind::Txt:
            // An entry index outside the answer's TXT list gives an empty row rather than reading
            // past it.
            if (row.entry < 0 || size_t(row.entry) >= details->txt.size()) return {};
            return widen(CP_UTF8, ShownTxt(details->txt[size_t(row.entry)]));
        case Kind::Address: {
            if (row.entry < 0 || size_t(row.entry) >= details->addresses.size()) return {};
            const IpAddress& address = details->addresses[size_t(row.entry)];
            if (address.family == Family::IPv4) {
                in_addr ipv4;
                // Only the first four of the address's bytes are copied, the size of an in_addr.
                std::memcpy(&ipv4, address.bytes.data(), sizeof ipv4);
                return widen(CP_THREAD_ACP, winsock::inet_ntoa(ipv4));
            }
            // Every family other than IPv4 goes through AddressText.
            return widen(CP_THREAD_ACP, AddressText(address));
        }
        default:
            return {};
    }
}

}  // namespace discovery
