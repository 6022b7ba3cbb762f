// SPDX-License-Identifier: MIT
// The descriptor contract the engine relies on, driven through the DNSService* calls of the
// Avahi backend with a stand-in source: the test plays Avahi's thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dnssd/avahi/AvahiBackend.h"
#include "tests/backend/FakeSource.h"
#include "tests/support/ReplyRecorder.h"

namespace dnssd::avahi {
namespace {

// Polls with a zero timeout, so it never blocks and reports only what is waiting at this instant.
// It is true only when poll counts one ready descriptor with POLLIN set. A hang-up or error alone
// reads as not readable. poll skips a negative descriptor, such as the -1 of a closed request, so
// that also gives false.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

using testing_support::ReplyRecorder;
using Seen = testing_support::RecordedReply;
// Each handler is passed as the dns_sd.h callback with &recorder as its context, so every reply in
// these tests collects in recorder.replies in the order it is delivered.
constexpr auto OnBrowse = &ReplyRecorder::OnBrowse;
constexpr auto OnResolve = &ReplyRecorder::OnResolve;
constexpr auto OnAddress = &ReplyRecorder::OnAddress;

// Each test gets a new AvahiBackend that owns its FakeSource. The tests act as Avahi's thread by
// calling a Request's On* handlers directly, then read the results through the backend's
// DNSService* calls, as the engine would.
class AvahiRequests : public testing::Test {
protected:
    // The raw pointer is taken before the unique_ptr moves into the backend, since the moved-from
    // pointer is empty afterwards.
    AvahiRequests() {
        auto owned = std::make_unique<FakeSource>();
        source = owned.get();
        backend = std::make_unique<AvahiBackend>(std::move(owned));
    }

    // Opens a browse of "_ipp._tcp" on every interface (index 0) with an empty domain. EXPECT
    // rather than ASSERT lets it be called from inside a reply callback; on failure it returns the
    // null ref it began with.
    DNSServiceRef BrowseIpp() {
        DNSServiceRef ref = nullptr;
        EXPECT_EQ(backend->Browse(&ref, 0, 0, "_ipp._tcp", "", OnBrowse, &recorder),
                  kDNSServiceErr_NoError);
        return ref;
    }
    // The source's list of started requests is in start order, so back() is the one the most
    // recent event or open started. The list must not be empty when this is called.
    Request& LastStarted() { return *source->started.back(); }
    // The request behind a ref: events for it may start early follow-ups, so the last one
    // started need not be it.
    static Request& Of(DNSServiceRef ref) { return *reinterpret_cast<Request*>(ref); }

    // Not owning: the backend holds the source. Tests use this pointer to read what was started,
    // stopped and adopted, and to set whether the daemon runs.
    FakeSource* source;
    std::unique_ptr<AvahiBackend> backend;
    // Gathers every reply. A test may set its onReply hook to act from inside the callback, as the
    // engine does when it opens a follow-up while handling an answer.
    ReplyRecorder recorder;
};

// Traces the descriptor over one batch. Two services make one answer deliverable while the latest
// is held, and one ProcessResult drains it. OnAllForNow then releases the held one as the batch's
// last, with Add and no MoreComing.
TEST_F(AvahiRequests, DescriptorIsReadableExactlyWhileRepliesWait) {
    const DNSServiceRef ref = BrowseIpp();
    const int fd = backend->RefSockFD(ref);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Readable(fd)) << "nothing has been found yet";

    // The events are raised on another thread and joined before reading, so the check below shows
    // that callbacks run on the thread calling ProcessResult, not on the one that reported.
    std::thread avahi([&] {
        Of(ref).OnService(2, AVAHI_PROTO_INET, true, "Lab Printer", "_ipp._tcp", "local");
        Of(ref).OnService(2, AVAHI_PROTO_INET, true, "Office", "_ipp._tcp", "local");
    });
    avahi.join();
    // Only the second service releases the first. Until another event or the end of the batch
    // arrives, it is unknown whether more follows the latest answer, so its MoreComing flag cannot
    // be set yet.
    EXPECT_TRUE(Readable(fd)) << "one answer is released, the latest is held";

    EXPECT_EQ(backend->ProcessResult(ref), kDNSServiceErr_NoError);
    ASSERT_EQ(recorder.replies.size(), 1u);
    EXPECT_EQ(recorder.replies[0].thread, std::this_thread::get_id())
        << "callbacks run on the caller's thread";
    EXPECT_FALSE(Readable(fd)) << "the queue is empty again";

