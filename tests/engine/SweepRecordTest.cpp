// SPDX-License-Identifier: MIT
// The record of the sweep: what the engine keeps of each reply as it adds its rows, and what
// every row stands for. The rows are for people; the record must say the same, byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/ReplyText.h"
#include "discovery/SweepJson.h"
#include "platform/TreeCopy.h"
#include "tests/support/DialogHarness.h"

using namespace Qt::StringLiterals;
using Harness = testing_support::EngineHarness;
using discovery::LookupState;
using discovery::ResolveState;
using discovery::RowRef;
using Kind = RowRef::Kind;

namespace {

// Drives the engine through a scripted DNS-SD service and checks the sweep record it keeps against
// the tree rows built from the same replies. Each test queues browse, resolve and address replies
// on the harness's scripted service and lets the engine handle them with Settle or TickUntilDone.
// It then reads the engine's record and compares it with the tree, the alerts or its own JSON.
// SweepBusyNetwork builds the shared scenario used by three of the tests. Each step of that
// scenario needs the request opened by the step before it, so every queue call comes after a
// Settle.
constexpr DNSServiceFlags kAdd = kDNSServiceFlagsAdd;
constexpr DNSServiceFlags kMore = kDNSServiceFlagsMoreComing;

// Builds TXT record data as a length byte followed by the entry's bytes, for each entry in turn;
// for example {"rp=lab", "note"} gives 6, "rp=lab", 4, "note", 12 bytes in all.
std::string Txt(std::initializer_list<std::string> entries) {
    std::string record;
    for (const std::string& entry : entries) record += char(entry.size()) + entry;
    return record;
}

// A busy little network: two types, a printer seen on two interfaces, one instance answered
// twice, a host without IPv4, non-UTF-8 and zero bytes in names and TXT entries, an instance on
// an interface the OS doesn't know.
void SweepBusyNetwork(Harness& h) {
    // Open has to come first: the enumeration request that h.Enumeration() returns is only used
    // after it.
    h.Open();
    // Every reply in a batch except the last carries kMore, and the last one ends the batch; the
    // arguments after the flags are the interface index and the error code.
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, "_ipp", "_tcp.local.");
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 1, 0, "_http", "_tcp.local.");
    // The engine opens the browse requests for "_ipp._tcp" and "_http._tcp" only while handling
    // these replies, so h.Browse can only find them after this Settle.
    h.Settle();
    h.scripted->QueueBrowse(h.Browse("_ipp._tcp"), kAdd | kMore, 1, 0, "Printer", "_ipp._tcp.");
    // The same name on interface 2 becomes its own instance, so the record test expects three
    // "_ipp._tcp" instances.
    h.scripted->QueueBrowse(h.Browse("_ipp._tcp"), kAdd | kMore, 2, 0, "Printer", "_ipp._tcp.");
    // Interface 9 has no name in the harness, and the record test expects interfaceName to be
    // nullopt for this instance.
    h.scripted->QueueBrowse(h.Browse("_ipp._tcp"), kAdd, 9, 0, "Ghost", "_ipp._tcp.");
    // The literal is split so that "ad" is not read as more hex digits of the escape; the 0xff
    // byte makes the name invalid UTF-8.
    h.scripted->QueueBrowse(h.Browse("_http._tcp"), kAdd | kMore, 1, 0,
                            "b\xff"
                            "ad",
                            "_http._tcp.");
    h.scripted->QueueBrowse(h.Browse("_http._tcp"), kAdd, 1, 0, "Twice", "_http._tcp.");
    h.Settle();
    // Each interface has its own resolve request named "Printer", so FindAll returns both and each
    // gets its own reply.
    const auto printers = h.scripted->FindAll(Harness::Kind::Resolve, "Printer");
    ASSERT_EQ(printers.size(), 2u);
    h.scripted->QueueResolve(printers[0], 0, 1, 0, "printer.local.", htons(631),
                             Txt({"rp=lab", std::string("bin\0ary\xfe", 8), "note"}));
    h.scripted->QueueResolve(printers[1], 0, 2, 0, "printer.local.", htons(631), "");
    // The record test expects this instance's address lookup to stay NotOpened even though it
    // resolves.
    h.scripted->QueueResolve(h.Resolve("Ghost"), 0, 9, 0, "ghost.local.", htons(1), "");
    h.scripted->QueueResolve(h.Resolve("b\xff"
                                       "ad"),
                             0, 1, 0, "h\xc3\x28st.local.", htons(80), Txt({"path=/"}));
    // Two answers to one resolve, the first with kMore, are kept as resolved[0] and resolved[1] of
    // the same instance.
    h.scripted->QueueResolve(h.Resolve("Twice"), kMore, 1, 0, "one.local.", htons(8080), "");
    h.scripted->QueueResolve(h.Resolve("Twice"), 0, 1, 0, "two.local.", htons(8081), "");
    h.Settle();
    for (auto* lookup : h.scripted->FindAll(Harness::Kind::GetAddrInfo, "printer.local."))
        h.scripted->QueueAddress(lookup, kAdd | kMore, 0, "10.0.0.1");
    for (auto* lookup : h.scripted->FindAll(Harness::Kind::GetAddrInfo, "printer.local."))
        h.scripted->QueueAddress(lookup, kAdd, 0, "10.0.0.2");
    // A timeout with no address leaves this lookup Ended with an empty address list in the record.
    h.scripted->QueueAddress(h.Lookup("h\xc3\x28st.local."), 0, kDNSServiceErr_Timeout, nullptr);
    h.scripted->QueueAddress(h.Lookup("one.local."), kAdd, 0, "10.0.0.8");
    // two.local.'s lookup never answers.
    h.Settle();
}

