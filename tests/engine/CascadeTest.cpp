// SPDX-License-Identifier: MIT
// The discovery cascade through the real dialog: service types, their instances, the resolved
// details and the addresses, read back as the tree, the status line and the alerts.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/DialogHarness.h"

using namespace Qt::StringLiterals;
using Harness = testing_support::EngineHarness;
using Kind = dnssd::ScriptedBackend::Kind;
using Request = Harness::Request;

namespace {

// Tests drive the dialog's discovery engine through a scripted DNS-SD backend. Each test queues
// replies on the requests the engine opened, ticks until they are read, then reads back the tree,
// the status line, the alerts, the engine's registries and the repaint count. The Report helpers
// chain into a cascade: each queues one reply and returns the follow-up request the engine opened
// for it. The Reach helpers use that chain to stop at a chosen level. The kLevels table runs the
// same reply cases against all four request kinds, and every test builds its own Harness, so no
// state carries between tests.
constexpr DNSServiceFlags kAdd = kDNSServiceFlagsAdd;
constexpr DNSServiceFlags kMore = kDNSServiceFlagsMoreComing;

// The handle the engine's RequestSockets and RequestItems are keyed by, so a test can look a
// scripted request up in them.
DNSServiceRef Ref(Request* request) {
    return dnssd::ScriptedBackend::RefOf(request);
}

// True while the engine still holds a socket for the request and would read further replies; false
// once it has retired it.
bool Registered(const Harness& h, Request* request) {
    return h.Engine().RequestSockets().contains(Ref(request));
}

// The expected display of raw network bytes as Qt decodes UTF-8, so invalid sequences become
// replacement characters here just as in the engine.
QString Shown(const std::string& bytes) {
    return QString::fromUtf8(bytes);
}

// Ticks until no registered request has a reply waiting; a retired request is never read again.
void Drain(Harness& h) {
    // Capped at 20 ticks so a request that keeps getting replies fails the test instead of hanging
    // it.
    for (int tick = 0; tick < 20; ++tick) {
        bool waiting = false;
        // A pending reply counts only on a registered request; one left on a retired request would
        // otherwise keep Drain ticking for nothing.
        for (const auto& r : h.scripted->Requests())
            waiting = waiting || (!r->pending.empty() && Registered(h, r.get()));
        // On an engine with nothing waiting this returns before any tick, so Drain on a quiet
        // engine changes nothing.
        if (!waiting) return;
        h.Tick();
    }
    // Reached only if replies were still waiting after the last of the 20 ticks.
    ADD_FAILURE() << "replies still waiting after 20 ticks";
}

// The enumeration reports `service` with type _tcp.local.; returns the instance browse for it.
Request* ReportType(Harness& h, const std::string& service, DNSServiceFlags flags = kAdd | kMore,
                    uint32_t interfaceIndex = 1) {
    // The reply's type field is "_tcp.local." and its name is `service`; the engine builds the
    // node and browse name "service._tcp" from them. The default kAdd | kMore keeps the
    // enumeration registered for later types, and the result is null if no browse was opened.
    h.scripted->QueueBrowse(h.Enumeration(), flags, interfaceIndex, 0, service, "_tcp.local.");
    Drain(h);
    return h.Browse(service + "._tcp");
}

// The browse reports instance `name`; returns the resolve opened for it.
Request* ReportInstance(Harness& h, Request* browse, const std::string& name,
                        uint32_t interfaceIndex = 1, DNSServiceFlags flags = kAdd | kMore) {
    // The instance's type is the browse's type plus a trailing dot, as a browse reply carries it:
    // "_ipp._tcp" becomes "_ipp._tcp.".
    h.scripted->QueueBrowse(browse, flags, interfaceIndex, 0, name, browse->type + ".");
    Drain(h);
    return h.Resolve(name);
}

// The resolve answers with `host`; returns the address lookup opened for it, if any.
Request* ReportDetails(Harness& h, Request* resolve, const std::string& host,
                       uint32_t interfaceIndex = 1, const std::string& txt = "",
                       DNSServiceFlags flags = kMore, uint16_t port = 631) {
    // The port goes through htons because the reply holds it in network byte order. The default
    // kMore, with no kAdd, leaves the resolve registered for more answers.
    h.scripted->QueueResolve(resolve, flags, interfaceIndex, 0, host, htons(port), txt);
    Drain(h);
    // Null when the engine opened no lookup, as for an interface index it cannot name.
    return h.Lookup(host);
}

// Each Reach helper opens the dialog and stops one level deeper than the last, returning that
// level's open request.
Request* ReachEnumeration(Harness& h) {
    h.Open();
    return h.Enumeration();
}
Request* ReachInstanceBrowse(Harness& h) {
    h.Open();
    return ReportType(h, "_ipp");
}
Request* ReachResolve(Harness& h) {
    Request* browse = ReachInstanceBrowse(h);
    // A null from the step before is passed on, so the caller's ASSERT_NE stops the test there
    // instead of dereferencing it.
    return browse ? ReportInstance(h, browse, "Printer") : nullptr;
}
Request* ReachLookup(Harness& h) {
    Request* resolve = ReachResolve(h);
    return resolve ? ReportDetails(h, resolve, "printer.local.") : nullptr;
}

// A status text the engine never writes, so a test can tell whether a reply changed the status
// line or left it alone.
void MarkStatus(Harness& h) {
    h.SetStatus(u"(earlier text)"_s);
}

// Gives interface 1 another description for one test; the harness's lab names come back after.
class InterfaceDescription {
public:
    // Only index 1 gets the given text; every other index is unknown for the lifetime of this
    // object.
    explicit InterfaceDescription(std::string description) {
        platform::SetInterfaceTableForTesting(
            [description](DWORD index) -> std::optional<std::string> {
                if (index == 1) return description;
                return std::nullopt;
            });
    }
    // Installs a table naming indices 1 to 3 "lab1" to "lab3" and no others, which the other tests
    // expect for those indices.
    ~InterfaceDescription() {
        platform::SetInterfaceTableForTesting([](DWORD index) -> std::optional<std::string> {
            if (index >= 1 && index <= 3) return "lab" + std::to_string(index);
            return std::nullopt;
        });
    }
};

// --- Service types

TEST(CascadeTypes, TheSameTypeTwiceGivesOneNodeOneBrowseAndOneStatusUpdate) {
    Harness h;
    h.Open();
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, "_ipp", "_tcp.local.");
    Drain(h);
    // The status names the last type whose browse was opened, even while the batch goes on.
    EXPECT_EQ(h.Status(), u"Browsing for instances of _ipp._tcp"_s);
    MarkStatus(h);