    // Ending the batch lets the held "Office" go out; nothing further is coming, so it is flagged
    // Add alone.
    Of(ref).OnAllForNow();
    EXPECT_TRUE(Readable(fd));
    backend->ProcessResult(ref);
    ASSERT_EQ(recorder.replies.size(), 2u);
    EXPECT_EQ(recorder.replies[1].name, "Office");
    EXPECT_EQ(recorder.replies[1].flags, kDNSServiceFlagsAdd) << "the last of the batch";
    EXPECT_FALSE(Readable(fd));
}

// All three answers and the batch end are queued before any read, and a single ProcessResult
// drains them: A and B carry MoreComing, and C, the last, does not. Type and domain come out with
// a trailing dot, so "_ipp._tcp" gives "_ipp._tcp.".
TEST_F(AvahiRequests, OneProcessResultDeliversEverythingWaiting) {
    const DNSServiceRef ref = BrowseIpp();
    for (const char* name : {"A", "B", "C"}) {
        Of(ref).OnService(2, AVAHI_PROTO_INET, true, name, "_ipp._tcp", "local");
    }
    Of(ref).OnAllForNow();
    backend->ProcessResult(ref);
    ASSERT_EQ(recorder.replies.size(), 3u);
    EXPECT_EQ(recorder.replies[0].flags, kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing);
    EXPECT_EQ(recorder.replies[1].flags, kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing);
    EXPECT_EQ(recorder.replies[2].flags, kDNSServiceFlagsAdd);
    EXPECT_EQ(recorder.replies[2].name, "C");
    EXPECT_EQ(recorder.replies[2].regtype, "_ipp._tcp.");
    EXPECT_EQ(recorder.replies[2].domain, "local.");
}

// Sightings are merged per instance and interface across IPv4 and IPv6, so the second add yields
// no answer. Losing one transport is no removal while the other still sees the instance. Only the
// second removal produces one, so the batch holds one add and one removal.
TEST_F(AvahiRequests, AnInstanceSeenOverBothTransportsIsOneAnswer) {
    const DNSServiceRef ref = BrowseIpp();
    Request& r = LastStarted();
    r.OnService(2, AVAHI_PROTO_INET, true, "Lab Printer", "_ipp._tcp", "local");
    r.OnService(2, AVAHI_PROTO_INET6, true, "Lab Printer", "_ipp._tcp", "local");
    r.OnService(2, AVAHI_PROTO_INET, false, "Lab Printer", "_ipp._tcp", "local");
    EXPECT_FALSE(Readable(backend->RefSockFD(ref)))
        << "still seen over IPv6: no removal, so the one answer is still held";

    r.OnService(2, AVAHI_PROTO_INET6, false, "Lab Printer", "_ipp._tcp", "local");
    r.OnAllForNow();
    backend->ProcessResult(ref);
    ASSERT_EQ(recorder.replies.size(), 2u);
    EXPECT_EQ(recorder.replies[0].flags, kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing);
    EXPECT_EQ(recorder.replies[1].flags, 0u) << "a removal: Add is clear";
    EXPECT_EQ(recorder.replies[1].name, "Lab Printer");
}

// The meta-query "_services._dns-sd._udp" becomes a ServiceTypes request. Its answers take the
// DNS-SD shape: the type's first label is the name ("_ipp"), and the rest plus the domain is the
// regtype ("_tcp.local."). The IPv6 sighting of the same type on the same interface merges with
// the IPv4 one.
TEST_F(AvahiRequests, ServiceTypesAreEnumeratedInDnsSdShape) {
    DNSServiceRef ref = nullptr;
    ASSERT_EQ(backend->Browse(&ref, 0, 0, "_services._dns-sd._udp", "", OnBrowse, &recorder),
              kDNSServiceErr_NoError);
    Request& types = LastStarted();
    EXPECT_EQ(types.query().kind, RequestKind::ServiceTypes);
    types.OnServiceType(2, AVAHI_PROTO_INET, true, "_ipp._tcp", "local");
    types.OnServiceType(2, AVAHI_PROTO_INET6, true, "_ipp._tcp", "local");
    types.OnAllForNow();
    backend->ProcessResult(ref);
    ASSERT_EQ(recorder.replies.size(), 1u);
    EXPECT_EQ(recorder.replies[0].name, "_ipp");
    EXPECT_EQ(recorder.replies[0].regtype, "_tcp.local.");
    EXPECT_EQ(recorder.replies[0].domain, "local.");
    EXPECT_EQ(recorder.replies[0].interfaceIndex, 2u);
}

// A PTR whose target lies in another domain ("_ipp._tcp.a.b.") reaches Avahi's type browser as
// type "_ipp._tcp" of domain "a.b": not a type of the domain browsed, so not reported, and no
// browse starts for it.
TEST_F(AvahiRequests, TypesOfAnotherDomainAreNotEnumerated) {
    DNSServiceRef ref = nullptr;
    ASSERT_EQ(backend->Browse(&ref, 0, 0, "_services._dns-sd._udp", "", OnBrowse, &recorder),
              kDNSServiceErr_NoError);
    Request& types = LastStarted();
    // Of these five sightings only "_http._tcp" in "Local" is reported. "Local" is taken as the
    // browsed domain despite its case, while another domain, a null type and a null domain are
    // each dropped without a reply.
    types.OnServiceType(2, AVAHI_PROTO_INET, true, "_ipp._tcp", "a.b");
    types.OnServiceType(2, AVAHI_PROTO_INET, true, "_evil2._tcp", "corp");
    types.OnServiceType(2, AVAHI_PROTO_INET, true, "_http._tcp", "Local");
    types.OnServiceType(2, AVAHI_PROTO_INET, true, nullptr, "local");
    types.OnServiceType(2, AVAHI_PROTO_INET, true, "_ssh._tcp", nullptr);
    types.OnAllForNow();
    backend->ProcessResult(ref);
    ASSERT_EQ(recorder.replies.size(), 1u);
    EXPECT_EQ(recorder.replies[0].name, "_http");
    // The enumeration itself and one early browse; the dropped types started nothing.
    EXPECT_EQ(source->started.size(), 2u) << "an early browse for _http._tcp only";
}

// Each answer starts the request the engine will open for it (a type's browse, an instance's
// resolve, a host's lookup), so that the engine's request, when it comes, adopts one whose
// answers are already waiting.
TEST_F(AvahiRequests, FollowUpsStartBeforeTheyAreAskedForAndAreAdopted) {
    DNSServiceRef types = nullptr;
    ASSERT_EQ(backend->Browse(&types, 0, 0, "_services._dns-sd._udp", "", OnBrowse, &recorder),
              kDNSServiceErr_NoError);
    // The enumeration is the request behind the engine's own ref, and each of its answers starts
    // the next request in the chain below.
    Request& enumeration = Of(types);
    enumeration.OnServiceType(2, AVAHI_PROTO_INET, true, "_ipp._tcp", "local");
    enumeration.OnServiceType(2, AVAHI_PROTO_INET6, true, "_ipp._tcp", "local");
    // Sightings of the type over both transports merge to one answer, and so to one early browse.
    ASSERT_EQ(source->started.size(), 2u) << "one early browse for the type, not one per sighting";
    Request& browse = LastStarted();
    EXPECT_EQ(browse.query().kind, RequestKind::Services);
    EXPECT_EQ(browse.query().type, "_ipp._tcp");
    // The early browse asks with an empty domain, the same one BrowseIpp passes, and BrowseIpp's
    // browse later takes it up.
    EXPECT_EQ(browse.query().domain, "");

    // The instance answer starts a resolve on the interface it was seen on, named after the
    // instance.
    browse.OnService(2, AVAHI_PROTO_INET, true, "Lab Printer", "_ipp._tcp", "local");
    ASSERT_EQ(source->started.size(), 3u);
    Request& resolve = LastStarted();
    EXPECT_EQ(resolve.query().kind, RequestKind::Resolve);
    EXPECT_EQ(resolve.query().interface, 2);
    EXPECT_EQ(resolve.query().name, "Lab Printer");

    // The resolved host, in Avahi's spelling without a trailing dot, starts an address lookup for
    // that host.
    resolve.OnResolved(2, "Lab Printer", "_ipp._tcp", "local", "printer-1.local", 631, nullptr,
                       TxtListOrder::RecordOrder);
    ASSERT_EQ(source->started.size(), 4u);
    Request& lookup = LastStarted();
    EXPECT_EQ(lookup.query().kind, RequestKind::Addresses);
    EXPECT_EQ(lookup.query().host, "printer-1.local");
    EXPECT_FALSE(lookup.Deadline()) << "the asker's clock starts when it asks";
    const unsigned char address[] = {169, 254, 10, 11};
    lookup.OnAddressRecord(2, AVAHI_PROTO_INET, true, address, 4);
    lookup.OnCacheExhausted();

    // The first second passes while the enumeration's last answer is still held.
    browse.OnAllForNow();
    // The enumeration's batch end releases its held "_ipp", the first reply the engine reads
    // below.
    enumeration.OnAllForNow();

    // The engine asks for each follow-up while it handles the answer that named it, and finds
    // that answer already waiting.
    DNSServiceRef ipp = nullptr, resolved = nullptr, looked = nullptr;
    // Plays the engine: inside each callback it opens the follow-up named by the reply just
    // recorded. "_ipp" opens the type's browse. "Lab Printer" opens its resolve from the reply's
    // interface, regtype and domain. A reply with a full name, which only the resolve's has, opens
    // an IPv4 lookup with a timeout.
    recorder.onReply = [&](const Seen&) {
        const Seen& last = recorder.replies.back();
        if (last.name == "_ipp") {
            ipp = BrowseIpp();
        } else if (last.name == "Lab Printer") {
            EXPECT_EQ(
                backend->Resolve(&resolved, 0, last.interfaceIndex, "Lab Printer",
                                 last.regtype.c_str(), last.domain.c_str(), OnResolve, &recorder),
                kDNSServiceErr_NoError);
        } else if (!last.fullName.empty()) {  // the resolve
            EXPECT_EQ(backend->GetAddrInfo(&looked, kDNSServiceFlagsTimeout, last.interfaceIndex,
                                           kDNSServiceProtocol_IPv4, "printer-1.local.", OnAddress,
                                           &recorder),
                      kDNSServiceErr_NoError);
        }
    };
    // The order is the chain: each ref is filled in by the callback run while the ref before it is
    // processed, so ipp exists only after types was read, and so on. ASSERT_NE stops the loop
    // where the chain broke.
    for (DNSServiceRef* next : {&types, &ipp, &resolved, &looked}) {
        ASSERT_NE(*next, nullptr);
        EXPECT_TRUE(Readable(backend->RefSockFD(*next))) << "its answer was waiting";
        backend->ProcessResult(*next);
    }
    recorder.onReply = nullptr;
    // The count is still four: the enumeration, browse, resolve and lookup started early. The refs
    // the engine got are those very requests' refs, so adoption hands over the early request
    // itself.
    EXPECT_EQ(source->started.size(), 4u) << "every follow-up was adopted, none started anew";
    EXPECT_EQ(ipp, browse.Ref());
    EXPECT_EQ(resolved, resolve.Ref());
    EXPECT_EQ(looked, lookup.Ref());
    // The lookup had no deadline while it ran early; the engine's kDNSServiceFlagsTimeout gave it
    // one when it was adopted.
    EXPECT_TRUE(lookup.Deadline()) << "the engine asks with a timeout";
    // Three adoptions: the browse, the resolve and the lookup. The engine opened the enumeration
    // itself, so it needs none.
    EXPECT_EQ(source->adopted.size(), 3u) << "the worker hears of each adoption";
    ASSERT_EQ(recorder.replies.size(), 4u);
    EXPECT_EQ(recorder.replies[3].address, "169.254.10.11");
    EXPECT_EQ(recorder.replies[3].host, "printer-1.local.") << "the host name as it was asked";

    // Only once: a second browse of the type is a browse of its own.
    BrowseIpp();
    // Once adopted, the early browse no longer waits to be taken, so this browse starts a fifth
    // request.
    EXPECT_EQ(source->started.size(), 5u);
}

// Services on one host each lead the engine to a lookup of that host: each resolve starts one,
// and each of the engine's lookups takes one.
TEST_F(AvahiRequests, EveryResolveOfOneHostStartsALookupForItsAsker) {
    // Two instances each resolve to "printer-1.local", and each resolve starts its own lookup
    // rather than sharing one. The engine reads the resolves in reverse order, and each lookup it
    // asks for must be the one its own resolve started.
    const DNSServiceRef ipp = BrowseIpp();
    std::vector<std::shared_ptr<Request>> resolves;
    for (const char* name : {"Printer A", "Printer B"}) {
        Of(ipp).OnService(2, AVAHI_PROTO_INET, true, name, "_ipp._tcp", "local");
        // After each service answer, the last started request is the resolve that answer started.
        resolves.push_back(source->started.back());
    }
    for (auto& resolve : resolves) {
        // Both resolves report the same host and name, so nothing in the lookups' queries tells
        // them apart; only which resolve started each one does.
        resolve->OnResolved(2, "x", "_ipp._tcp", "local", "printer-1.local", 631, nullptr,
                            TxtListOrder::RecordOrder);
    }
    ASSERT_EQ(source->started.size(), 5u) << "the browse, two resolves, two lookups";
    // Index 0 is the browse and 1 and 2 are the resolves, so 3 and 4 are the lookups started by
    // Printer A's and Printer B's resolves, in that order.
    const std::shared_ptr<Request> lookups[] = {source->started[3], source->started[4]};

    // The engine reads each resolve and, inside its callback, asks for the host's addresses;
    // the second resolve is read after the first one's batch was handed over.
    std::vector<DNSServiceRef> asked;
    recorder.onReply = [&](const Seen&) {
        DNSServiceRef lookup = nullptr;
        EXPECT_EQ(
            backend->GetAddrInfo(&lookup, kDNSServiceFlagsTimeout, 2, kDNSServiceProtocol_IPv4,
                                 "printer-1.local.", OnAddress, &recorder),
            kDNSServiceErr_NoError);
        asked.push_back(lookup);
    };
    // B is read first. Handing out lookups by start order would give B the lookup A's resolve
    // started, and the checks below rule that out.
    for (const char* name : {"Printer B", "Printer A"}) {
        DNSServiceRef resolve = nullptr;
        ASSERT_EQ(
            backend->Resolve(&resolve, 0, 2, name, "_ipp._tcp.", "local.", OnResolve, &recorder),
            kDNSServiceErr_NoError);
        backend->ProcessResult(resolve);
    }
    recorder.onReply = nullptr;
    EXPECT_EQ(source->started.size(), 5u) << "both were taken up, none started anew";
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], lookups[1]->Ref()) << "Printer B's asker takes the lookup B started";
    EXPECT_EQ(asked[1], lookups[0]->Ref());
}

