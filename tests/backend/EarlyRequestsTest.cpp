// SPDX-License-Identifier: MIT
// Requests started early wait under the query the engine will make: the engine adopts its own,
// and what it never asks for goes with the batch of the request that started it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dnssd/avahi/EarlyRequests.h"
#include "tests/backend/FakeSource.h"
#include "tests/support/ReplyRecorder.h"

namespace dnssd::avahi {
namespace {

using testing_support::ReplyRecorder;

// Reply callback that does nothing: requests built by Make stand only as parents or as started
// children, and their replies are never read.
void Ignore(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*, const char*,
            const char*, void*) {}

// Interface defaults to 2 because adoption matches on kind, interface and host; the tests change
// one of these at a time to show a mismatch.
Query Lookup(const std::string& host, AvahiIfIndex interface = 2) {
    Query query;
    query.kind = RequestKind::Addresses;
    query.interface = interface;
    query.host = host;
    return query;
}

// Only the kind is set, for parents whose other fields play no part in what they may start.
Query OfKind(RequestKind kind) {
    Query query;
    query.kind = kind;
    return query;
}

Query Resolve(const std::string& name, const std::string& type) {
    Query query;
    query.kind = RequestKind::Resolve;
    query.interface = 2;
    query.name = name;
    query.type = type;
    return query;
}

Query Browse(const std::string& type) {
    Query query;
    query.kind = RequestKind::Services;
    query.type = type;
    return query;
}

// Creates a request directly, without the source, so it can serve as a parent; Ignore and a null
// context stand in for the engine's callback.
std::shared_ptr<Request> Make(const Query& query) {
    return Request::Create(query, Ignore, nullptr);
}

class Early : public testing::Test {
protected:
    // Starts a request for `query` from an answer of `parent`: the one started, or null.
    std::shared_ptr<Request> Start(const Request& parent, const Query& query) {
        // FakeSource records every Start, so a longer list after the call means EarlyRequests
        // started one, and the last entry is that request.
        const size_t before = source.started.size();
        early.Start(parent, query);
        return source.started.size() > before ? source.started.back() : nullptr;
    }
    // The engine asks for `query` while `delivering` is being read.
    std::shared_ptr<Request> Adopt(const Query& query, const Request* delivering) {
        // Chooses the recorder's callback to match the kind: Resolve and Addresses have their own,
        // and every other kind falls back to the browse callback.
        ReplyCallback callback = ReplyRecorder::OnBrowse;
        if (query.kind == RequestKind::Resolve) callback = ReplyRecorder::OnResolve;
        if (query.kind == RequestKind::Addresses) callback = ReplyRecorder::OnAddress;
        return early.Adopt(query, delivering, callback, &recorder, "asked.local.");
    }

