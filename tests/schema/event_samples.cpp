// SPDX-License-Identifier: MIT
// Prints lines as `dromlet --watch` writes them, of services as odd as networks send: the sweep
// and a comparison on one line, then events of every kind. watch_schema_test.py checks each
// against its schema.
#include <arpa/inet.h>

#include <cstdio>

#include "discovery/SweepEvent.h"
#include "discovery/SweepJson.h"

using discovery::Instance;
using discovery::IpAddress;
using discovery::LookupState;
using discovery::Resolved;
using discovery::SweepEvent;
using discovery::SweepRecord;

namespace {

// Parses `text` with inet_pton into a zeroed 16-byte array and passes the scope index and optional
// scope name on unchanged.
IpAddress V6(const char* text, uint32_t scope = 0, std::optional<std::string> scopeName = {}) {
    std::array<uint8_t, 16> bytes{};
    inet_pton(AF_INET6, text, bytes.data());
    return IpAddress::V6(bytes, scope, std::move(scopeName));
}

// Every instance built here is an `_http._tcp.` service in `local.` on interface 2, named
// "veth-c". Its resolve has ended and it has exactly one resolved entry, whose lookup has ended.
// Callers then edit fields to reach the cases they need.
Instance Service(std::string name, std::string host, uint16_t port, std::vector<std::string> txt,
                 std::vector<IpAddress> addresses) {
    return {.name = std::move(name),
            .type = "_http._tcp.",
            .domain = "local.",
            .interfaceIndex = 2,
            .interfaceName = "veth-c",
            .resolve = discovery::ResolveState::Ended,
            .resolved = {{.host = std::move(host),
                          .port = port,
                          .interfaceIndex = 2,
                          .interfaceName = "veth-c",
                          .txt = std::move(txt),
                          .lookup = LookupState::Ended,
                          .addresses = std::move(addresses)}}};
}

// Writes exactly `line.size()` bytes, so any embedded NUL bytes are written too. No newline is
// added here.
void Print(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
}

}  // namespace

int main() {
    const Instance plain =
        Service("Caf\xc3\xa9 Web", "nas-2.local.", 8080, {"path=/"}, {{169, 254, 10, 21}});
    Instance hostile =
        Service("Printer \"%2\"\r\n[%1] \xe2\x80\xa8", "h\xc3\x28st.local.", 631,
                {"%2%1%n", std::string("a\0b", 3), "\x01\x7f\xc2\x85", "\xff\xfe"},
                {{10, 0, 0, 1}, V6("fe80::1", 2, "veth-c"), V6("2001:db8::1"), V6("fe80::2", 9)});
    // Both interface names are cleared, so the output has to cope with an absent name at instance
    // level and at resolved level.
    hostile.interfaceName.reset();
    hostile.resolved[0].interfaceName.reset();
    Instance notUtf8 = Service(
        "b\xff"
        "ad",
        "odd.local.", 1, {}, {});
    notUtf8.type = "_http._tcp\xfe.";
    // One resolved entry whose address lookup is still open.
    notUtf8.resolved[0].lookup = LookupState::Open;
    // A copy of `plain` with no resolved entry and its resolve still open.
    Instance unresolved = plain;
    unresolved.name = "Unresolved";
    unresolved.resolved.clear();
    unresolved.resolve = discovery::ResolveState::Open;

    SweepRecord before;
    before.service = "avahi-daemon";
    before.started =
        QDateTime::fromString(QStringLiteral("2026-12-15T13:00:00.125Z"), Qt::ISODateWithMs);
    // `done` is 1277 ms after `started`, i.e. 13:00:01.402.
    before.done = before.started.addMSecs(1277);
    before.families.ipv6 = true;
    before.types.push_back(
        {.name = "_http._tcp", .browseEnded = true, .instances = {plain, notUtf8}});
    SweepRecord after = before;
    // From `before` to `after`, `plain` is dropped, `hostile` and `unresolved` are added and
    // `notUtf8` stays. The next line then moves the kept copy's port from 1 to 2, so the
    // comparison also has a changed instance.
    after.types[0].instances = {hostile, unresolved, notUtf8};
    after.types[0].instances[2].resolved[0].port = 2;
    Print(discovery::SweepToJson(before, discovery::JsonLayout::OneLine));
    Print(discovery::ChangesToJson(before, after, discovery::JsonLayout::OneLine));

    const QDateTime time =
        QDateTime::fromString(QStringLiteral("2026-12-15T13:02:31.123Z"), Qt::ISODateWithMs);
    for (const SweepEvent& event : discovery::EventsBetween(before, after, time))
        Print(discovery::EventToJson(event, after.families));
    // `moved` differs from `hostile` in host, TXT and addresses (its last address is removed) but
    // not in port, which matches the `changes` flags below.
    Instance moved = hostile;
    moved.resolved[0].host = "elsewhere.local.";
    moved.resolved[0].txt.clear();
    moved.resolved[0].addresses.pop_back();
    SweepEvent everything{.kind = SweepEvent::Kind::Changed,
                          .time = time,
                          .type = "_odd\xff._tcp",
                          .service = moved,
                          .before = hostile,
                          .changes = {.host = true, .port = false, .txt = true, .addresses = true}};
    Print(discovery::EventToJson(everything, after.families));
    // A New event with a default-constructed time and default-constructed families.
    Print(discovery::EventToJson(
        {.kind = SweepEvent::Kind::New, .time = {}, .type = "_ipp._tcp", .service = unresolved},
        {}));
    return 0;
}