// Avahi writes host names its own way ("K\195\188che.local"); the engine gets them as dns_sd.h
// writes them, and its lookup of what it got asks Avahi for the very host the resolve named,
// taking up the lookup that resolve started.
TEST_F(AvahiRequests, HostTargetsReachTheEngineAsDnsSdWritesThemAndLookUpTheSameHost) {
    // Pairs of Avahi's spelling and dns_sd.h's. Avahi writes bytes as decimal \DDD escapes, UTF-8
    // and punctuation included. dns_sd.h's form carries UTF-8 and printable ASCII as they are, so
    // \040 and \041 become "(" and ")". It keeps the space as \032, and a literal dot or backslash
    // inside a label stays escaped.
    const std::pair<const char*, const char*> hosts[] = {
        {"K\\195\\188che-Drucker.local", "Küche-Drucker.local."},
        {"hb-bridge-\\0402\\041.local", "hb-bridge-(2).local."},
        {"o\\039brien-laptop.local", "o'brien-laptop.local."},
        {"\\229\\144\\141\\229\\137\\141\\227\\129\\174NAS.local", "名前のNAS.local."},
        {"Living\\032Room.local", "Living\\032Room.local."},
        {"rack\\.3.local", "rack\\.3.local."},
        {"back\\\\slash.local", "back\\\\slash.local."},
    };
    const DNSServiceRef ipp = BrowseIpp();
    // For each host, the browse answer starts an early resolve, and the host it reports in Avahi's
    // spelling starts an early lookup asking for exactly that text. The engine's resolve must show
    // the host in dns_sd.h form, and its lookup of that form must reach the same early lookup.
    for (const auto& [avahi, dnsSd] : hosts) {
        recorder.replies.clear();
        Of(ipp).OnService(2, AVAHI_PROTO_INET, true, dnsSd, "_ipp._tcp", "local");
        Request& early = LastStarted();
        early.OnResolved(2, dnsSd, "_ipp._tcp", "local", avahi, 631, nullptr,
                         TxtListOrder::RecordOrder);
        Request& earlyLookup = LastStarted();
        ASSERT_EQ(earlyLookup.query().kind, RequestKind::Addresses) << avahi;
        EXPECT_EQ(earlyLookup.query().host, avahi);
        const unsigned char address[] = {169, 254, 40, 1};
        earlyLookup.OnAddressRecord(2, AVAHI_PROTO_INET, true, address, 4);
        earlyLookup.OnCacheExhausted();

        // Taken after the early chain, so any open the engine's resolve or lookup made anew would
        // raise it.
        const size_t started = source->started.size();
        DNSServiceRef resolve = nullptr, lookup = nullptr;
        // Asks for the addresses of whatever host text the resolve reply carried, as the engine
        // would.
        recorder.onReply = [&](const Seen&) {
            EXPECT_EQ(
                backend->GetAddrInfo(&lookup, kDNSServiceFlagsTimeout, 2, kDNSServiceProtocol_IPv4,
                                     recorder.replies.back().host.c_str(), OnAddress, &recorder),
                kDNSServiceErr_NoError);
        };
        ASSERT_EQ(
            backend->Resolve(&resolve, 0, 2, dnsSd, "_ipp._tcp.", "local.", OnResolve, &recorder),
            kDNSServiceErr_NoError);
        backend->ProcessResult(resolve);
        recorder.onReply = nullptr;
        ASSERT_EQ(recorder.replies.size(), 1u) << avahi;
        EXPECT_EQ(recorder.replies[0].host, dnsSd) << "the host target";
        EXPECT_EQ(lookup, earlyLookup.Ref()) << dnsSd << ": the lookup the resolve started";
        EXPECT_EQ(source->started.size(), started) << dnsSd << ": nothing asked anew";
        // The lookup's reply names the host as the engine asked for it, in dns_sd.h form with the
        // trailing dot, not as Avahi spelt it.
        backend->ProcessResult(lookup);
        ASSERT_EQ(recorder.replies.size(), 2u) << avahi;
        EXPECT_EQ(recorder.replies[1].host, dnsSd) << "the lookup's host name, as asked";
        EXPECT_EQ(recorder.replies[1].address, "169.254.40.1");
    }
}

// A host name Avahi wrote but cannot read back (a zero byte, bytes that are not UTF-8) is shown
// as sent, with the rest of the answer; no lookup starts for it, and the engine's own lookup
// fails at its open, as any lookup Avahi cannot take does. Only text Avahi does not write names
// nothing: that resolve ends with an error, as a failed resolve does, and starts nothing.
TEST_F(AvahiRequests, AHostNameIsShownAsSentUnlessAvahiDoesNotWriteIt) {
    // Hosts Avahi may report. An empty expectation means the text is no name in Avahi's spelling
    // at all: an escape above 255, a trailing backslash, an empty label. The other two decode to
    // names that cannot be asked for again: \255 gives the raw byte 0xff, which is not UTF-8, and
    // \000 gives a zero byte, which dns_sd.h's form keeps as \000.
    const std::pair<const char*, std::string> hosts[] = {
        {"a\\300.local", ""},
        {"bad\\", ""},
        {"a..local", ""},
        {"\\255x.local", "\xffx.local."},
        {"nul\\000host.local", "nul\\000host.local."},
    };
    for (const auto& [host, shown] : hosts) {
        recorder.replies.clear();
        DNSServiceRef ref = nullptr;
        ASSERT_EQ(
            backend->Resolve(&ref, 0, 2, "Printer", "_ipp._tcp.", "local.", OnResolve, &recorder),
            kDNSServiceErr_NoError);
        const size_t started = source->started.size();
        // A one-string TXT list, freed right after the event and before the reply is read. The
        // reply checked below must carry it in wire form: a length byte of 6, then "path=/".
        AvahiStringList* txt = avahi_string_list_add(nullptr, "path=/");
        Of(ref).OnResolved(2, "Printer", "_ipp._tcp", "local", host, 631, txt,
                           TxtListOrder::LastFirst);
        avahi_string_list_free(txt);
        // No early lookup is started for any of these hosts, even before the reply is read.
        EXPECT_EQ(source->started.size(), started) << host << ": no lookup";
        DNSServiceRef lookup = nullptr;
        // On a successful reply the engine's lookup of the shown host is tried, and it must be
        // refused at open with BadParam. An error reply asks for nothing.
        recorder.onReply = [&](const Seen& reply) {
            if (reply.error != kDNSServiceErr_NoError) return;
            EXPECT_EQ(
                backend->GetAddrInfo(&lookup, kDNSServiceFlagsTimeout, 2, kDNSServiceProtocol_IPv4,
                                     reply.host.c_str(), OnAddress, &recorder),
                kDNSServiceErr_BadParam)
                << host;
        };
        backend->ProcessResult(ref);
        recorder.onReply = nullptr;
        ASSERT_EQ(recorder.replies.size(), 1u) << host;
        const Seen& reply = recorder.replies[0];
        EXPECT_EQ(reply.flags, 0u) << host;
        // Text that names nothing ends the resolve with an error and flags 0, and there is nothing
        // more to check.
        if (shown.empty()) {
            EXPECT_EQ(reply.error, kDNSServiceErr_BadParam) << host;
            continue;
        }
        // For a name shown as sent, the rest of the resolve comes through whole: full name, port,
        // interface and TXT.
        EXPECT_EQ(reply.error, kDNSServiceErr_NoError) << host;
        EXPECT_EQ(reply.host, shown);
        EXPECT_EQ(reply.fullName, "Printer._ipp._tcp.local.");
        EXPECT_EQ(reply.port, 631);
        EXPECT_EQ(reply.interfaceIndex, 2u);
        EXPECT_EQ(reply.txt, (std::vector<unsigned char>{6, 'p', 'a', 't', 'h', '=', '/'}));
        // The lookup tried inside the callback failed at open, so its ref slot stayed null.
        EXPECT_EQ(lookup, nullptr) << host;
        EXPECT_EQ(source->started.size(), started) << host << ": nothing opened";
    }
}