    // The same type seen on a second interface ends the batch and changes nothing else.
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 2, 0, "_ipp", "_tcp.local.");
    Drain(h);

    // Reported on interfaces 1 and 2, the type still gives a single node and a single browse.
    EXPECT_EQ(h.Tree(), u"_ipp._tcp\n"_s);
    EXPECT_EQ(h.scripted->FindAll(Kind::Browse, "_ipp._tcp").size(), 1u);
    EXPECT_EQ(h.Status(), u"(earlier text)"_s);
    // The second reply had no MoreComing, so the enumeration is retired at the end of that batch.
    EXPECT_FALSE(Registered(h, h.Enumeration()));
    EXPECT_TRUE(h.alerts.isEmpty());
}

// The reply names interface 2 and domain example.org., yet the browse opened for it is asked with
// flags 0, interface 0 and an empty domain.
TEST(CascadeTypes, TheInstanceBrowseCoversAllInterfacesInTheDefaultDomain) {
    Harness h;
    h.Open();
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 2, 0, "_ipp", "_tcp.local.",
                            "example.org.");
    Drain(h);

    Request* browse = h.Browse("_ipp._tcp");
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(browse->flags, 0u);
    EXPECT_EQ(browse->interfaceIndex, 0u);
    EXPECT_EQ(browse->domain, "");
    ASSERT_TRUE(Registered(h, browse));
    // The browse's item points at the node it fills; index 0 under the root shows it sits at the
    // top level.
    const RequestItem* root = h.Engine().RequestItems().find(Ref(browse));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->item->text, u"_ipp._tcp"_s);
    EXPECT_EQ(h.Root()->indexOfChild({&h.Model(), root->item}), 0) << "a top-level row";
}

// "_ipp" and "_IPP" are compared byte for byte: two nodes, two separate registered browses.
TEST(CascadeTypes, TypesDifferingOnlyInCaseAreTwoTypes) {
    Harness h;
    h.Open();
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, "_ipp", "_tcp.local.");
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 1, 0, "_IPP", "_tcp.local.");
    Drain(h);

    EXPECT_EQ(h.Root()->childCount(), 2);
    EXPECT_TRUE(h.Tree().contains(u"_ipp._tcp\n"_s));
    EXPECT_TRUE(h.Tree().contains(u"_IPP._tcp\n"_s));
    Request* lower = h.Browse("_ipp._tcp");
    Request* upper = h.Browse("_IPP._tcp");
    ASSERT_TRUE(lower && upper);
    EXPECT_NE(lower, upper);
    EXPECT_TRUE(Registered(h, lower) && Registered(h, upper));
}

// The last label of "_tcp.example.com." is dropped: "com" goes, giving "_ipp._tcp.example" for the
// node and the browse.
TEST(CascadeTypes, ATypeWithALongerDomainKeepsAllButItsLastLabel) {
    Harness h;
    h.Open();
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 1, 0, "_ipp", "_tcp.example.com.");
    Drain(h);
    EXPECT_EQ(h.Tree(), u"_ipp._tcp.example\n"_s);
    EXPECT_NE(h.Browse("_ipp._tcp.example"), nullptr);
}

// Neither sorting nor repainting happens mid-batch; both wait for the reply that carries no
// MoreComing.
TEST(CascadeTypes, ABatchOfTypesIsSortedAndRepaintedOnceAfterTheLast) {
    Harness h;
    h.Open();
    const int repaintsBefore = h.Repaints();
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, "_ssh", "_tcp.local.");
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, "_http", "_tcp.local.");
    Drain(h);
    EXPECT_EQ(h.Repaints(), repaintsBefore) << "no repaint before the batch ends";

    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 1, 0, "_ipp", "_tcp.local.");
    Drain(h);

    // The types arrived as _ssh, _http, _ipp and are shown sorted.
    EXPECT_EQ(h.Tree(), u"_http._tcp\n_ipp._tcp\n_ssh._tcp\n"_s);
    EXPECT_EQ(h.Repaints(), repaintsBefore + 1);
    for (const char* type : {"_ssh._tcp", "_http._tcp", "_ipp._tcp"}) {
        SCOPED_TRACE(type);
        ASSERT_NE(h.Browse(type), nullptr);
        EXPECT_TRUE(Registered(h, h.Browse(type)));
    }

    // The enumeration is retired: a type reported afterwards is never read.
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 1, 0, "_late", "_tcp.local.");
    // A single Tick, not Drain: the enumeration is no longer registered, so Drain would return
    // without ticking and prove nothing.
    h.Tick();
    EXPECT_EQ(h.Browse("_late._tcp"), nullptr);
    EXPECT_FALSE(h.Tree().contains(u"_late"_s));
}

// Only the _ipp._tcp browse fails to open; `attempts` counts how often the engine tries it.
TEST(CascadeTypes, AFailedBrowseIsNotRetriedWhenTheTypeComesAgain) {
    Harness h;
    int attempts = 0;
    h.scripted->SetOpenResult([&](const Request& r) -> DNSServiceErrorType {
        if (r.kind != Kind::Browse || r.type != "_ipp._tcp") return kDNSServiceErr_NoError;
        ++attempts;
        return kDNSServiceErr_NoMemory;
    });
    h.Open();
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, "_ipp", "_tcp.local.");
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 2, 0, "_ipp", "_tcp.local.");
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 3, 0, "_ipp", "_tcp.local.");
    Drain(h);

    // Three reports of the type on interfaces 1 to 3 give one attempt, one alert and the node
    // alone, with no browse under it.
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(h.alerts, QStringList{u"Error trying to browse service type: _ipp._tcp"_s});
    EXPECT_EQ(h.Tree(), u"_ipp._tcp\n"_s);
}

// --- Instances