    FakeSource source;
    // Declared after source, so it is built after the source and destroyed before it.
    EarlyRequests early{source};
    ReplyRecorder recorder;
    // Two parents standing for two separate answers, each allowed its own early lookup of the same
    // host.
    std::shared_ptr<Request> resolveA = Make(OfKind(RequestKind::Resolve));
    std::shared_ptr<Request> resolveB = Make(OfKind(RequestKind::Resolve));
};

TEST_F(Early, TheEngineTakesWhatItsOwnAnswerStarted) {
    const auto fromA = Start(*resolveA, Lookup("printer.local"));
    const auto fromB = Start(*resolveB, Lookup("printer.local"));
    ASSERT_TRUE(fromA && fromB) << "each resolve of one host starts a lookup for its asker";
    EXPECT_FALSE(Start(*resolveA, Lookup("printer.local"))) << "but only one per answer";

    // With resolveB delivering, its own lookup is taken first; the second call still finds fromA,
    // because none of resolveB's remain and any waiting match will do.
    EXPECT_EQ(Adopt(Lookup("printer.local"), resolveB.get()), fromB);
    EXPECT_EQ(Adopt(Lookup("printer.local"), resolveB.get()), fromA) << "any one answers";
    EXPECT_EQ(Adopt(Lookup("printer.local"), nullptr), nullptr) << "both were taken";
    EXPECT_EQ(source.adopted, (std::vector<std::shared_ptr<Request>>{fromB, fromA}))
        << "the worker hears of each adoption";
    EXPECT_FALSE(fromA->Early());
}

TEST_F(Early, WithoutItsOwnTheEngineTakesOneWhoseBatchHasEnded) {
    const auto open = Start(*resolveA, Lookup("printer.local"));
    const auto complete = Start(*resolveB, Lookup("printer.local"));
    const unsigned char address[] = {169, 254, 10, 11};
    complete->OnAddressRecord(2, AVAHI_PROTO_INET, true, address, sizeof address);
    complete->OnCacheExhausted();
    ASSERT_TRUE(complete->Ended());
    EXPECT_EQ(Adopt(Lookup("printer.local"), nullptr), complete);
}

TEST_F(Early, AQueryDiffersByEveryFieldTheEngineAsksWith) {
    ASSERT_TRUE(Start(*resolveA, Lookup("printer.local", 2)));
    // A mismatched Adopt takes nothing and leaves the lookup waiting, so the last call in this
    // test still finds it.
    EXPECT_EQ(Adopt(Lookup("printer.local", 3), nullptr), nullptr) << "another interface";
    EXPECT_EQ(Adopt(Lookup("Printer.local", 2), nullptr), nullptr) << "another host";
    Query resolve = Lookup("printer.local", 2);
    resolve.kind = RequestKind::Resolve;
    EXPECT_EQ(Adopt(resolve, nullptr), nullptr) << "another kind";
    EXPECT_NE(Adopt(Lookup("printer.local", 2), nullptr), nullptr);
}

TEST_F(Early, WhatNobodyTookGoesWithItsParentAndWhatThatStarted) {
    const auto enumeration = Make(OfKind(RequestKind::ServiceTypes));
    const auto ipp = Start(*enumeration, Browse("_ipp._tcp"));
    const auto http = Start(*enumeration, Browse("_http._tcp"));
    const auto printer = Start(*ipp, Resolve("Printer", "_ipp._tcp"));
    const auto other = Start(*resolveA, Lookup("other.local"));
    // The four waiting are ipp, http, printer (started from ipp's answer) and other.
    ASSERT_EQ(early.Waiting(), 4u);
    ASSERT_EQ(Adopt(Browse("_http._tcp"), enumeration.get()), http);

    // Drops what the enumeration started that nobody took, and in turn what those started; http
    // was adopted, so it stays out of this.
    early.DropStartedBy(*enumeration);
    EXPECT_EQ(source.stopped, (std::vector<std::shared_ptr<Request>>{ipp, printer}))
        << "the type never asked for, and the resolve its answer started";
    for (const auto& dropped : {ipp, printer}) EXPECT_EQ(dropped->Fd(), -1) << "closed";
    EXPECT_EQ(early.Waiting(), 1u) << "another parent's lookup waits on";
    // Avahi's thread may still be handing them an answer.
    EXPECT_FALSE(Start(*ipp, Resolve("Late Printer", "_ipp._tcp")))
        << "a dropped request starts nothing";
    // A second drop finds nothing left to stop, so the stopped list keeps its two entries.
    early.DropStartedBy(*enumeration);
    EXPECT_EQ(source.stopped.size(), 2u);
    // Closes what remains without calling the source, so the stopped list stays at two.
    early.CloseAll();
    EXPECT_EQ(early.Waiting(), 0u);
    EXPECT_EQ(other->Fd(), -1);
    EXPECT_EQ(source.stopped.size(), 2u) << "the source is gone by then";
}

TEST_F(Early, NothingStartsFromARetiredBatchPastTheLimitsOrThatAvahiCannotTake) {
    const auto enumeration = Make(OfKind(RequestKind::ServiceTypes));
    // Fills this enumeration's browse allowance exactly to kMaxBrowsesPerParent.
    for (size_t i = 0; i < EarlyRequests::kMaxBrowsesPerParent; ++i)
        ASSERT_TRUE(Start(*enumeration, Browse("_t" + std::to_string(i) + "._tcp")));
    EXPECT_FALSE(Start(*enumeration, Browse("_one-more._tcp")))
        << "browses live long: one enumeration starts a bounded number";
    const auto another = Make(OfKind(RequestKind::ServiceTypes));
    EXPECT_TRUE(Start(*another, Browse("_one-more._tcp"))) << "the bound is per enumeration";
    EXPECT_FALSE(Start(*another, Browse("no-underscore._tcp"))) << "not a service type";

    early.DropStartedBy(*enumeration);
    // The limit counts live browses per parent, so dropping them frees the whole allowance again.
    EXPECT_TRUE(Start(*enumeration, Browse("_one-more._tcp"))) << "its count went with them";

    auto types = Make(OfKind(RequestKind::ServiceTypes));
    // One type, then all-for-now, then Deliver: the first batch is read and the request is
    // retired.
    types->OnServiceType(2, AVAHI_PROTO_INET, true, "_ipp._tcp", "local");
    types->OnAllForNow();
    types->Deliver();
    ASSERT_TRUE(types->Retired());
    EXPECT_FALSE(Start(*types, Browse("_ipp._tcp"))) << "its answers are no longer read";

    early.CloseAll();
    // After CloseAll the waiting count starts from zero; kMaxWaiting bounds the total across all
    // parents, so a different parent is refused once it is reached.
    for (size_t i = 0; i < EarlyRequests::kMaxWaiting; ++i)
        ASSERT_TRUE(Start(*resolveA, Lookup("h" + std::to_string(i) + ".local")));
    EXPECT_FALSE(Start(*resolveB, Lookup("one-more.local")));
}

}  // namespace
}  // namespace dnssd::avahi