// For each row, ShownBy has to lead back into this engine's record, and the text, depth, parent
// and subtree read from the record have to match the tree.
TEST(SweepRecord, EveryRowStandsForThePartOfTheRecordItShows) {
    Harness h;
    SweepBusyNetwork(h);
    const std::vector<testing_support::Row> rows = testing_support::AllRows(h.Root());
    // Makes sure the busy scenario actually built rows, so the loop below checks enough of them to
    // mean something.
    ASSERT_GT(rows.size(), 30u);
    const discovery::SweepRecord& sweep = h.Engine().Record();
    for (const testing_support::Row& row : rows) {
        SCOPED_TRACE(row->text(0).toStdString());
        const auto stands = h.Model().ShownBy(row.Index());
        ASSERT_TRUE(stands);
        EXPECT_EQ(stands->sweep, &sweep);
        EXPECT_EQ(discovery::RowText(sweep, stands->row), row->text(0));
        // Its place in the tree follows from what it stands for.
        int depth = 0;
        // Counts the row's ancestors below the root, so type rows have depth 0, instance rows 1,
        // and so on.
        for (testing_support::Row up = row->parent(); up && up != h.Root(); up = up->parent())
            ++depth;
        EXPECT_EQ(discovery::Depth(stands->row), depth);
        const auto above = discovery::ParentOf(stands->row);
        if (depth == 0) {
            EXPECT_FALSE(above);
        } else {
            ASSERT_TRUE(above);
            // The parent row's own record reference must equal ParentOf, so the tree nesting and
            // the record's nesting agree.
            EXPECT_EQ(h.Model().ShownBy(row->parent().Index())->row, *above);
        }
        // Everything under it, read from the record, is what the tree shows under it.
        QString fromRecord;
        // RowAndBelow lists the row and its descendants, each indented two spaces per level below
        // this row; for a depth-1 instance its depth-2 children get two spaces.
        const auto below = discovery::RowAndBelow(sweep, stands->row);
        for (const RowRef& line : below)
            fromRecord += QString((discovery::Depth(line) - depth) * 2, u' ') +
                          platform::OnOneLine(discovery::RowText(sweep, line)) + u'\n';
        EXPECT_EQ(fromRecord, platform::RowWithDetails(row.Index()));
    }
}