// A type Avahi cannot read back is enumerated as sent; nothing is started for it, and the
// engine's browse of it fails at its open.
TEST_F(AvahiRequests, ATypeAvahiCannotReadBackIsEnumeratedAsSent) {
    DNSServiceRef types = nullptr;
    ASSERT_EQ(backend->Browse(&types, 0, 0, "_services._dns-sd._udp", "", OnBrowse, &recorder),
              kDNSServiceErr_NoError);
    // This type holds an escape that decodes to a byte that is not UTF-8, and a zero byte, so
    // Avahi cannot take it back. The reply shows \255 decoded to the byte 0xff and keeps the zero
    // byte escaped as \000.
    Of(types).OnServiceType(2, AVAHI_PROTO_INET, true, "_b\\255\\000d._tcp", "local");
    Of(types).OnAllForNow();
    // Only the enumeration is started: no early browse begins for a type that could not be asked
    // for.
    EXPECT_EQ(source->started.size(), 1u) << "no early browse";
    DNSServiceRef browse = nullptr;
    recorder.onReply = [&](const Seen& type) {
        // The reply's regtype is "_tcp.local.", so the type to browse is rebuilt from its name
        // plus "._tcp".
        const std::string regtype = type.name + "._tcp";
        EXPECT_EQ(backend->Browse(&browse, 0, 0, regtype.c_str(), "", OnBrowse, &recorder),
                  kDNSServiceErr_BadParam);
    };
    backend->ProcessResult(types);
    recorder.onReply = nullptr;
    ASSERT_EQ(recorder.replies.size(), 1u);
    EXPECT_EQ(recorder.replies[0].name, "_b\xff\\000d");
    EXPECT_EQ(recorder.replies[0].regtype, "_tcp.local.");
    EXPECT_EQ(browse, nullptr);
    // The refused browse started nothing beyond the enumeration.
    EXPECT_EQ(source->started.size(), 1u);
}