TEST(CascadeInstances, ABatchIsSortedWithOneResolveEachAndOneRepaint) {
    // Instances arrive c, a, b in one batch and are checked after its last reply.
    Harness h;
    Request* browse = ReachInstanceBrowse(h);
    ASSERT_NE(browse, nullptr);
    const int repaintsBefore = h.Repaints();
    h.scripted->QueueBrowse(browse, kAdd | kMore, 1, 0, "printer c", "_ipp._tcp.");
    h.scripted->QueueBrowse(browse, kAdd | kMore, 1, 0, "printer a", "_ipp._tcp.");
    Drain(h);
    EXPECT_EQ(h.Repaints(), repaintsBefore);

    h.scripted->QueueBrowse(browse, kAdd, 1, 0, "printer b", "_ipp._tcp.");
    Drain(h);

    EXPECT_EQ(h.Tree(), u"_ipp._tcp\n  printer a\n  printer b\n  printer c\n"_s);
    EXPECT_EQ(h.Repaints(), repaintsBefore + 1);
    // The browse's last reply had no MoreComing, so it is retired.
    EXPECT_FALSE(Registered(h, browse));
    // The status names "printer b", the last instance whose resolve was opened, not the last in
    // sorted order.
    EXPECT_EQ(h.Status(), u"Resolving instance of printer b _ipp._tcp."_s);
    for (const char* name : {"printer a", "printer b", "printer c"}) {
        SCOPED_TRACE(name);
        Request* resolve = h.Resolve(name);
        ASSERT_NE(resolve, nullptr);
        EXPECT_EQ(h.scripted->FindAll(Kind::Resolve, name).size(), 1u);
        const RequestItem* item = h.Engine().RequestItems().find(Ref(resolve));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->item->text, QString::fromUtf8(name));
        EXPECT_EQ(item->item->parent->text, u"_ipp._tcp"_s);
    }
}

// The name carries a valid é and the lone byte 0xff; the resolve must get these exact bytes, not a
// decoded or repaired copy.
TEST(CascadeInstances, TheResolveGetsTheReplyFieldsUndecoded) {
    Harness h;
    Request* browse = ReachInstanceBrowse(h);
    ASSERT_NE(browse, nullptr);
    const std::string name =
        "Caf\xc3\xa9 \xff"
        "bytes";
    h.scripted->QueueBrowse(browse, kAdd, 3, 0, name, "_ipp._tcp.", "example.org.");
    Drain(h);

    Request* resolve = h.Resolve(name);
    ASSERT_NE(resolve, nullptr);
    // The resolve takes the reply's interface 3 and domain example.org. but is opened with flags
    // 0.
    EXPECT_EQ(resolve->flags, 0u);
    EXPECT_EQ(resolve->interfaceIndex, 3u);
    EXPECT_EQ(resolve->name, name);
    EXPECT_EQ(resolve->type, "_ipp._tcp.");
    EXPECT_EQ(resolve->domain, "example.org.");
    EXPECT_TRUE(h.alerts.isEmpty());
}

// The same instance name on interfaces 1 and 2 is two instances here, each with its own node and
// its own resolve.
TEST(CascadeInstances, OneInstanceOnTwoInterfacesGivesTwoNodesAndTwoResolves) {
    Harness h;
    Request* browse = ReachInstanceBrowse(h);
    ASSERT_NE(browse, nullptr);
    h.scripted->QueueBrowse(browse, kAdd | kMore, 1, 0, "Printer", "_ipp._tcp.");
    h.scripted->QueueBrowse(browse, kAdd, 2, 0, "Printer", "_ipp._tcp.");
    Drain(h);

    EXPECT_EQ(h.Tree(), u"_ipp._tcp\n  Printer\n  Printer\n"_s);
    const auto resolves = h.scripted->FindAll(Kind::Resolve, "Printer");
    ASSERT_EQ(resolves.size(), 2u);
    EXPECT_EQ(resolves[0]->interfaceIndex, 1u);
    EXPECT_EQ(resolves[1]->interfaceIndex, 2u);
    // Dereferenced, the two requests' items differ: each resolve fills its own node.
    EXPECT_NE(*h.Engine().RequestItems().find(Ref(resolves[0])),
              *h.Engine().RequestItems().find(Ref(resolves[1])));
}

// --- What every handler does with removals, errors and replies it can't place

struct Level {
    // Used only in SCOPED_TRACE output.
    const char* what;
    // Opens a fresh harness up to this level and returns the request that will get the reply.
    Request* (*reach)(Harness&);
    // Queues one reply with the given flags and error, so the same reply can be an add, a removal
    // or an error.
    void (*reply)(Harness&, Request*, DNSServiceFlags, DNSServiceErrorType);
    // Resolves and address lookups show every successful reply, removals included.
    bool showsRemovals;
};

// One entry per request kind, in cascade order. Each reply carries data that, as an ordinary add,
// would open the next level's request.
const Level kLevels[] = {
    {"enumeration", ReachEnumeration,
     [](Harness& h, Request* r, DNSServiceFlags f, DNSServiceErrorType e) {
         h.scripted->QueueBrowse(r, f, 1, e, "_ipp", "_tcp.local.");
     },
     false},
    {"instance browse", ReachInstanceBrowse,
     [](Harness& h, Request* r, DNSServiceFlags f, DNSServiceErrorType e) {
         h.scripted->QueueBrowse(r, f, 1, e, "Printer", "_ipp._tcp.");
     },
     false},
    {"resolve", ReachResolve,
     [](Harness& h, Request* r, DNSServiceFlags f, DNSServiceErrorType e) {
         // The TXT record is a length byte, 9, followed by the 9 bytes "txtvers=1".
         h.scripted->QueueResolve(r, f, 1, e, "printer.local.", htons(631), "\x09txtvers=1");
     },
     true},
    {"address lookup", ReachLookup,
     [](Harness& h, Request* r, DNSServiceFlags f, DNSServiceErrorType e) {
         h.scripted->QueueAddress(r, f, e, "10.0.0.1");
     },
     true},
};

