// SPDX-License-Identifier: MIT
// Comparing two sweeps service by service: what is new, gone and changed, and which row says so.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "discovery/SweepComparison.h"

using discovery::Change;
using discovery::Instance;
using discovery::LookupState;
using discovery::Resolved;
using discovery::RowRef;
using discovery::SweepComparer;
using discovery::SweepRecord;
using Kind = RowRef::Kind;

namespace {

// Every answer comes from interface 2, eth0, with its address lookup Ended; the address lists of a
// lookup still Open are not compared, as a case below shows.
Resolved Answer(std::string host, uint16_t port, std::vector<std::string> txt,
                std::vector<discovery::IpAddress> addresses) {
    Resolved r;
    r.host = std::move(host);
    r.port = port;
    r.interfaceIndex = 2;
    r.interfaceName = "eth0";
    r.txt = std::move(txt);
    r.lookup = LookupState::Ended;
    r.addresses = std::move(addresses);
    return r;
}

// Services differ by name, compared byte for byte, and by interface name; the cases show that a
// new interface index alone leaves it the same service.
Instance Service(std::string name, std::vector<Resolved> answers = {}) {
    Instance i;
    i.name = std::move(name);
    i.type = "_ipp._tcp.";
    i.domain = "local.";
    i.interfaceIndex = 2;
    i.interfaceName = "eth0";
    i.resolved = std::move(answers);
    return i;
}

// The office as it was: a printer and a web server, both answered, and done.
SweepRecord Office() {
    // done is set because a sweep without it can't report a service as gone.
    SweepRecord sweep;
    sweep.done = QDateTime::currentDateTimeUtc();
    sweep.types.push_back({.name = "_ipp._tcp"});
    sweep.types[0].instances.push_back(Service(
        "Printer",
        {Answer("printer.local.", 631, {"rp=lab", "note=a"}, {{10, 0, 0, 1}, {10, 0, 0, 2}})}));
    sweep.types.push_back({.name = "_http._tcp"});
    sweep.types[1].instances.push_back(
        Service("Web", {Answer("web.local.", 80, {"path=/"}, {{10, 0, 0, 5}})}));
    return sweep;
}

Resolved& PrinterAnswer(SweepRecord& sweep) {
    return sweep.types[0].instances[0].resolved[0];
}

// A Type row holds only the type index and an Instance row adds the instance; every other kind
// passes 0 between instance and entry, and entry picks a TXT entry or an address by its position,
// -1 when the row has none.
RowRef Row(Kind kind, int type = 0, int instance = 0, int entry = -1) {
    if (kind == Kind::Type) return {kind, type};
    if (kind == Kind::Instance) return {kind, type, instance};
    return {kind, type, instance, 0, entry};
}

// Each case edits the later sweep and states how many services come out new, gone and changed; a
// whole type leaving counts as its one service gone.
TEST(SweepComparison, EachKindOfChangeIsFoundAndCounted) {
    struct Case {
        const char* what;
        std::function<void(SweepRecord&)> change;
        int newCount, goneCount, changedCount;
    };
    const Case cases[] = {
        {"nothing changed", [](SweepRecord&) {}, 0, 0, 0},
        {"a service came", [](SweepRecord& s) { s.types[1].instances.push_back(Service("Wiki")); },
         1, 0, 0},
        {"a service went", [](SweepRecord& s) { s.types[1].instances.clear(); }, 0, 1, 0},
        {"a whole type went", [](SweepRecord& s) { s.types.pop_back(); }, 0, 1, 0},
        {"a port moved", [](SweepRecord& s) { PrinterAnswer(s).port = 632; }, 0, 0, 1},
        {"another host", [](SweepRecord& s) { PrinterAnswer(s).host = "p2.local."; }, 0, 0, 1},
        {"a TXT entry changed", [](SweepRecord& s) { PrinterAnswer(s).txt[1] = "note=b"; }, 0, 0,
         1},
        {"TXT entries reordered",
         [](SweepRecord& s) { std::swap(PrinterAnswer(s).txt[0], PrinterAnswer(s).txt[1]); }, 0, 0,
         1},
        {"an address more",
         [](SweepRecord& s) {
             PrinterAnswer(s).addresses.push_back({10, 0, 0, 3});
         },
         0, 0, 1},
        {"addresses in another order are the same",
         [](SweepRecord& s) {
             // Addresses are compared as a set, but TXT entries in order: swapping the two TXT
             // entries above counts as a change.
             std::swap(PrinterAnswer(s).addresses[0], PrinterAnswer(s).addresses[1]);
         },
         0, 0, 0},
        {"addresses of a lookup still open are not compared",
         [](SweepRecord& s) {
             // The cleared addresses don't count, because the lookup is Open.
             PrinterAnswer(s).lookup = LookupState::Open;
             PrinterAnswer(s).addresses.clear();
         },
         0, 0, 0},
        {"an unanswered resolve is not a change",
         [](SweepRecord& s) { s.types[0].instances[0].resolved.clear(); }, 0, 0, 0},
        {"on another interface it is another service",
         [](SweepRecord& s) { s.types[0].instances[0].interfaceName = "wlan0"; }, 1, 1, 0},
        {"a renumbered interface of the same name is the same service",
         [](SweepRecord& s) { s.types[0].instances[0].interfaceIndex = 7; }, 0, 0, 0},
        {"the same service reported twice counts once",
         [](SweepRecord& s) { s.types[1].instances.push_back(s.types[1].instances[0]); }, 0, 0, 0},
        {"names are compared byte for byte",
         [](SweepRecord& s) { s.types[1].instances[0].name = "web"; }, 1, 1, 0},
    };
    // One comparer over the unchanged office serves every case; each case edits its own fresh copy
    // of the office.
    const SweepRecord before = Office();
    const SweepComparer comparer(before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SweepRecord after = Office();
        c.change(after);
        const discovery::SweepChanges changes = comparer.Compare(after);
        EXPECT_EQ(changes.newCount, c.newCount);
        EXPECT_EQ(changes.goneCount, c.goneCount);
        EXPECT_EQ(changes.changedCount, c.changedCount);
        // Every counted service has one entry in services: moving the printer to wlan0 gives one
        // new and one gone, two entries, while a repeated Web entry adds none.
        EXPECT_EQ(changes.services.size(), size_t(c.newCount + c.goneCount + c.changedCount));
    }
}

TEST(SweepComparison, GoneIsOnlyKnownOnceTheSweepIsDone) {
    const SweepRecord before = Office();
    SweepRecord after = Office();
    after.types[1].instances.clear();
    // With done cleared, the missing Web server is not counted as gone; setting done below turns
    // it into one Gone entry.
    after.done.reset();
    EXPECT_EQ(SweepComparer(before).Compare(after).goneCount, 0);
    after.done = QDateTime::currentDateTimeUtc();
    const discovery::SweepChanges changes = SweepComparer(before).Compare(after);
    ASSERT_EQ(changes.services.size(), 1u);
    EXPECT_EQ(changes.services[0].change, Change::Gone);
    EXPECT_EQ(changes.services[0].key.name, "Web");
    EXPECT_EQ(changes.services[0].type, 1) << "where it is in the earlier sweep";
}

TEST(SweepComparison, ADetailRowIsMarkedOnlyWhereItDiffers) {
    const SweepRecord before = Office();
    SweepRecord after = Office();
    PrinterAnswer(after).port = 632;
    PrinterAnswer(after).txt[1] = "note=b";
    PrinterAnswer(after).addresses = {{10, 0, 0, 2}, {10, 0, 0, 9}};
    after.types[1].instances.push_back(
        Service("Wiki", {Answer("wiki.local.", 80, {}, {{10, 0, 0, 6}})}));
    // _ssh._tcp is new at index 2, and its only service, nas, has no answer, yet the type row is
    // still New.
    after.types.push_back({.name = "_ssh._tcp"});
    after.types[2].instances.push_back(Service("nas"));
    const SweepComparer comparer(before);

    // Each row names a place in the later sweep, and RowChange says how that row stands against
    // the earlier one; TXT row 1 is "note=b", which the printer didn't have, while row 0 keeps
    // "rp=lab".
    const struct {
        const char* what;
        RowRef row;
        Change expected;
    } cases[] = {
        {"a type that still has its services", Row(Kind::Type, 0), Change::None},
        {"the changed printer", Row(Kind::Instance), Change::Changed},
        {"its host name, unchanged", Row(Kind::HostName), Change::None},
        {"its port", Row(Kind::Port), Change::Changed},
        {"its interface is who it is", Row(Kind::Interface), Change::None},
        {"a TXT entry it had", Row(Kind::Txt, 0, 0, 0), Change::None},
        {"a TXT entry it did not have", Row(Kind::Txt, 0, 0, 1), Change::Changed},
        {"an address it had", Row(Kind::Address, 0, 0, 0), Change::None},
        {"an address it did not have", Row(Kind::Address, 0, 0, 1), Change::Changed},
        {"the unchanged web server", Row(Kind::Instance, 1, 0), Change::None},
        {"a new service", Row(Kind::Instance, 1, 1), Change::New},
        {"a row of a new service", Row(Kind::Address, 1, 1, 0), Change::New},
        {"a type no service of which was there", Row(Kind::Type, 2), Change::New},
        {"a row past the record", Row(Kind::Instance, 5, 0), Change::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An index past the later sweep's types gives None.
        EXPECT_EQ(comparer.RowChange(after, c.row), c.expected);
    }
}

}  // namespace