// Once the service is gone, a follow-up that an early request stands for fails as it would had
// none been started: at once, with the error that makes the engine tell the user.
TEST_F(AvahiRequests, FollowUpsFailAsFreshOpensOnceTheServiceIsGone) {
    DNSServiceRef types = nullptr;
    ASSERT_EQ(backend->Browse(&types, 0, 0, "_services._dns-sd._udp", "", OnBrowse, &recorder),
              kDNSServiceErr_NoError);
    Of(types).OnServiceType(2, AVAHI_PROTO_INET, true, "_ipp._tcp", "local");
    Request& browse = LastStarted();
    browse.OnService(2, AVAHI_PROTO_INET, true, "Lab Printer", "_ipp._tcp", "local");
    Request& resolve = LastStarted();
    resolve.OnResolved(2, "Lab Printer", "_ipp._tcp", "local", "printer-1.local", 631, nullptr,
                       TxtListOrder::RecordOrder);
    // The whole early chain exists before the daemon goes: enumeration, browse, resolve and
    // lookup.
    ASSERT_EQ(source->started.size(), 4u);
    // With the source no longer running, each open below must fail at once with ServiceNotRunning
    // even though an early request for it exists. It must also leave its ref null and adopt
    // nothing.
    source->running = false;

    DNSServiceRef ref = nullptr;
    EXPECT_EQ(backend->Browse(&ref, 0, 0, "_ipp._tcp", "", OnBrowse, &recorder),
              kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(
        backend->Resolve(&ref, 0, 2, "Lab Printer", "_ipp._tcp.", "local.", OnResolve, &recorder),
        kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(backend->GetAddrInfo(&ref, kDNSServiceFlagsTimeout, 2, kDNSServiceProtocol_IPv4,
                                   "printer-1.local.", OnAddress, &recorder),
              kDNSServiceErr_ServiceNotRunning);
    // All three opens shared this slot, and each left it null.
    EXPECT_EQ(ref, nullptr);
    EXPECT_TRUE(source->adopted.empty()) << "nothing adopted";
    EXPECT_EQ(source->started.size(), 4u);
}

// A resolve started early that gave up before the engine asked for it is not handed over: the
// engine's resolve asks anew.
TEST_F(AvahiRequests, AnEarlyResolveThatFailedIsNotAdopted) {
    const DNSServiceRef ipp = BrowseIpp();
    Of(ipp).OnService(2, AVAHI_PROTO_INET, true, "Lab Printer", "_ipp._tcp", "local");
    ASSERT_EQ(source->started.size(), 2u);
    // started[1] is the early resolve; the browse is at 0.
    const auto early = source->started[1];
    // The failure comes before the engine asks, so this early request must not be handed over.
    early->OnFailure(kDNSServiceErr_Timeout);

    DNSServiceRef resolve = nullptr;
    ASSERT_EQ(backend->Resolve(&resolve, 0, 2, "Lab Printer", "_ipp._tcp.", "local.", OnResolve,
                               &recorder),
              kDNSServiceErr_NoError);
    EXPECT_NE(resolve, early->Ref());
    EXPECT_EQ(source->started.size(), 3u) << "a resolve of its own";
    // The failed early resolve is counted as stopped exactly once, so a second stop would also
    // fail the check.
    EXPECT_EQ(std::count(source->stopped.begin(), source->stopped.end(), early), 1);
}

// A type enumerated after the enumeration's batch was handed over is never asked for: no browse
// starts for it, and one started for a type the engine did not take up is stopped.
TEST_F(AvahiRequests, EarlyBrowsesEndWithTheEnumerationsBatch) {
    DNSServiceRef types = nullptr;
    ASSERT_EQ(backend->Browse(&types, 0, 0, "_services._dns-sd._udp", "", OnBrowse, &recorder),
              kDNSServiceErr_NoError);
    // The enumeration is the only request started so far, so it is the last one.
    Request& enumeration = LastStarted();
    enumeration.OnServiceType(2, AVAHI_PROTO_INET, true, "_ipp._tcp", "local");
    enumeration.OnAllForNow();
    // Arrives between the end of the batch and the engine's read.
    enumeration.OnServiceType(2, AVAHI_PROTO_INET, true, "_http._tcp", "local");
    // The late type still starts an early browse, beside the enumeration and _ipp's browse.
    ASSERT_EQ(source->started.size(), 3u);
    const auto ippEarly = source->started[1];
    const auto httpEarly = source->started[2];
    // The late browse's answer starts a resolve of its own, the fourth request.
    httpEarly->OnService(2, AVAHI_PROTO_INET, true, "Web", "_http._tcp", "local");
    ASSERT_EQ(source->started.size(), 4u);
    const auto httpResolve = source->started[3];

    DNSServiceRef ipp = nullptr;
    // The engine opens _ipp's browse inside the callback, so that early browse is adopted while
    // its type's answer is being handed over.
    recorder.onReply = [&](const Seen&) { ipp = BrowseIpp(); };
    // Reading the batch hands over only _ipp. After it, the enumeration is stopped, and so is
    // every early request the engine did not take up, together with what those started.
    backend->ProcessResult(types);
    ASSERT_EQ(recorder.replies.size(), 1u) << "the late type is not handed over";
    EXPECT_EQ(recorder.replies[0].name, "_ipp");
    EXPECT_EQ(recorder.replies[0].flags, kDNSServiceFlagsAdd);

    // Counts exactly one stop per request, so a request stopped twice also fails the check.
    const auto stopped = [&](const std::shared_ptr<Request>& r) {
        return std::count(source->stopped.begin(), source->stopped.end(), r) == 1;
    };
    EXPECT_TRUE(stopped(source->started[0])) << "the enumeration itself";
    EXPECT_TRUE(stopped(httpEarly)) << "never adopted";
    EXPECT_TRUE(stopped(httpResolve)) << "started by a browse never adopted";
    EXPECT_FALSE(stopped(ippEarly)) << "adopted by the engine's browse";
    EXPECT_EQ(ipp, ippEarly->Ref());

    // The enumeration is already stopped, but an event from Avahi's thread can still arrive; it
    // must start nothing.
    enumeration.OnServiceType(2, AVAHI_PROTO_INET, true, "_ssh._tcp", "local");
    EXPECT_EQ(source->started.size(), 4u) << "no browse for a type seen afterwards";
}

// Browsing again closes a sweep's requests before their batches were handed over. What their
// answers started early is closed with them, down the line, and a new sweep starts its own.
TEST_F(AvahiRequests, ClosingARequestClosesWhatItStartedEarly) {
    DNSServiceRef types = nullptr;
    ASSERT_EQ(backend->Browse(&types, 0, 0, "_services._dns-sd._udp", "", OnBrowse, &recorder),
              kDNSServiceErr_NoError);
    // The type starts an early browse, and its instance starts an early resolve: three requests,
    // each started by the one before.
    Of(types).OnServiceType(2, AVAHI_PROTO_INET, true, "_ipp._tcp", "local");
    ASSERT_EQ(source->started.size(), 2u);
    const auto browseEarly = source->started[1];
    browseEarly->OnService(2, AVAHI_PROTO_INET, true, "Lab Printer", "_ipp._tcp", "local");
    ASSERT_EQ(source->started.size(), 3u);
    const auto resolveEarly = source->started[2];

    // Closing the enumeration before its batch was read.
    backend->RefDeallocate(types);
    // Each of the three is stopped once and its descriptor closed; the early ones go down the
    // chain with the one that started them.
    for (const auto& request : {source->started[0], browseEarly, resolveEarly}) {
        EXPECT_EQ(std::count(source->stopped.begin(), source->stopped.end(), request), 1);
        EXPECT_EQ(request->Fd(), -1) << "its descriptor is closed";
    }
    // Avahi's thread may still report for a closed one before it sees the stop.
    resolveEarly->OnResolved(2, "Lab Printer", "_ipp._tcp", "local", "printer-1.local", 631,
                             nullptr, TxtListOrder::RecordOrder);
    // In an open request, this answer, like the resolve's host above, would start a follow-up.
    browseEarly->OnService(2, AVAHI_PROTO_INET, true, "Other", "_ipp._tcp", "local");
    EXPECT_EQ(source->started.size(), 3u) << "a closed request starts nothing";

    // The earlier sweep's early browse is closed, so the next browse of the type does not take it
    // and starts the fourth request. No reply was delivered at any point.
    const DNSServiceRef ipp = BrowseIpp();
    EXPECT_NE(ipp, browseEarly->Ref()) << "the next sweep's browse is a new one";
    EXPECT_EQ(source->started.size(), 4u);
    EXPECT_TRUE(recorder.replies.empty());
}

// Each sweep may start its instance browses early; closing a sweep gives their places back.
TEST_F(AvahiRequests, ClosedSweepsLeaveRoomForEarlyBrowses) {
    // Runs twice the per-parent limit's worth of sweeps. Each sweep is a new enumeration whose one
    // early browse the engine adopts and then closes. If closed sweeps kept their places, a later
    // sweep would be refused its early browse and the ASSERT on the count would fail.
    for (size_t sweep = 0; sweep < 2 * EarlyRequests::kMaxBrowsesPerParent; ++sweep) {
        DNSServiceRef types = nullptr;
        ASSERT_EQ(backend->Browse(&types, 0, 0, "_services._dns-sd._udp", "", OnBrowse, &recorder),
                  kDNSServiceErr_NoError);
        const size_t before = source->started.size();
        Of(types).OnServiceType(2, AVAHI_PROTO_INET, true, "_ipp._tcp", "local");
        ASSERT_EQ(source->started.size(), before + 1) << "sweep " << sweep;
        // The engine takes the browse up, and closes it with the sweep.
        const DNSServiceRef ipp = BrowseIpp();
        // The engine's browse adopts the early one, so both refer to the last started request.
        ASSERT_EQ(ipp, source->started.back()->Ref()) << "sweep " << sweep;
        // The adopted browse is closed first, then its sweep's enumeration.
        backend->RefDeallocate(ipp);
        backend->RefDeallocate(types);
    }
}

TEST_F(AvahiRequests, ResolveIsOneAnswerWithWireTxtAndDottedHost) {
    DNSServiceRef ref = nullptr;
    ASSERT_EQ(
        backend->Resolve(&ref, 0, 2, "Café Web", "_http._tcp.", "local.", OnResolve, &recorder),
        kDNSServiceErr_NoError);
    // The query keeps the instance name as given, accented letter and space included, and drops
    // the trailing dots of type and domain.
    const Query& q = Of(ref).query();
    EXPECT_EQ(q.name, "Café Web");
    EXPECT_EQ(q.type, "_http._tcp");
    EXPECT_EQ(q.domain, "local");
    EXPECT_EQ(q.interface, 2);

    // avahi_string_list_add puts each new string at the head, so this list reads lang=fr then
    // path=/. With TxtListOrder::LastFirst, the reply's TXT comes out in the order the strings
    // were added, path=/ first.
    AvahiStringList* txt = avahi_string_list_add(nullptr, "path=/");
    txt = avahi_string_list_add(txt, "lang=fr");
    Of(ref).OnResolved(2, "Café Web", "_http._tcp", "local", "nas-2.local", 8080, txt,
                       TxtListOrder::LastFirst);
    avahi_string_list_free(txt);
    // A resolve ends with its first answer, without waiting for a batch end, so the reply has
    // neither Add nor MoreComing.
    EXPECT_TRUE(Of(ref).Ended());
    backend->ProcessResult(ref);
    ASSERT_EQ(recorder.replies.size(), 1u);
    const Seen& s = recorder.replies[0];
    EXPECT_EQ(s.flags, 0u);
    // The full name escapes the space as \032 and keeps the UTF-8 "é" as it is.
    EXPECT_EQ(s.fullName, "Café\\032Web._http._tcp.local.");
    EXPECT_EQ(s.host, "nas-2.local.");
    EXPECT_EQ(s.port, 8080);
    // Wire TXT: each string follows a length byte, 6 for "path=/" and 7 for "lang=fr".
    const std::string wire = "\x06path=/\x07lang=fr";
    EXPECT_EQ(s.txt, std::vector<unsigned char>(wire.begin(), wire.end()));
}

// dns_sd.h's subtype form asks Avahi for the subtype's name; its answers name the service by its
// type, as dns_sd.h's do, and so lead to the resolve the engine asks for next.
TEST_F(AvahiRequests, ASubtypeIsBrowsedAndAnsweredUnderItsType) {
    // Forms of a subtype browse, each paired with the type Avahi is asked for. "type,sub" becomes
    // "sub._sub.type", and a trailing dot on the type is dropped. A form already in "_sub" shape
    // passes as it is, and an escaped comma in the subtype becomes \044, its decimal code.
    const std::pair<const char*, const char*> forms[] = {
        {"_http._tcp,_printer", "_printer._sub._http._tcp"},
        {"_http._tcp.,_printer", "_printer._sub._http._tcp"},
        {"_printer._sub._http._tcp", "_printer._sub._http._tcp"},
        {"_http._tcp,_a\\,b", "_a\\044b._sub._http._tcp"},
    };
    for (const auto& [regtype, avahiType] : forms) {
        DNSServiceRef ref = nullptr;
        ASSERT_EQ(backend->Browse(&ref, 0, 0, regtype, "", OnBrowse, &recorder),
                  kDNSServiceErr_NoError)
            << regtype;
        EXPECT_EQ(Of(ref).query().type, avahiType);
        // Each form's browse is closed before the next, so each stands alone.
        backend->RefDeallocate(ref);
    }

    recorder.replies.clear();
    DNSServiceRef browse = nullptr;
    ASSERT_EQ(backend->Browse(&browse, 0, 0, "_http._tcp,_printer", "", OnBrowse, &recorder),
              kDNSServiceErr_NoError);
    // Avahi names what a subtype's PTR points at by the instance's own type.
    Of(browse).OnService(2, AVAHI_PROTO_INET, true, "Office Printer", "_http._tcp", "local");
    // The answer's early resolve asks under "_http._tcp", the type in the answer, which is also
    // what the engine's resolve built from the reply asks for.
    Request& early = LastStarted();
    EXPECT_EQ(early.query().kind, RequestKind::Resolve);
    EXPECT_EQ(early.query().type, "_http._tcp");
    Of(browse).OnAllForNow();
    DNSServiceRef resolve = nullptr;
    // The engine builds its resolve only from the reply's fields.
    recorder.onReply = [&](const Seen& seen) {
        EXPECT_EQ(backend->Resolve(&resolve, 0, seen.interfaceIndex, seen.name.c_str(),
                                   seen.regtype.c_str(), seen.domain.c_str(), OnResolve, &recorder),
                  kDNSServiceErr_NoError);
    };
    backend->ProcessResult(browse);
    recorder.onReply = nullptr;
    ASSERT_EQ(recorder.replies.size(), 1u);
    EXPECT_EQ(recorder.replies[0].regtype, "_http._tcp.") << "the type, not the subtype";
    EXPECT_EQ(resolve, early.Ref()) << "the resolve the engine opens from the reply";
}

// A type the network does not enumerate is browsed as any other: nothing waits for it, so the
// browse opens anew, and its answers start what the engine asks for next.
TEST_F(AvahiRequests, ATypeNoEnumerationNamedIsBrowsedAsAnyOther) {
    DNSServiceRef types = nullptr;
    ASSERT_EQ(backend->Browse(&types, 0, 0, "_services._dns-sd._udp", "", OnBrowse, &recorder),
              kDNSServiceErr_NoError);
    // The enumeration names only "_http._tcp", which starts that type's early browse.
    Of(types).OnServiceType(2, AVAHI_PROTO_INET, true, "_http._tcp", "local");
    const size_t started = source->started.size();
    DNSServiceRef matter = nullptr;
    ASSERT_EQ(backend->Browse(&matter, 0, 0, "_matter._tcp", "", OnBrowse, &recorder),
              kDNSServiceErr_NoError);
    // Nothing was waiting for "_matter._tcp", so the engine's browse is a new request, the last
    // one started.
    ASSERT_EQ(source->started.size(), started + 1);
    EXPECT_EQ(&LastStarted(), &Of(matter));
    Of(matter).OnService(2, AVAHI_PROTO_INET6, true, "Matter Light", "_matter._tcp", "local");
    // Its answer still starts the resolve the engine will ask for, as an early browse's answer
    // would.
    EXPECT_EQ(source->started.size(), started + 2);
    EXPECT_EQ(LastStarted().query().kind, RequestKind::Resolve) << "its answer's resolve";
    Of(matter).OnAllForNow();
    backend->ProcessResult(matter);
    ASSERT_EQ(recorder.replies.size(), 1u);
    EXPECT_EQ(recorder.replies[0].name, "Matter Light");
    EXPECT_EQ(recorder.replies[0].regtype, "_matter._tcp.");
}

// An IPv6 address comes as dns_sd.h delivers it: a sockaddr_in6, scoped to the interface it was
// seen on when it is link-local. A lookup gives only the families it asked for; protocol 0
// asks for both.
TEST_F(AvahiRequests, AddressesOfTheFamiliesAskedForAsDnsSdDeliversThem) {
    // linkLocal is fe80::30:21, whose reply needs a scope, and global is 2001:db8::30:21, whose
    // reply does not.
    const unsigned char v4[] = {169, 254, 30, 21};
    const unsigned char linkLocal[16] = {0xfe, 0x80, 0, 0, 0, 0,    0, 0,
                                         0,    0,    0, 0, 0, 0x30, 0, 0x21};
    const unsigned char global[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0,    0, 0,
                                      0,    0,    0,    0,    0, 0x30, 0, 0x21};
    struct Case {
        DNSServiceProtocol protocol;
        std::vector<std::string> expected;  // address%scope, in the order they came
    };
    // Each expected entry is address%scope, in arrival order. The link-local address is fed a
    // second time over the IPv4 transport and gives no second reply, so even the both-families
    // list has three entries. A protocol of 0 gives the same as kBothFamilies.
    const Case cases[] = {
        {kDNSServiceProtocol_IPv4, {"169.254.30.21%0"}},
        {kDNSServiceProtocol_IPv6, {"fe80::30:21%2", "2001:db8::30:21%0"}},
        {kBothFamilies, {"fe80::30:21%2", "169.254.30.21%0", "2001:db8::30:21%0"}},
        {0, {"fe80::30:21%2", "169.254.30.21%0", "2001:db8::30:21%0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        recorder.replies.clear();
        DNSServiceRef ref = nullptr;
        ASSERT_EQ(backend->GetAddrInfo(&ref, kDNSServiceFlagsTimeout, 2, c.protocol,
                                       "dual-nas.local.", OnAddress, &recorder),
                  kDNSServiceErr_NoError);
        Request& lookup = Of(ref);
        // A zero protocol is stored as both families.
        EXPECT_EQ(lookup.Families(), c.protocol ? c.protocol : kBothFamilies);
        // Four events: the link-local address over IPv6, the IPv4 address, the link-local address
        // again over IPv4, and the global address over IPv6. Only the families asked for pass.
        lookup.OnAddressRecord(2, AVAHI_PROTO_INET6, true, linkLocal, sizeof linkLocal);
        lookup.OnAddressRecord(2, AVAHI_PROTO_INET, true, v4, sizeof v4);
        lookup.OnAddressRecord(2, AVAHI_PROTO_INET, true, linkLocal, sizeof linkLocal);
        lookup.OnAddressRecord(2, AVAHI_PROTO_INET6, true, global, sizeof global);
        // Both families report their cache exhausted in every case, and after both the lookup has
        // ended, whatever it asked for.
        lookup.OnCacheExhausted(kDNSServiceProtocol_IPv4);
        lookup.OnCacheExhausted(kDNSServiceProtocol_IPv6);
        EXPECT_TRUE(lookup.Ended());
        backend->ProcessResult(ref);
        std::vector<std::string> seen;
        for (const Seen& reply : recorder.replies) {
            EXPECT_EQ(reply.error, kDNSServiceErr_NoError);
            EXPECT_EQ(reply.addressPort, 0);
            EXPECT_EQ(reply.interfaceIndex, 2u);
            // scopeId is 2, the interface, only for the link-local address, and 0 for the IPv4 and
            // global ones.
            seen.push_back(reply.address + "%" + std::to_string(reply.scopeId));
        }
        EXPECT_EQ(seen, c.expected);
        backend->RefDeallocate(ref);
    }
}

// Early lookups ask for the families the engine's lookups ask for, so that its lookup of both
// adopts one; until it asks, they ask for IPv4 as it always has.
TEST_F(AvahiRequests, EarlyLookupsAskForWhatTheEnginesLookupsAsk) {
    // The first early lookup asks for IPv4 only, so the engine's lookup of both families does not
    // take it and opens its own. The next early lookup, started after the engine asked for both,
    // asks for both and is adopted.
    const DNSServiceRef ipp = BrowseIpp();
    // Drives one instance through its answer and its early resolve, then returns the early lookup
    // that resolve started.
    const auto resolved = [&](const char* name) -> Request& {
        Of(ipp).OnService(2, AVAHI_PROTO_INET, true, name, "_ipp._tcp", "local");
        LastStarted().OnResolved(2, name, "_ipp._tcp", "local", "printer-1.local", 631, nullptr,
                                 TxtListOrder::RecordOrder);
        return LastStarted();
    };
    EXPECT_EQ(resolved("A").query().families, kDNSServiceProtocol_IPv4);
    DNSServiceRef first = nullptr;
    ASSERT_EQ(backend->GetAddrInfo(&first, kDNSServiceFlagsTimeout, 2, kBothFamilies,
                                   "printer-1.local.", OnAddress, &recorder),
              kDNSServiceErr_NoError);
    // started[2] is A's early lookup, after the browse and A's resolve.
    EXPECT_NE(&Of(first), source->started[2].get()) << "an IPv4 lookup is not adopted";
    Request& early = resolved("B");
    EXPECT_EQ(early.query().families, kBothFamilies);
    DNSServiceRef second = nullptr;
    ASSERT_EQ(backend->GetAddrInfo(&second, kDNSServiceFlagsTimeout, 2, kBothFamilies,
                                   "printer-1.local.", OnAddress, &recorder),
              kDNSServiceErr_NoError);
    EXPECT_EQ(second, early.Ref());
}

TEST_F(AvahiRequests, AddressesAreIPv4SockaddrsMergedAcrossTransports) {
    DNSServiceRef ref = nullptr;
    ASSERT_EQ(backend->GetAddrInfo(&ref, kDNSServiceFlagsTimeout, 2, kDNSServiceProtocol_IPv4,
                                   "printer-1.local.", OnAddress, &recorder),
              kDNSServiceErr_NoError);
    // The host is asked for without its trailing dot, and kDNSServiceFlagsTimeout gives the query
    // a deadline.
    EXPECT_EQ(Of(ref).query().host, "printer-1.local");
    ASSERT_TRUE(Of(ref).query().deadline);
    const unsigned char a[] = {169, 254, 10, 11}, b[] = {169, 254, 10, 12};
    Of(ref).OnAddressRecord(2, AVAHI_PROTO_INET, true, a, 4);
    // The same address seen over the IPv6 transport merges with the first sighting, so only two
    // replies follow.
    Of(ref).OnAddressRecord(2, AVAHI_PROTO_INET6, true, a, 4);
    Of(ref).OnAddressRecord(2, AVAHI_PROTO_INET, true, b, 4);
    Of(ref).OnCacheExhausted();
    EXPECT_TRUE(Of(ref).Ended());
    backend->ProcessResult(ref);
    ASSERT_EQ(recorder.replies.size(), 2u);
    for (const Seen& reply : recorder.replies) {
        // Each address comes as an AF_INET sockaddr with port 0.
        EXPECT_EQ(reply.addressFamily, AF_INET);
        EXPECT_EQ(reply.addressPort, 0);
    }
    EXPECT_EQ(recorder.replies[0].address, "169.254.10.11");
    EXPECT_EQ(recorder.replies[0].flags, kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing);
    EXPECT_EQ(recorder.replies[1].address, "169.254.10.12");
    EXPECT_EQ(recorder.replies[1].flags, kDNSServiceFlagsAdd);
    EXPECT_EQ(recorder.replies[1].host, "printer-1.local.") << "the host name as it was asked";
}

// Once Avahi says the network has had its chance to answer the lookup's own question ("all for
// now"), a lookup ends: with the address that came late, or, for a host without one, with the
// timeout reply the deadline would have given. The deadline is the last resort.
TEST_F(AvahiRequests, AddressLookupEndsWhenTheNetworkHadItsChance) {
    struct Case {
        const char* what;
        bool lateAnswer;
        bool allForNow;
        std::string expected;  // the one reply: an address, or "" for the timeout
    };
    // Each case asks for the IPv4 addresses of one host. The cache runs out with nothing found,
    // then an address may arrive and Avahi may say all for now, before the deadline fires.
    const Case cases[] = {
        {"no IPv4 address: all for now ends it", false, true, ""},
        {"an answer after the cache but in time", true, true, "169.254.10.11"},
        {"Avahi never says: the deadline ends it", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.replies.clear();
        DNSServiceRef ref = nullptr;
        ASSERT_EQ(backend->GetAddrInfo(&ref, kDNSServiceFlagsTimeout, 2, kDNSServiceProtocol_IPv4,
                                       "six-only.local.", OnAddress, &recorder),
                  kDNSServiceErr_NoError);
        // The cache had nothing, and that alone ends nothing: the network may still answer.
        Of(ref).OnCacheExhausted();
        EXPECT_FALSE(Readable(backend->RefSockFD(ref))) << "the cache held nothing yet";
        const unsigned char address[] = {169, 254, 10, 11};
        if (c.lateAnswer) Of(ref).OnAddressRecord(2, AVAHI_PROTO_INET, true, address, 4);
        if (c.allForNow) Of(ref).OnAllForNow();
        // The deadline fires twice in every case. In the last case the first firing ends the
        // lookup, and the single reply checked below shows that no firing adds a reply once the
        // lookup has ended.
        Of(ref).OnDeadline();
        Of(ref).OnDeadline();
        backend->ProcessResult(ref);
        ASSERT_EQ(recorder.replies.size(), 1u);
        EXPECT_EQ(recorder.replies[0].flags & kDNSServiceFlagsMoreComing, 0u);
        EXPECT_EQ(recorder.replies[0].address, c.expected);
        // An empty expectation stands for the timeout reply: error Timeout and no address.
        EXPECT_EQ(recorder.replies[0].error,
                  c.expected.empty() ? kDNSServiceErr_Timeout : kDNSServiceErr_NoError);
    }
}

TEST_F(AvahiRequests, DaemonLossEndsOpenBatchesOnly) {
    // "done" ends its batch before the loss, while "open" still holds B when the loss comes.
    const DNSServiceRef done = BrowseIpp();
    Of(done).OnService(2, AVAHI_PROTO_INET, true, "A", "_ipp._tcp", "local");
    Of(done).OnAllForNow();
    const DNSServiceRef open = BrowseIpp();
    Of(open).OnService(2, AVAHI_PROTO_INET, true, "B", "_ipp._tcp", "local");
    // Every started request fails, the early resolves that both answers started included.
    for (auto& request : source->started) request->OnFailure(kDNSServiceErr_ServiceNotRunning);

    backend->ProcessResult(done);
    // The finished batch gets no error reply, only its answer A.
    ASSERT_EQ(recorder.replies.size(), 1u);
    backend->ProcessResult(open);
    ASSERT_EQ(recorder.replies.size(), 3u);
    EXPECT_EQ(recorder.replies[1].name, "B");
    EXPECT_EQ(recorder.replies[1].flags, kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing);
    // open's held B goes out with MoreComing, and the failure follows as the last reply, with
    // flags 0.
    EXPECT_EQ(recorder.replies[2].error, kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(recorder.replies[2].flags, 0u);
    EXPECT_FALSE(Readable(backend->RefSockFD(open)));
}

TEST_F(AvahiRequests, DeallocateStopsTheSourceAndForgetsTheRef) {
    const DNSServiceRef ref = BrowseIpp();
    Of(ref).OnService(2, AVAHI_PROTO_INET, true, "A", "_ipp._tcp", "local");
    ASSERT_EQ(source->started.size(), 2u) << "the browse, and the resolve its answer started";
    backend->RefDeallocate(ref);
    // The early resolve goes with the browse whose answer started it.
    ASSERT_EQ(source->stopped.size(), 2u) << "nobody will ask for that resolve any more";
    for (const auto& request : source->started) {
        EXPECT_EQ(std::count(source->stopped.begin(), source->stopped.end(), request), 1);
        EXPECT_EQ(request->Fd(), -1) << "its descriptor is closed";
    }
    // The ref is forgotten: asking for its descriptor gives -1, and reading it gives BadReference.
    EXPECT_EQ(backend->RefSockFD(ref), -1);
    EXPECT_EQ(backend->ProcessResult(ref), kDNSServiceErr_BadReference);
    // Avahi's thread may still report before it sees the stop; nothing may come of it.
    Of(ref).OnService(2, AVAHI_PROTO_INET, true, "B", "_ipp._tcp", "local");
    // Of(ref) still reaches the request because source->started holds it, and events after the
    // stop must produce no reply.
    Of(ref).OnAllForNow();
    EXPECT_TRUE(recorder.replies.empty());
}

TEST_F(AvahiRequests, CallbackMayDeallocateItsOwnRequest) {
    const DNSServiceRef ref = BrowseIpp();
    for (const char* name : {"A", "B", "C"}) {
        Of(ref).OnService(2, AVAHI_PROTO_INET, true, name, "_ipp._tcp", "local");
    }
    Of(ref).OnAllForNow();
    source->started.clear();  // the backend's hold is the only one left
    // The first callback deallocates the very request being read. ProcessResult must still return
    // NoError, and B and C must not be delivered.
    recorder.onReply = [&](const Seen& reply) { backend->RefDeallocate(reply.ref); };
    EXPECT_EQ(backend->ProcessResult(ref), kDNSServiceErr_NoError);
    EXPECT_EQ(recorder.replies.size(), 1u) << "nothing is delivered after the deallocation";
}

TEST_F(AvahiRequests, OpeningFailsAtOnceWhenTheDaemonIsGone) {
    // Only the source's running state is changed, so the refusal comes from the open itself,
    // before anything is started.
    source->running = false;
    DNSServiceRef ref = nullptr;
    EXPECT_EQ(backend->Browse(&ref, 0, 0, "_ipp._tcp", "", OnBrowse, &recorder),
              kDNSServiceErr_ServiceNotRunning);
    EXPECT_TRUE(source->started.empty());
}

// One refused open: a case name, the error expected, and a lambda that makes the open on the given
// backend with the given ref slot and context.
struct BadOpen {
    const char* what;
    DNSServiceErrorType expected;
    std::function<DNSServiceErrorType(Backend&, DNSServiceRef*, void*)> open;
};

TEST_F(AvahiRequests, ArgumentsAvahiWouldRefuseFailAtOpen) {
    // 64 bytes, one over the 63-byte limit of a DNS label.
    const std::string longName(64, 'n');
    const BadOpen cases[] = {
        {"no ref", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef*, void* c) {
             return b.Browse(nullptr, 0, 0, "_ipp._tcp", "", OnBrowse, c);
         }},
        {"no callback", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             return b.Browse(r, 0, 0, "_ipp._tcp", "", nullptr, c);
         }},
        {"no type", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             return b.Browse(r, 0, 0, nullptr, "", OnBrowse, c);
         }},
        {"type without underscore", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             return b.Browse(r, 0, 0, "ipp.tcp", "", OnBrowse, c);
         }},
        {"interface index beyond Avahi's range", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             // 0x80000000 does not fit a positive signed 32-bit index.
             return b.Browse(r, 0, 0x80000000u, "_ipp._tcp", "", OnBrowse, c);
         }},
        {"bad domain", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             return b.Browse(r, 0, 0, "_ipp._tcp", "a..b", OnBrowse, c);
         }},
        {"instance name over 63 bytes", kDNSServiceErr_BadParam,
         [&](Backend& b, DNSServiceRef* r, void* c) {
             return b.Resolve(r, 0, 2, longName.c_str(), "_ipp._tcp.", "local.", OnResolve, c);
         }},
        {"resolve without domain", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             return b.Resolve(r, 0, 2, "A", "_ipp._tcp.", nullptr, OnResolve, c);
         }},
        {"a protocol bit dns_sd.h does not define", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             // 0x4 is neither kDNSServiceProtocol_IPv4 (1) nor kDNSServiceProtocol_IPv6 (2).
             return b.GetAddrInfo(r, 0, 2, 0x4, "a.local.", OnAddress, c);
         }},
        // dns_sd.h's subtype form: the type, a comma and one subtype.
        {"two subtypes", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             return b.Browse(r, 0, 0, "_http._tcp,_printer,_scanner", "", OnBrowse, c);
         }},
        {"an empty subtype", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             return b.Browse(r, 0, 0, "_http._tcp,", "", OnBrowse, c);
         }},
        {"a subtype of two labels", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             return b.Browse(r, 0, 0, "_http._tcp,_a._b", "", OnBrowse, c);
         }},
        {"a subtype without a type", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             return b.Browse(r, 0, 0, ",_printer", "", OnBrowse, c);
         }},
        {"a subtype without its underscore", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             return b.Browse(r, 0, 0, "_http._tcp,printer", "", OnBrowse, c);
         }},
        {"empty host", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             // "." is only the root, so nothing is left to look up once the trailing dot goes.
             return b.GetAddrInfo(r, 0, 2, kDNSServiceProtocol_IPv4, ".", OnAddress, c);
         }},
        // Names dns_sd.h's presentation cannot hold, or Avahi cannot take.
        {"host ending in a backslash", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             return b.GetAddrInfo(r, 0, 2, kDNSServiceProtocol_IPv4, "a\\", OnAddress, c);
         }},
        {"host with a zero byte", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             return b.GetAddrInfo(r, 0, 2, kDNSServiceProtocol_IPv4, "a\\000b.local.", OnAddress,
                                  c);
         }},
        {"host that is not UTF-8", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             return b.GetAddrInfo(r, 0, 2, kDNSServiceProtocol_IPv4, "bad\xff.local.", OnAddress,
                                  c);
         }},
        {"type with an escape above 255", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             return b.Browse(r, 0, 0, "_ipp\\400._tcp", "", OnBrowse, c);
         }},
        {"resolve in a domain with an empty label", kDNSServiceErr_BadParam,
         [](Backend& b, DNSServiceRef* r, void* c) {
             return b.Resolve(r, 0, 2, "A", "_ipp._tcp.", "lo..cal.", OnResolve, c);
         }},
    };
    // Every case must fail with its expected error and leave the ref slot null.
    for (const BadOpen& c : cases) {
        DNSServiceRef ref = nullptr;
        EXPECT_EQ(c.open(*backend, &ref, &recorder), c.expected) << c.what;
        EXPECT_EQ(ref, nullptr) << c.what;
    }
    EXPECT_TRUE(source->started.empty()) << "nothing reached Avahi";
}