// Every level is crossed with three reply kinds and with MoreComing set or not: 4 × 3 × 2 = 24
// fresh harnesses.
TEST(CascadeReplies, RemovalsAndErrorsAddNothingUnlessShownAndRetireAtTheEndOfABatch) {
    struct Case {
        const char* what;
        DNSServiceFlags flags;
        DNSServiceErrorType error;
        bool isRemoval;
    };
    // The removal is a success without kAdd; the error keeps kAdd; the timeout carries neither.
    const Case cases[] = {
        {"removal", 0, kDNSServiceErr_NoError, true},
        {"error", kAdd, kDNSServiceErr_Unknown, false},
        {"timeout", 0, kDNSServiceErr_Timeout, false},
    };
    for (const Level& level : kLevels) {
        for (const Case& c : cases) {
            for (const bool moreComing : {true, false}) {
                SCOPED_TRACE(std::string(level.what) + ", " + c.what +
                             (moreComing ? ", more coming" : ", end of batch"));
                Harness h;
                Request* request = level.reach(h);
                ASSERT_NE(request, nullptr);
                ASSERT_TRUE(Registered(h, request));
                MarkStatus(h);
                const QString treeBefore = h.Tree();
                const auto seenBefore = h.Engine().SeenTypes();
                const size_t requestsBefore = h.scripted->Requests().size();
                const int repaintsBefore = h.Repaints();

                // MoreComing is added only in the mid-batch runs, so the other runs end the batch
                // with this reply.
                level.reply(h, request, c.flags | (moreComing ? kMore : 0), c.error);
                Drain(h);

                EXPECT_TRUE(h.alerts.isEmpty());
                // Only at resolve and lookup levels does a removal still reach the tree.
                if (c.isRemoval && level.showsRemovals) {
                    EXPECT_NE(h.Tree(), treeBefore);
                } else {
                    EXPECT_EQ(h.Tree(), treeBefore);
                    // Retiring the last request ends discovery within the same tick.
                    EXPECT_EQ(h.Status(), h.Engine().RequestSockets().empty()
                                              ? u"Done browsing"_s
                                              : u"(earlier text)"_s);
                    // No follow-up request is opened for a reply that adds nothing.
                    EXPECT_EQ(h.scripted->Requests().size(), requestsBefore);
                    // A type not shown is not marked seen: reported again, it would show.
                    EXPECT_EQ(h.Engine().SeenTypes(), seenBefore);
                }
                // Whether the request stays registered follows only MoreComing: a reply ending a
                // batch retires the request, whatever it carried.
                EXPECT_EQ(Registered(h, request), moreComing);
                // The enumeration has no item at all, so its item is expected absent even
                // mid-batch.
                EXPECT_EQ(h.Engine().RequestItems().contains(Ref(request)),
                          moreComing && request != h.Enumeration());
                // Exactly one repaint when the batch ends and none mid-batch, whatever the reply
                // was.
                EXPECT_EQ(h.Repaints() - repaintsBefore, moreComing ? 0 : 1);
            }
        }
    }
}

// A request whose node is gone: the reply can't be placed, says so, and still ends the batch.
TEST(CascadeReplies, AReplyWithoutItsNodeShowsQuestionMarksAndAddsNothing) {
    for (const Level& level : kLevels) {
        if (std::string(level.what) == "enumeration") continue;  // it never has a node
        SCOPED_TRACE(level.what);
        Harness h;
        Request* request = level.reach(h);
        ASSERT_NE(request, nullptr);
        // Another request like it that has no node: the reply can't be placed.
        request = h.WithoutNode(request);
        ASSERT_NE(request, nullptr);
        MarkStatus(h);
        const QString treeBefore = h.Tree();
        const size_t requestsBefore = h.scripted->Requests().size();
        const int repaintsBefore = h.Repaints();

        level.reply(h, request, kAdd, kDNSServiceErr_NoError);
        Drain(h);

        EXPECT_EQ(h.alerts, QStringList{u"???"_s});
        EXPECT_EQ(h.Tree(), treeBefore);
        EXPECT_EQ(h.Status(), u"(earlier text)"_s);
        EXPECT_EQ(h.scripted->Requests().size(), requestsBefore);
        // Although its reply carried kAdd and no error, the request is retired, and the batch
        // still ends with one repaint.
        EXPECT_FALSE(Registered(h, request));
        EXPECT_EQ(h.Repaints() - repaintsBefore, 1);
    }
}