// Checks the record's fields for the busy scenario, including bytes that are not valid UTF-8, the
// interface names and the state of each request.
TEST(SweepRecord, KeepsWhatTheNetworkSentByteForByte) {
    Harness h;
    SweepBusyNetwork(h);
    const discovery::SweepRecord& sweep = h.Engine().Record();
    EXPECT_EQ(sweep.service, "scripted");
    EXPECT_TRUE(sweep.started.isValid());
    ASSERT_EQ(sweep.types.size(), 2u);
    EXPECT_EQ(sweep.types[0].name, "_ipp._tcp");
    EXPECT_EQ(sweep.types[1].name, "_http._tcp");
    EXPECT_TRUE(sweep.types[0].browseEnded);

    const auto& printers = sweep.types[0].instances;
    ASSERT_EQ(printers.size(), 3u);
    EXPECT_EQ(printers[0].name, "Printer");
    EXPECT_EQ(printers[0].type, "_ipp._tcp.");
    EXPECT_EQ(printers[0].domain, "local.");
    EXPECT_EQ(printers[0].interfaceIndex, 1u);
    // The names "lab1" and "lab2" come from the harness's interface table for indexes 1 and 2.
    EXPECT_EQ(printers[0].interfaceName, "lab1");
    EXPECT_EQ(printers[1].interfaceIndex, 2u);
    EXPECT_EQ(printers[1].interfaceName, "lab2");
    EXPECT_EQ(printers[2].interfaceName, std::nullopt) << "interface 9 is unknown here";

    ASSERT_EQ(printers[0].resolved.size(), 1u);
    const discovery::Resolved& printer = printers[0].resolved[0];
    EXPECT_EQ(printer.host, "printer.local.");
    EXPECT_EQ(printer.port, 631);
    EXPECT_EQ(printer.interfaceName, "lab1");
    const std::vector<std::string> txt = {"rp=lab", std::string("bin\0ary\xfe", 8), "note"};
    // The TXT data is split back into its three entries, with the zero byte and the trailing 0xfe
    // kept.
    EXPECT_EQ(printer.txt, txt);
    EXPECT_EQ(printer.lookup, LookupState::Ended);
    // Both address batches give the same two addresses, and the record holds each one once, in
    // arrival order.
    const std::vector<discovery::IpAddress> addresses = {{10, 0, 0, 1}, {10, 0, 0, 2}};
    EXPECT_EQ(printer.addresses, addresses);
    EXPECT_EQ(printers[2].resolved[0].lookup, LookupState::NotOpened);

    const auto& web = sweep.types[1].instances;
    EXPECT_EQ(web[0].name,
              "b\xff"
              "ad");
    EXPECT_EQ(web[0].resolved[0].host, "h\xc3\x28st.local.");
    EXPECT_EQ(web[0].resolved[0].lookup, LookupState::Ended);
    EXPECT_TRUE(web[0].resolved[0].addresses.empty());
    ASSERT_EQ(web[1].resolved.size(), 2u) << "both answers of one batch";
    EXPECT_EQ(web[1].resolved[1].host, "two.local.");
    EXPECT_EQ(web[1].resolved[1].port, 8081);
    // two.local.'s lookup never got a reply, so it is still Open, and because of that done stays
    // unset below.
    EXPECT_EQ(web[1].resolved[1].lookup, LookupState::Open);
    EXPECT_EQ(web[1].resolve, ResolveState::Ended);
    EXPECT_FALSE(sweep.done) << "one lookup is still open";
}

// The engine's own record, written out: the types and instances as the tree shows them, and read
// back into a record that writes the very same file.
TEST(SweepRecord, ItsJsonListsWhatTheTreeShowsAndReadsBackWhole) {
    Harness h;
    SweepBusyNetwork(h);
    const QByteArray json = discovery::SweepToJson(h.Engine().Record());
    const discovery::SweepReading reading = discovery::SweepFromJson(json);
    ASSERT_TRUE(reading.sweep) << reading.error.toStdString();
    EXPECT_EQ(discovery::SweepToJson(*reading.sweep), json);

    QStringList tree;
    // Only the top two levels, types and their instances, are compared with the record that was
    // read back.
    for (int t = 0; t < h.Root()->childCount(); ++t) {
        const testing_support::Row type = h.Root()->child(t);
        tree << type->text(0);
        for (int i = 0; i < type->childCount(); ++i) tree << u"  "_s + type->child(i)->text(0);
    }
    QStringList read;
    const discovery::SweepRecord& back = *reading.sweep;
    for (size_t t = 0; t < back.types.size(); ++t) {
        // The record that was read back is given row references built by hand: a type index, then
        // for instances the type and instance indexes.
        read << discovery::RowText(back, {Kind::Type, int(t)});
        for (size_t i = 0; i < back.types[t].instances.size(); ++i)
            read << u"  "_s + discovery::RowText(back, {Kind::Instance, int(t), int(i)});
    }
    EXPECT_EQ(read, tree);
}