TEST_F(AvahiRequests, UnknownRefsAreRejected) {
    // The recorder's address was never handed out as a ref. It must be rejected without being used
    // as a request, and deallocating it must stop nothing.
    auto* bogus = reinterpret_cast<DNSServiceRef>(&recorder);
    EXPECT_EQ(backend->RefSockFD(bogus), -1);
    EXPECT_EQ(backend->ProcessResult(bogus), kDNSServiceErr_BadReference);
    backend->RefDeallocate(bogus);
    EXPECT_TRUE(source->stopped.empty());
}

// --- subordinates of a shared connection ---------------------------------------------------

class SharedRequests : public AvahiRequests {
protected:
    // Every test in this group starts with one shared connection open.
    SharedRequests() { EXPECT_EQ(backend->CreateConnection(&connection), kDNSServiceErr_NoError); }
    // With kDNSServiceFlagsShareConnection, *ref is read as the connection to share and
    // overwritten with the new subordinate's ref, so the slot is primed with the connection first.
    DNSServiceRef Shared(std::function<DNSServiceErrorType(DNSServiceRef*, DNSServiceFlags)> open) {
        DNSServiceRef ref = connection;
        EXPECT_EQ(open(&ref, kDNSServiceFlagsShareConnection), kDNSServiceErr_NoError);
        return ref;
    }
    DNSServiceRef SharedBrowse(const char* type) {
        return Shared([&](DNSServiceRef* r, DNSServiceFlags f) {
            return backend->Browse(r, f, 0, type, "", OnBrowse, &recorder);
        });
    }
    // One ProcessResult on the connection serves every subordinate's waiting replies.
    void Read() { EXPECT_EQ(backend->ProcessResult(connection), kDNSServiceErr_NoError); }