// A follow-up that can't be opened: its node stays childless, the alert names it, nothing is
// registered, and the status line reads what was set before the result was known.
TEST(CascadeReplies, AFailedOpenAlertsAndLeavesItsNodeChildless) {
    // Each case fails the open of one follow-up and records the tree and status while the alert is
    // up and after it closes.
    struct Case {
        const char* what;
        Kind kind;
        const char* key;
        Request* (*reach)(Harness&);
        void (*reply)(Harness&, Request*);
        QString alert;
        // For the address lookup no status is expected, so the marked text set before the reply
        // must survive.
        std::optional<QString> status;  // none: left as it was
        QString treeWhileAlertOpen;
        QString treeAfter;
    };
    const Case cases[] = {
        {"instance browse", Kind::Browse, "_ipp._tcp", ReachEnumeration,
         [](Harness& h, Request* r) {
             h.scripted->QueueBrowse(r, kAdd | kMore, 1, 0, "_ipp", "_tcp.local.");
         },
         u"Error trying to browse service type: _ipp._tcp"_s,
         u"Browsing for instances of _ipp._tcp"_s, u"_ipp._tcp\n"_s, u"_ipp._tcp\n"_s},
        {"resolve", Kind::Resolve, "Printer", ReachInstanceBrowse,
         [](Harness& h, Request* r) {
             h.scripted->QueueBrowse(r, kAdd | kMore, 1, 0, "Printer", "_ipp._tcp.");
         },
         u"Error trying to browse service instance: Printer"_s,
         u"Resolving instance of Printer _ipp._tcp."_s, u"_ipp._tcp\n  Printer\n"_s,
         u"_ipp._tcp\n  Printer\n"_s},
        {"address lookup", Kind::GetAddrInfo, "printer.local.", ReachResolve,
         [](Harness& h, Request* r) {
             h.scripted->QueueResolve(r, kMore, 1, 0, "printer.local.", htons(631),
                                      "\x09txtvers=1\x06rp=ipp");
         },
         u"Error looking up address info for printer.local."_s, std::nullopt,
         u"_ipp._tcp\n"
         u"  Printer\n"
         u"    Host name: printer.local.\n"_s,
         u"_ipp._tcp\n"
         u"  Printer\n"
         u"    Host name: printer.local.\n"
         u"    Host port: 631\n"
         u"    Network interface: lab1\n"
         u"    txtvers=1\n"
         u"    rp=ipp\n"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        // Only the request whose kind and key match fails; the key is the type for a browse, the
        // name for a resolve and the host for a lookup.
        h.scripted->SetOpenResult([&c](const Request& r) -> DNSServiceErrorType {
            const std::string& key = r.kind == Kind::Browse    ? r.type
                                     : r.kind == Kind::Resolve ? r.name
                                                               : r.host;
            return r.kind == c.kind && key == c.key ? kDNSServiceErr_ServiceNotRunning
                                                    : kDNSServiceErr_NoError;
        });
        Request* parent = c.reach(h);
        ASSERT_NE(parent, nullptr);
        MarkStatus(h);
        // Snapshots of both registries before the reply: a failed open must leave neither changed.
        const auto socketsBefore = h.Engine().RequestSockets().Snapshot();
        const auto itemsBefore = h.Engine().RequestItems().Snapshot();
        QString statusWhileAlertOpen;
        QString treeWhileAlertOpen;
        // Runs while the alert is open, recording what the user sees at that moment.
        h.whileAlertOpen = [&](const QString&) {
            statusWhileAlertOpen = h.Status();
            treeWhileAlertOpen = h.Tree();
        };

        c.reply(h, parent);
        Drain(h);

        const QString status = c.status.value_or(u"(earlier text)"_s);
        EXPECT_EQ(h.alerts, QStringList{c.alert});
        EXPECT_EQ(statusWhileAlertOpen, status);
        EXPECT_EQ(h.Status(), status);
        // In the lookup case only the host node exists while the alert is up; port, interface and
        // TXT nodes are added after it closes.
        EXPECT_EQ(treeWhileAlertOpen, c.treeWhileAlertOpen);
        EXPECT_EQ(h.Tree(), c.treeAfter);
        EXPECT_EQ(h.Engine().RequestSockets().Snapshot(), socketsBefore);
        EXPECT_EQ(h.Engine().RequestItems().Snapshot(), itemsBefore);
    }
}

// --- Resolved details

TEST(CascadeResolve, ThePortIsShownInHostByteOrder) {
    // 256 is 0x0100: read without byte-order conversion it would show as 1. 65535 and 0 cover both
    // ends of the range.
    for (const int port : {80, 256, 631, 65535, 0}) {
        SCOPED_TRACE(port);
        Harness h;
        Request* resolve = ReachResolve(h);
        ASSERT_NE(resolve, nullptr);
        h.scripted->QueueResolve(resolve, 0, 1, 0, "printer.local.", htons(uint16_t(port)), "");
        Drain(h);
        const testing_support::Row instance = h.Root()->child(0)->child(0);
        // Host, port and interface: an empty TXT record adds no child.
        ASSERT_EQ(instance->childCount(), 3);
        EXPECT_EQ(instance->child(1)->text(0), u"Host port: "_s + QString::number(port));
    }
}

TEST(CascadeResolve, DetailsGoHostPortInterfaceThenTxtInRecordOrder) {
    Harness h;
    Request* resolve = ReachResolve(h);
    ASSERT_NE(resolve, nullptr);
    const int repaintsBefore = h.Repaints();
    // The string is split so "\x04" does not swallow the following "a" as part of its hex escape.
    // The last argument, flags 0, ends the batch.
    ReportDetails(h, resolve, "printer.local.", 2,
                  "\x09txtvers=1\x06rp=ipp\x04"
                  "a=zz",
                  0);

    EXPECT_EQ(h.Tree(),
              u"_ipp._tcp\n"
              u"  Printer\n"
              u"    Host name: printer.local.\n"
              u"    Host port: 631\n"
              u"    Network interface: lab2\n"
              u"    txtvers=1\n"
              u"    rp=ipp\n"
              u"    a=zz\n"_s);
    // Once the batch ends the resolve is removed from both registries.
    EXPECT_FALSE(Registered(h, resolve));
    EXPECT_FALSE(h.Engine().RequestItems().contains(Ref(resolve)));
    EXPECT_EQ(h.Repaints(), repaintsBefore + 1);
    EXPECT_TRUE(h.alerts.isEmpty());
}

TEST(CascadeResolve, AKnownInterfaceOpensAnIPv4LookupForTheHostAsReceived) {
    Harness h;
    Request* resolve = ReachResolve(h);
    ASSERT_NE(resolve, nullptr);
    // Case and the missing trailing dot are the host's own: nothing is normalised.
    Request* lookup = ReportDetails(h, resolve, "Mixed-Case-Host.local", 3);

    ASSERT_NE(lookup, nullptr);
    // The lookup is IPv4 only, with the timeout flag, on the interface the resolve answered on.
    EXPECT_EQ(lookup->flags, DNSServiceFlags(kDNSServiceFlagsTimeout));
    EXPECT_EQ(lookup->protocol, DNSServiceProtocol(kDNSServiceProtocol_IPv4));
    EXPECT_EQ(lookup->interfaceIndex, 3u);
    EXPECT_EQ(lookup->host, "Mixed-Case-Host.local");
    // The status names the interface by its description, index 3 giving "lab3".
    EXPECT_EQ(h.Status(), u"Looking up Mixed-Case-Host.local on lab3"_s);
    ASSERT_TRUE(Registered(h, lookup));
    const RequestItem* hostItem = h.Engine().RequestItems().find(Ref(lookup));
    ASSERT_NE(hostItem, nullptr);
    EXPECT_EQ(hostItem->item->text, u"Host name: Mixed-Case-Host.local"_s);
    EXPECT_EQ(hostItem->item->parent->text, u"Printer"_s);
}

TEST(CascadeResolve, AnUnknownInterfaceShowsUnknownAndOpensNoLookup) {
    // Neither 0 nor 9 has a description in the table, so both show "Unknown".
    for (const uint32_t interfaceIndex : {0u, 9u}) {
        SCOPED_TRACE(interfaceIndex);
        Harness h;
        Request* resolve = ReachResolve(h);
        ASSERT_NE(resolve, nullptr);
        MarkStatus(h);
        // Split literal: "\x05" is the entry's length and "a=b c" its 5 bytes.
        ReportDetails(h, resolve, "printer.local.", interfaceIndex,
                      "\x05"
                      "a=b c");

        EXPECT_EQ(h.Tree(),
                  u"_ipp._tcp\n"
                  u"  Printer\n"
                  u"    Host name: printer.local.\n"
                  u"    Host port: 631\n"
                  u"    Network interface: Unknown\n"
                  u"    a=b c\n"_s);
        // Without a known interface no lookup is opened, so the host node never gets addresses and
        // the status keeps the marked text.
        EXPECT_EQ(h.Lookup("printer.local."), nullptr);
        EXPECT_EQ(h.Status(), u"(earlier text)"_s);
        EXPECT_TRUE(h.alerts.isEmpty());
    }
}

TEST(CascadeResolve, TxtEntriesShowAsTheRecordHoldsThem) {
    struct Case {
        const char* what;
        std::string txt;
        QString entries;
    };
    // Each TXT string is length-prefixed entries. "\3abc\0\5defgh" gives "abc", then an empty
    // entry, after which nothing is shown. In "\5ab\0cd\2xy" the 5-byte entry "ab\0cd" shows as
    // "ab", then "xy". In "\3abc\x7fdef" the second entry claims 127 bytes but only 3 remain, so
    // "def" is shown.
    const Case cases[] = {
        {"no entries", "", u""_s},
        {"a single zero byte", std::string("\0", 1), u""_s},
        {"entries behind an empty one are not shown", std::string("\3abc\0\5defgh", 11),
         u"    abc\n"_s},
        {"an entry ends at its zero byte", std::string("\5ab\0cd\2xy", 9), u"    ab\n    xy\n"_s},
        {"a 255-byte entry shows whole", "\xff" + std::string(255, 'k'),
         u"    "_s + QString(255, u'k') + u"\n"_s},
        {"non-ASCII entries are decoded",
         "\x0c"
         "city=Z\xc3\xbcrich",
         u"    city=Zürich\n"_s},
        {"an entry longer than the record is cut at its end",
         "\3abc\x7f"
         "def",
         u"    abc\n    def\n"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        Request* resolve = ReachResolve(h);
        ASSERT_NE(resolve, nullptr);
        // The default kMore leaves the resolve registered; this test reads only the tree.
        ReportDetails(h, resolve, "printer.local.", 1, c.txt);
        EXPECT_EQ(h.Tree(),
                  u"_ipp._tcp\n"
                  u"  Printer\n"
                  u"    Host name: printer.local.\n"
                  u"    Host port: 631\n"
                  u"    Network interface: lab1\n"_s +
                      c.entries);
        EXPECT_TRUE(h.alerts.isEmpty());
    }
}

TEST(CascadeResolve, TwoAnswersInOneBatchGiveTwoNodeSetsEachWithItsOwnAddresses) {
    Harness h;
    Request* resolve = ReachResolve(h);
    ASSERT_NE(resolve, nullptr);
    // With MoreComing the resolve stays registered for the second answer.
    h.scripted->QueueResolve(resolve, kMore, 1, 0, "printer.local.", htons(631), "\3a=1");
    Drain(h);
    EXPECT_TRUE(Registered(h, resolve));
    // This answer ends the batch and retires the resolve; each answer has already opened its own
    // lookup.
    h.scripted->QueueResolve(resolve, 0, 2, 0, "printer.local.", htons(631), "\3b=2");
    Drain(h);
    EXPECT_FALSE(Registered(h, resolve));

    const auto lookups = h.scripted->FindAll(Kind::GetAddrInfo, "printer.local.");
    ASSERT_EQ(lookups.size(), 2u);
    EXPECT_EQ(lookups[0]->interfaceIndex, 1u);
    EXPECT_EQ(lookups[1]->interfaceIndex, 2u);
    // The second lookup answers first: placement follows the request, not the order.
    h.scripted->QueueAddress(lookups[1], 0, 0, "192.168.2.7");
    // One Tick per reply, so the two lookups are read in the order queued: interface 2's first.
    h.Tick();
    h.scripted->QueueAddress(lookups[0], 0, 0, "10.0.0.7");
    h.Tick();

    // Each address sits under the host node of its own answer, with that answer's interface and
    // TXT.
    EXPECT_EQ(h.Tree(),
              u"_ipp._tcp\n"
              u"  Printer\n"
              u"    Host name: printer.local.\n"
              u"      10.0.0.7\n"
              u"    Host port: 631\n"
              u"    Network interface: lab1\n"
              u"    a=1\n"
              u"    Host name: printer.local.\n"
              u"      192.168.2.7\n"
              u"    Host port: 631\n"
              u"    Network interface: lab2\n"
              u"    b=2\n"_s);
    EXPECT_TRUE(h.alerts.isEmpty());
}

// --- Addresses

TEST(CascadeAddresses, RepliesBecomeAddressNodesInArrivalOrder) {
    struct Reply {
        // A null here makes the reply carry no address.
        const char* ipv4;  // null: the reply carries no address
        DNSServiceFlags flags = kAdd;
        DNSServiceErrorType error = kDNSServiceErr_NoError;
        int family = AF_INET;
    };
    struct Case {
        const char* what;
        // Index order is arrival order; the last reply ending the batch is what retires the
        // lookup.
        std::vector<Reply> replies;  // all but the last get kDNSServiceFlagsMoreComing
        QStringList shown;
    };
    const Case cases[] = {
        {"two in one batch keep reply order",
         {{"10.0.0.2"}, {"10.0.0.1"}},
         {u"10.0.0.2"_s, u"10.0.0.1"_s}},
        {"the same address twice shows twice",
         {{"10.0.0.1"}, {"10.0.0.1"}},
         {u"10.0.0.1"_s, u"10.0.0.1"_s}},
        {"a removal still adds", {{"10.0.0.1", 0}}, {u"10.0.0.1"_s}},
        {"dotted decimal without leading zeros or port",
         {{"10.0.0.1"}, {"255.255.255.255"}, {"0.0.0.0"}, {"169.254.7.10"}},
         {u"10.0.0.1"_s, u"255.255.255.255"_s, u"0.0.0.0"_s, u"169.254.7.10"_s}},
        {"an error adds nothing", {{"10.0.0.1", kAdd, kDNSServiceErr_Unknown}}, {}},
        {"the timeout adds nothing", {{nullptr, 0, kDNSServiceErr_Timeout}}, {}},
        {"an address before the timeout stays",
         {{"10.0.0.1"}, {nullptr, 0, kDNSServiceErr_Timeout}},
         {u"10.0.0.1"_s}},
        {"success without an address adds nothing", {{nullptr}}, {}},
        {"an address of another family adds nothing", {{"10.0.0.1", kAdd, 0, AF_INET6}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        Request* lookup = ReachLookup(h);
        ASSERT_NE(lookup, nullptr);
        const int repaintsBefore = h.Repaints();
        for (size_t i = 0; i < c.replies.size(); ++i) {
            const Reply& r = c.replies[i];
            const bool last = i + 1 == c.replies.size();
            // MoreComing goes on every reply but the last.
            h.scripted->QueueAddress(lookup, r.flags | (last ? 0 : kMore), r.error, r.ipv4,
                                     r.family);
        }
        Drain(h);

        // The host node is the first child of the first instance of the first type.
        const testing_support::Row hostItem = h.Root()->child(0)->child(0)->child(0);
        ASSERT_EQ(hostItem->text(0), u"Host name: printer.local."_s);
        QStringList shown;
        for (int i = 0; i < hostItem->childCount(); ++i) shown << hostItem->child(i)->text(0);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(h.alerts.isEmpty());
        // Every case ends with the lookup retired and one repaint, whether or not anything was
        // added.
        EXPECT_FALSE(Registered(h, lookup));
        EXPECT_EQ(h.Repaints() - repaintsBefore, 1);
    }
}

// --- Untrusted text

// Runs `text` through every place a name from the network is shown: as a service type, an
// instance and a host, opened successfully and failing.
void ExpectShownLiterally(const std::string& text) {
    // The expected display is Qt's UTF-8 decoding of the same bytes, used for the node, status and
    // alert texts alike.
    const QString shown = Shown(text);
    const QString typeName = shown + u"._tcp"_s;
    {
        SCOPED_TRACE("every open succeeds");
        Harness h;
        h.Open();
        Request* browse = ReportType(h, text);
        ASSERT_NE(browse, nullptr);
        // The text goes into the type, the instance and the host, and each status line is checked
        // as its level opens.
        EXPECT_EQ(h.Status(), u"Browsing for instances of "_s + typeName);
        Request* resolve = ReportInstance(h, browse, text);
        ASSERT_NE(resolve, nullptr);
        EXPECT_EQ(h.Status(), u"Resolving instance of "_s + shown + u" "_s + typeName + u"."_s);
        Request* lookup = ReportDetails(h, resolve, text);
        ASSERT_NE(lookup, nullptr);
        EXPECT_EQ(h.Status(), u"Looking up "_s + shown + u" on lab1"_s);
        EXPECT_EQ(h.Tree(), typeName + u"\n  "_s + shown + u"\n    Host name: "_s + shown +
                                u"\n    Host port: 631\n    Network interface: lab1\n"_s);
        EXPECT_TRUE(h.alerts.isEmpty());
    }
    struct Failing {
        Kind kind;
        QString alert;
    };
    const Failing failing[] = {
        {Kind::Browse, u"Error trying to browse service type: "_s + typeName},
        {Kind::Resolve, u"Error trying to browse service instance: "_s + shown},
        {Kind::GetAddrInfo, u"Error looking up address info for "_s + shown},
    };
    for (const Failing& f : failing) {
        SCOPED_TRACE(f.alert.toStdString());
        Harness h;
        h.Open();
        // Each harness fails only one kind of open, so the cascade reaches that level and stops
        // there.
        h.scripted->SetOpenResult([kind = f.kind](const Request& r) -> DNSServiceErrorType {
            return r.kind == kind ? kDNSServiceErr_Unknown : kDNSServiceErr_NoError;
        });
        // A failed open leaves the Report helper returning null, which ends the chain at that
        // level.
        if (Request* browse = ReportType(h, text)) {
            if (Request* resolve = ReportInstance(h, browse, text)) ReportDetails(h, resolve, text);
        }
        EXPECT_EQ(h.alerts, QStringList{f.alert});
    }
}

TEST(CascadeText, NamesShowTheSameInNodeStatusAndAlert) {
    // Names with printf and %1-style placeholders, percent signs and a 200-character name (196 w's
    // and "-end").
    const std::string names[] = {
        "Caf\xc3\xa9 Web",
        std::string(196, 'w') + "-end",
        "%s %d %1 %2",
        "100% %n %% %L1 %",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ExpectShownLiterally(name);
    }
}

// A name may start with a byte-order mark; shown without it, it would pass for another name.
TEST(CascadeText, ALeadingByteOrderMarkStaysInNamesAndTxtEntries) {
    // These three bytes are the UTF-8 encoding of U+FEFF, the byte-order mark.
    const std::string bom = "\xef\xbb\xbf";
    const QString shownBom(QChar(0xFEFF));
    Harness h;
    h.Open();
    Request* browse = ReportType(h, "_ipp");
    Request* resolve = ReportInstance(h, browse, bom + "Printer");
    ASSERT_NE(resolve, nullptr);
    EXPECT_EQ(h.Status(), u"Resolving instance of "_s + shownBom + u"Printer _ipp._tcp."_s);
    // Length byte 12: the three mark bytes plus the 9 bytes of "txtvers=1".
    ReportDetails(h, resolve, "printer.local.", 1, "\x0c" + bom + "txtvers=1");
    EXPECT_EQ(h.Tree(), u"_ipp._tcp\n  "_s + shownBom +
                            u"Printer\n    Host name: printer.local.\n    Host port: 631\n"
                            u"    Network interface: lab1\n    "_s +
                            shownBom + u"txtvers=1\n"_s);
}

TEST(CascadeText, InvalidUtf8AndControlCharactersNeverFailAReply) {
    // Three invalid UTF-8 cases that must show replacement characters, and one of control
    // characters that must pass through unchanged.
    struct Case {
        const char* what;
        std::string bytes;
        QString shownStart;
        QString shownEnd;
        bool replaced;  // shown with replacement characters
    };
    const Case cases[] = {
        {"bytes that are no UTF-8",
         "bad\xff\xfe"
         "name",
         u"bad"_s, u"name"_s, true},
        {"a sequence cut short", "cut\xc3", u"cut"_s, u""_s, true},
        {"a lone continuation byte",
         "lone\x80"
         "byte",
         u"lone"_s, u"byte"_s, true},
        {"control characters", "ctl\x01\x1b[2J\t\r\nend", u"ctl\x01\x1b[2J\t\r\nend"_s, u""_s,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto expectShown = [&](const QString& text, const QString& prefix) {
            EXPECT_TRUE(text.startsWith(prefix + c.shownStart)) << text.toStdString();
            EXPECT_TRUE(text.endsWith(c.shownEnd)) << text.toStdString();
            EXPECT_EQ(text.contains(QChar::ReplacementCharacter), c.replaced) << text.toStdString();
        };
        Harness h;
        h.Open();
        // Each follow-up is found by the raw bytes it was opened with.
        Request* browse = ReportType(h, c.bytes);
        ASSERT_NE(browse, nullptr);
        Request* resolve = ReportInstance(h, browse, c.bytes);
        ASSERT_NE(resolve, nullptr);
        // The TXT record is one entry holding the same bytes, with their count as its length byte;
        // every case is well under 255 bytes.
        const std::string txt = char(c.bytes.size()) + c.bytes;
        Request* lookup = ReportDetails(h, resolve, c.bytes, 1, txt);
        ASSERT_NE(lookup, nullptr);
        h.scripted->QueueAddress(lookup, 0, 0, "10.0.0.1");
        Drain(h);

        EXPECT_TRUE(h.alerts.isEmpty());
        const testing_support::Row root = h.Root()->child(0);
        ASSERT_TRUE(root);
        // chopped(5) drops the "._tcp" suffix, leaving only the part taken from the reply.
        expectShown(root->text(0).chopped(5), u""_s);
        EXPECT_TRUE(root->text(0).endsWith(u"._tcp"_s));
        ASSERT_EQ(root->childCount(), 1);
        const testing_support::Row instance = root->child(0);
        expectShown(instance->text(0), u""_s);
        ASSERT_EQ(instance->childCount(), 4);
        expectShown(instance->child(0)->text(0), u"Host name: "_s);
        EXPECT_EQ(instance->child(1)->text(0), u"Host port: 631"_s);
        EXPECT_EQ(instance->child(2)->text(0), u"Network interface: lab1"_s);
        expectShown(instance->child(3)->text(0), u""_s);
        ASSERT_EQ(instance->child(0)->childCount(), 1);
        EXPECT_EQ(instance->child(0)->child(0)->text(0), u"10.0.0.1"_s);
        // The status is cut just before " on lab1" so only the host part is compared.
        expectShown(h.Status().mid(0, h.Status().indexOf(u" on lab1"_s)), u"Looking up "_s);
    }
}

TEST(CascadeText, TheInterfaceDescriptionShowsWholeUpToItsFirstZeroByte) {
    const std::string head = "Ethernet %s %1 adapter ";
    // The result is exactly `length` characters: the 23-character head, then filler, then "-end".
    // For example, sized(200) is 23 + 173 + 4.
    const auto sized = [&](size_t length) {
        return head + std::string(length - head.size() - 4, 'd') + "-end";
    };
    struct Case {
        const char* what;
        std::string description;
        QString shown;
    };
    const Case cases[] = {
        {"200 characters", sized(200), Shown(sized(200))},
        // The field is full and has no terminator left.
        {"256 characters", sized(256), Shown(sized(256))},
        {"a zero byte ends it", std::string("lab\0hidden", 10), u"lab"_s},
        {"non-ASCII", "R\xc3\xa9seau", u"Réseau"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        // Declared after the harness, so its destructor runs first and restores the lab names
        // before the harness goes away.
        InterfaceDescription names(c.description);
        Request* resolve = ReachResolve(h);
        ASSERT_NE(resolve, nullptr);
        ASSERT_NE(ReportDetails(h, resolve, "printer.local."), nullptr);

        const testing_support::Row instance = h.Root()->child(0)->child(0);
        // The same description appears in the interface node and in the lookup's status line.
        EXPECT_EQ(instance->child(2)->text(0), u"Network interface: "_s + c.shown);
        EXPECT_EQ(h.Status(), u"Looking up printer.local. on "_s + c.shown);
    }
}

// --- A whole small network

TEST(CascadeNetwork, ASmallNetworkFromStartToDone) {
    Harness h;
    h.Open();
    // Opening the dialog starts the enumeration at once, and the status says so.
    EXPECT_EQ(h.Status(), u"Browsing for service types using _services._dns-sd._udp"_s);

    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, "_ipp", "_tcp.local.");
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 1, 0, "_http", "_tcp.local.");
    Drain(h);
    Request* ipp = h.Browse("_ipp._tcp");
    Request* http = h.Browse("_http._tcp");
    ASSERT_TRUE(ipp && http);

    h.scripted->QueueBrowse(ipp, kAdd | kMore, 1, 0, "Office Printer", "_ipp._tcp.");
    // Lab Printer is on interface 2 and shows as "lab2".
    h.scripted->QueueBrowse(ipp, kAdd, 2, 0, "Lab Printer", "_ipp._tcp.");
    h.scripted->QueueBrowse(http, kAdd, 1, 0, "Router", "_http._tcp.");
    Drain(h);
    Request* office = h.Resolve("Office Printer");
    Request* lab = h.Resolve("Lab Printer");
    Request* router = h.Resolve("Router");
    ASSERT_TRUE(office && lab && router);

    h.scripted->QueueResolve(office, 0, 1, 0, "office.local.", htons(631),
                             "\x09txtvers=1\x06rp=ipp");
    // A TXT record of one zero byte gives no entries under Lab Printer.
    h.scripted->QueueResolve(lab, 0, 2, 0, "lab.local.", htons(631), std::string("\0", 1));
    h.scripted->QueueResolve(router, 0, 1, 0, "router.local.", htons(80), "\x06path=/");
    Drain(h);
    Request* officeLookup = h.Lookup("office.local.");
    Request* labLookup = h.Lookup("lab.local.");
    Request* routerLookup = h.Lookup("router.local.");
    ASSERT_TRUE(officeLookup && labLookup && routerLookup);

    h.scripted->QueueAddress(officeLookup, kAdd, 0, "192.168.1.20");
    h.scripted->QueueAddress(routerLookup, kAdd, 0, "192.168.1.1");
    // The lab printer has no IPv4 address: its lookup ends with the timeout.
    h.scripted->QueueAddress(labLookup, 0, kDNSServiceErr_Timeout, nullptr);
    // TickUntilDone, not Drain: the test waits for the engine to finish, not only for the replies
    // to be read.
    h.TickUntilDone();

    // Types and instances are both sorted; the address-less Lab Printer still shows its host, port
    // and interface.
    EXPECT_EQ(h.Tree(),
              u"_http._tcp\n"
              u"  Router\n"
              u"    Host name: router.local.\n"
              u"      192.168.1.1\n"
              u"    Host port: 80\n"
              u"    Network interface: lab1\n"
              u"    path=/\n"
              u"_ipp._tcp\n"
              u"  Lab Printer\n"
              u"    Host name: lab.local.\n"
              u"    Host port: 631\n"
              u"    Network interface: lab2\n"
              u"  Office Printer\n"
              u"    Host name: office.local.\n"
              u"      192.168.1.20\n"
              u"    Host port: 631\n"
              u"    Network interface: lab1\n"
              u"    txtvers=1\n"
              u"    rp=ipp\n"_s);
    EXPECT_EQ(h.Status(), u"Done browsing"_s);
    EXPECT_FALSE(h.Polling());
    // When the sweep is done both registries are empty and polling has stopped.
    EXPECT_TRUE(h.Engine().RequestSockets().empty());
    EXPECT_TRUE(h.Engine().RequestItems().empty());
    EXPECT_TRUE(h.alerts.isEmpty());
}

}  // namespace