TEST(SweepRecord, FailuresAndAlertsAreKept) {
    Harness h;
    // Opening a request fails with BadParam for the "_bad" type's browse, the "Unresolvable"
    // resolve and the lookup of nowhere.local.; every other request opens.
    h.scripted->SetOpenResult([](const Harness::Request& r) {
        if (r.type == "_bad._tcp" || r.name == "Unresolvable" || r.host == "nowhere.local.")
            return kDNSServiceErr_BadParam;
        return kDNSServiceErr_NoError;
    });
    h.Open();
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, "_bad", "_tcp.local.");
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 1, 0, "_ipp", "_tcp.local.");
    h.Settle();
    h.scripted->QueueBrowse(h.Browse("_ipp._tcp"), kAdd | kMore, 1, 0, "Unresolvable",
                            "_ipp._tcp.");
    h.scripted->QueueBrowse(h.Browse("_ipp._tcp"), kAdd, 1, 0, "Printer", "_ipp._tcp.");
    h.Settle();
    h.scripted->QueueResolve(h.Resolve("Printer"), 0, 1, 0, "nowhere.local.", htons(631), "");
    // TickUntilDone, unlike Settle, runs until the sweep is done, which the check on sweep.done
    // below relies on.
    h.TickUntilDone();

    const discovery::SweepRecord& sweep = h.Engine().Record();
    EXPECT_TRUE(sweep.types[0].browseFailed);
    EXPECT_FALSE(sweep.types[1].browseFailed);
    EXPECT_EQ(sweep.types[1].instances[0].resolve, ResolveState::Failed);
    EXPECT_EQ(sweep.types[1].instances[1].resolved[0].lookup, LookupState::Failed);
    // The three failures give three alerts, and the record lists the same texts in the same order
    // as the harness saw them.
    const std::vector<QString> alerts(h.alerts.begin(), h.alerts.end());
    EXPECT_EQ(sweep.alerts, alerts);
    EXPECT_EQ(sweep.alerts.size(), 3u);
    ASSERT_TRUE(sweep.done.has_value());
    // The done time can equal the start time, but it must never be earlier.
    EXPECT_LE(sweep.started, *sweep.done);
}

TEST(SweepRecord, AFailedStartIsRecordedAndBrowsingAgainStartsAFreshRecord) {
    Harness h;
    // Every open fails, so the sweep fails at its start.
    h.scripted->SetOpenResult([](const auto&) { return kDNSServiceErr_ServiceNotRunning; });
    h.Open();
    EXPECT_TRUE(h.Engine().Record().startFailed);
    // The alert carries the numeric error code that the failed open returned.
    EXPECT_EQ(h.Engine().Record().alerts,
              std::vector<QString>{u"Error starting discovery: -65563"_s});

    // Passing nullptr removes the override, so later opens succeed.
    h.scripted->SetOpenResult(nullptr);
    // BrowseAgain starts a new record, so neither the startFailed flag nor the alert carries over.
    h.Engine().BrowseAgain();
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 1, 0, "_ipp", "_tcp.local.");
    h.Settle();
    const discovery::SweepRecord& sweep = h.Engine().Record();
    EXPECT_FALSE(sweep.startFailed);
    EXPECT_TRUE(sweep.alerts.empty());
    ASSERT_EQ(sweep.types.size(), 1u);
    EXPECT_EQ(sweep.types[0].name, "_ipp._tcp");
}

// The record keeps types and instances in arrival order, while TypesInTreeOrder and
// InstancesInTreeOrder give the order the tree shows.
TEST(SweepRecord, RecordOrderAndTreeOrderAreBothKnown) {
    Harness h;
    h.Open();
    // Arrival order is _zz, _Aa, _mm, _aa, _bb, so index 2 of the record is _mm._tcp whatever
    // order the tree uses.
    for (const char* type : {"_zz", "_Aa", "_mm", "_aa"})
        h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, type, "_tcp.local.");
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 1, 0, "_bb", "_tcp.local.");
    h.Settle();
    for (const char* name : {"Zeta", "alpha", "Alpha", "beta"})
        h.scripted->QueueBrowse(h.Browse("_mm._tcp"), kAdd | kMore, 1, 0, name, "_mm._tcp.");
    h.Settle();

    const discovery::SweepRecord& sweep = h.Engine().Record();
    QStringList typesShown;
    for (const int t : discovery::TypesInTreeOrder(sweep))
        typesShown << discovery::RowText(sweep, {Kind::Type, t});
    QStringList rowsShown;
    for (int i = 0; i < h.Root()->childCount(); ++i) rowsShown << h.Root()->child(i)->text(0);
    EXPECT_EQ(typesShown, rowsShown);

    const discovery::ServiceType& mm = sweep.types[2];
    QStringList instancesShown;
    for (const int i : discovery::InstancesInTreeOrder(mm))
        instancesShown << QString::fromStdString(mm.instances[size_t(i)].name);
    // The _mm row's place in the tree is found by its text, because the tree order can differ from
    // the record order.
    const testing_support::Row mmRow = h.Root()->child(int(rowsShown.indexOf(u"_mm._tcp"_s)));
    QStringList instanceRows;
    for (int i = 0; i < mmRow->childCount(); ++i) instanceRows << mmRow->child(i)->text(0);
    EXPECT_EQ(instancesShown, instanceRows);
}

}  // namespace