    DNSServiceRef connection = nullptr;
};

// Watching costs no descriptor per request: a connection's subordinates, and whatever their
// answers start early, have none.
TEST_F(SharedRequests, SubordinatesAndWhatTheyStartHoldNoDescriptor) {
    // Open descriptors are counted through /proc/self/fd before and after. The iterator's own
    // descriptor is counted both times, so it cancels out.
    const auto before = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                      std::filesystem::directory_iterator());
    std::vector<DNSServiceRef> refs;
    // Each of the 1500 subordinate browses gets one answer, which starts an early resolve, and
    // then ends its batch.
    for (int i = 0; i < 1500; ++i) {
        const DNSServiceRef ref = SharedBrowse("_ipp._tcp");
        Of(ref).OnService(2, AVAHI_PROTO_INET, true, ("P" + std::to_string(i)).c_str(), "_ipp._tcp",
                          "local");
        Of(ref).OnAllForNow();
        refs.push_back(ref);
    }
    const auto after = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                     std::filesystem::directory_iterator());
    EXPECT_EQ(after, before) << "1500 browses and the 1500 resolves they started";
    // The 1500 browses and their early resolves make 3000 requests, well over 2000.
    EXPECT_GT(source->started.size(), 2000u);
    // The connection's one descriptor carries all of their waiting answers.
    EXPECT_TRUE(Readable(backend->RefSockFD(connection)));
}

TEST_F(SharedRequests, ASharedOpenNamesAConnectionThatIsOpenAndServed) {
    const DNSServiceRef own = BrowseIpp();
    const DNSServiceRef subordinate = SharedBrowse("_ipp._tcp");
    // Names that are not a live shared connection: none, a request of its own, a subordinate, and
    // a pointer the backend never gave out. Each must give BadReference and leave the slot as it
    // was.
    for (DNSServiceRef named :
         {DNSServiceRef{}, own, subordinate, reinterpret_cast<DNSServiceRef>(&recorder)}) {
        DNSServiceRef ref = named;
        EXPECT_EQ(backend->Browse(&ref, kDNSServiceFlagsShareConnection, 0, "_ipp._tcp", "",
                                  OnBrowse, &recorder),
                  kDNSServiceErr_BadReference);
        EXPECT_EQ(ref, named) << "left as it was";
    }
    // After the source is lost the connection is still known, but a shared open and a new
    // connection both report ServiceNotRunning.
    source->Lose();
    DNSServiceRef ref = connection;
    EXPECT_EQ(backend->Resolve(&ref, kDNSServiceFlagsShareConnection, 2, "A", "_ipp._tcp.",
                               "local.", OnResolve, &recorder),
              kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(backend->CreateConnection(&ref), kDNSServiceErr_ServiceNotRunning);
}

TEST_F(SharedRequests, DeallocatingTheConnectionStopsEverySubordinate) {
    std::vector<DNSServiceRef> refs;
    for (const char* type : {"_ipp._tcp", "_http._tcp", "_ssh._tcp"})
        refs.push_back(SharedBrowse(type));
    const DNSServiceRef own = BrowseIpp();
    // Exactly the three subordinates are stopped, each once and each marked closed; the browse of
    // its own, outside the connection, keeps running.
    backend->RefDeallocate(connection);
    EXPECT_EQ(source->stopped.size(), 3u);
    for (DNSServiceRef ref : refs) {
        EXPECT_TRUE(Of(ref).Closed());
        EXPECT_EQ(std::count_if(source->stopped.begin(), source->stopped.end(),
                                [&](const auto& r) { return r->Ref() == ref; }),
                  1);
    }
    EXPECT_FALSE(Of(own).Closed()) << "a request of its own stays";
    // The connection's own ref is forgotten too.
    EXPECT_EQ(backend->RefSockFD(connection), -1);
    EXPECT_EQ(backend->ProcessResult(connection), kDNSServiceErr_BadReference);
}

// The engine asks for a follow-up inside the callback of the answer that named it, also while
// watching: what it asks for then is the early one, and what it does not ask for goes once the
// answer is handed over. Only a subordinate takes one a watched request started.
TEST_F(SharedRequests, EarlyFollowUpsOfLaterAnswersAreAdoptedOrGoOnceHandedOver) {
    const DNSServiceRef ipp = SharedBrowse("_ipp._tcp");
    Of(ipp).OnService(2, AVAHI_PROTO_INET, true, "First", "_ipp._tcp", "local");
    Of(ipp).OnAllForNow();
    // Handing over this batch drops the early resolve that "First" started, since nothing asked
    // for it in the callback.
    Read();
    ASSERT_EQ(source->started.size(), 2u);
    const auto unasked = source->started[1];
    EXPECT_TRUE(unasked->Closed()) << "handed over and not asked for: dropped";
    EXPECT_EQ(std::count(source->stopped.begin(), source->stopped.end(), unasked), 1);

    DNSServiceRef resolved = nullptr, own = nullptr;
    // In the callback, "Later" is resolved as a subordinate of the connection, and "Own" as a
    // request of its own, with flags 0.
    recorder.onReply = [&](const Seen& reply) {
        if (reply.name == "Later") {
            resolved = Shared([&](DNSServiceRef* r, DNSServiceFlags f) {
                return backend->Resolve(r, f, reply.interfaceIndex, "Later", reply.regtype.c_str(),
                                        reply.domain.c_str(), OnResolve, &recorder);
            });
        } else if (reply.name == "Own") {
            EXPECT_EQ(backend->Resolve(&own, 0, reply.interfaceIndex, "Own", reply.regtype.c_str(),
                                       reply.domain.c_str(), OnResolve, &recorder),
                      kDNSServiceErr_NoError);
        }
    };
    // Answers after the first batch arrive while the browse is watched, and each starts a watched
    // early resolve.
    Of(ipp).OnService(2, AVAHI_PROTO_INET, true, "Later", "_ipp._tcp", "local");
    const auto later = source->started.back();
    EXPECT_TRUE(later->Watched());
    Of(ipp).OnService(2, AVAHI_PROTO_INET, true, "Own", "_ipp._tcp", "local");
    const auto watchedOwn = source->started.back();
    // No OnAllForNow came, yet this read hands both answers over, and each callback asks for its
    // resolve.
    Read();
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(resolved, later->Ref()) << "the early resolve was adopted";
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, watchedOwn->Ref()) << "a request of its own does not take a watched one";
    EXPECT_TRUE(watchedOwn->Closed()) << "and that one goes, unasked";
    EXPECT_FALSE(later->Closed());
}

// Its object gone, a watched request's error is its last reply; a service gone is its
// connection's to say.
TEST_F(SharedRequests, AFailureAfterTheFirstBatchIsTheLastReply) {
    const DNSServiceRef ipp = SharedBrowse("_ipp._tcp");
    const DNSServiceRef http = SharedBrowse("_http._tcp");
    for (DNSServiceRef ref : {ipp, http}) {
        // Each gets one answer and a finished batch, read at once, so later events find both past
        // their first batch.
        Of(ref).OnService(2, AVAHI_PROTO_INET, true, "A", "_x._tcp", "local");
        Of(ref).OnAllForNow();
        Read();
    }
    // ipp fails, then an answer still comes in for it, then http fails because the service is
    // gone.
    Of(ipp).OnFailure(kDNSServiceErr_Unknown);
    Of(ipp).OnService(2, AVAHI_PROTO_INET, true, "B", "_ipp._tcp", "local");
    Of(http).OnFailure(kDNSServiceErr_ServiceNotRunning);
    Read();
    // After the read nothing waits on the connection.
    EXPECT_FALSE(Readable(backend->RefSockFD(connection)));
    // One reply beyond the two "A" answers: ipp's error, flags 0, as its last. The "B" after the
    // failure and http's ServiceNotRunning give none.
    ASSERT_EQ(recorder.replies.size(), 3u);
    EXPECT_EQ(recorder.replies[2].error, kDNSServiceErr_Unknown);
    EXPECT_EQ(recorder.replies[2].flags, 0u);
    EXPECT_EQ(recorder.replies[2].ref, ipp);
}

}  // namespace
}  // namespace dnssd::avahi
