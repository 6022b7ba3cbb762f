// SPDX-License-Identifier: MIT
// What a user can ask sweeps to show beyond the network's own list: every address a host has
// ("Show IPv6 addresses"), and service types by name ("Browse a type..."), both kept for the
// sweeps after.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <optional>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "platform/TextInput.h"
#include "tests/support/DialogHarness.h"
#include "tests/support/ScriptedNetwork.h"

using namespace Qt::StringLiterals;
using testing_support::Harness;
using testing_support::MarkedOutline;
using testing_support::MenuTexts;
using testing_support::Row;
using testing_support::ScriptedNetwork;
using testing_support::ScriptedService;
using Kind = dnssd::ScriptedBackend::Kind;

namespace {

// Each test starts, and leaves, with nothing asked for.
struct NothingAsked {
    // Drives the dialog against a scripted home network to check two menu commands whose choices
    // persist in the settings group "Browse": the IPv6 toggle, which sets the address families
    // every later lookup asks for, and "Browse a type...", which checks the typed text, adds
    // browses, and lets a type be forgotten. NothingAsked clears that group at both ends of a
    // test, TypedIn answers the text prompt through the input hook, and MenuOver builds a row's
    // context menu and triggers an entry by its text.
    NothingAsked() { platform::AppSettings()->remove(u"Browse"_s); }
    ~NothingAsked() { platform::AppSettings()->remove(u"Browse"_s); }
};

// Answers "Browse a type..." with a text of the test's, or cancels.
class TypedIn {
public:
    explicit TypedIn(std::optional<QString> text) {
        // The hook gives the same answer to every prompt; the one it replaces is restored on
        // destruction, so instances undo in reverse order.
        m_previous = platform::SetTextInputHook([text](const QString&) { return text; });
    }
    ~TypedIn() { platform::SetTextInputHook(std::move(m_previous)); }

private:
    platform::TextInputHook m_previous;
};

// A home: a dual-stack NAS, a light with IPv6 addresses only, and a printer that publishes a
// subtype; the light's type is not in the network's list.
std::vector<ScriptedService> Home() {
    // Fields are positional: type, name, host, port, TXT, addresses, interface, subtypes,
    // unlisted. The NAS lists fe80::21 before its IPv4 address, which the copy test below relies
    // on.
    return {
        {"_http._tcp",
         "NAS Admin",
         "nas.local.",
         8080,
         {},
         {"fe80::21", "169.254.30.21", "2001:db8::21"}},
        {"_matter._tcp",
         "Light",
         "light.local.",
         5540,
         {},
         {"fe80::11", "2001:db8::11"},
         1,
         {},
         true},
        {"_http._tcp",
         "Office Printer",
         "printer.local.",
         80,
         {},
         {"169.254.30.31"},
         1,
         {"_printer"}},
    };
}

QAction* Item(QMenu& menu, const QString& text) {
    // Texts match exactly, mnemonic ampersand included; nullptr when no entry has the text.
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

// The menu over `row` (none: below the rows), read and used at once.
QStringList MenuOver(Harness& h, const Row& row, const QString& choose = {}) {
    QMenu menu;
    // An empty Row gives an invalid index, the menu shown below the rows.
    h.dlg->AddMenuItems(menu, row ? row.Index() : QModelIndex());
    if (!choose.isEmpty()) {
        QAction* action = Item(menu, choose);
        // A missing entry fails the test but the menu's texts are still returned.
        EXPECT_NE(action, nullptr) << choose.toStdString();
        if (action) action->trigger();
    }
    return MenuTexts(&menu);
}

std::vector<DNSServiceProtocol> LookupFamilies(Harness& h) {
    std::vector<DNSServiceProtocol> families;
    // Only open lookups count, so lookups of an earlier sweep already closed are left out.
    for (const auto& r : h.scripted->Requests())
        if (r->kind == Kind::GetAddrInfo && !r->closes) families.push_back(r->protocol);
    return families;
}

TEST(ShowIpv6Addresses, OffAtFirstItAsksEverySweepAfterForBothFamiliesIpv4First) {
    NothingAsked fresh;
    Harness h;
    h.Open();
    ScriptedNetwork(Home()).SweepToDone(h);
    // Protocol 1 is IPv4 only, 3 both families; two lookups, for the NAS and the printer, since
    // the light's type is unlisted and never resolved.
    EXPECT_EQ(LookupFamilies(h), (std::vector<DNSServiceProtocol>{1, 1}));
    const Row nas = testing_support::FindRow(h.Root(), u"NAS Admin"_s);
    ASSERT_TRUE(nas);
    // The NAS's two IPv6 addresses are left out because the lookup did not ask for that family.
    EXPECT_EQ(nas->child(0)->childCount(), 1) << "the IPv4 address only";
    QMenu before;
    h.dlg->AddMenuItems(before, {});
    ASSERT_NE(Item(before, u"Show IPv&6 addresses"_s), nullptr);
    EXPECT_TRUE(Item(before, u"Show IPv&6 addresses"_s)->isCheckable());
    EXPECT_FALSE(Item(before, u"Show IPv&6 addresses"_s)->isChecked());

    // Chosen, it is kept and the network is swept anew, asking for both families.
    MenuOver(h, {}, u"Show IPv&6 addresses"_s);
    EXPECT_EQ(platform::AppSettings()->value(u"Browse/ipv6"_s).toString(), u"true"_s);
    // A fresh network object answers every open request again, including the new sweep's.
    ScriptedNetwork(Home()).SweepToDone(h);
    EXPECT_EQ(LookupFamilies(h), (std::vector<DNSServiceProtocol>{3, 3}));
    const Row again = testing_support::FindRow(h.Root(), u"NAS Admin"_s);
    ASSERT_TRUE(again);
    QGuiApplication::clipboard()->clear();
    MenuOver(h, again, u"Copy with &details"_s);
    // Though listed first, fe80::21 comes after the IPv4 address and is scoped with the
    // interface's name.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              u"NAS Admin\n"
              u"  Host name: nas.local.\n"
              u"    169.254.30.21\n"
              u"    fe80::21%lab1\n"
              u"    2001:db8::21\n"
              u"  Host port: 8080\n"
              u"  Network interface: lab1\n"_s);
    // Against a sweep that did not ask for them, its new addresses change nothing.
    EXPECT_TRUE(h.Status().endsWith(u": 0 new, 0 gone, 0 changed"_s)) << h.Status().toStdString();
    // The row is not marked changed though more addresses now show.
    EXPECT_EQ(again.Mark(), discovery::Mark::None);

    // The next window asks for them from the start; turned off, no sweep does.
    h.dlg.reset();
    Harness next;
    next.Open();
    ScriptedNetwork(Home()).SweepToDone(next);
    EXPECT_EQ(LookupFamilies(next), (std::vector<DNSServiceProtocol>{3, 3}));
    QMenu checked;
    next.dlg->AddMenuItems(checked, {});
    EXPECT_TRUE(Item(checked, u"Show IPv&6 addresses"_s)->isChecked());
    MenuOver(next, {}, u"Show IPv&6 addresses"_s);
    ScriptedNetwork(Home()).SweepToDone(next);
    // Turned off again, both lookups go back to IPv4 only.
    EXPECT_EQ(LookupFamilies(next), (std::vector<DNSServiceProtocol>{1, 1}));
}

TEST(BrowseAType, WhatIsNotAServiceTypeIsShownAsSuchAndNothingIsAdded) {
    NothingAsked fresh;
    const struct {
        QString typed;
        QString said;
    } cases[] = {
        {u""_s, u"Type the service type to browse for, such as _ipp._tcp."_s},
        {u"ipp"_s, u"A service type ends in ._tcp or ._udp, as _ipp._tcp does."_s},
        {u"ipp._tcp"_s, u"The service name begins with an underscore: _ipp."_s},
        {u"_._tcp"_s, u"The service name is 1 to 15 letters, digits and hyphens; _ has 0."_s},
        {u"_abcdefghijklmnop._tcp"_s,
         u"The service name is 1 to 15 letters, digits and hyphens; _abcdefghijklmnop has 16."_s},
        {u"_ip p._tcp"_s, u"The service name is letters, digits and hyphens only, not \" \"."_s},
        {u"_%2._udp"_s, u"The service name is letters, digits and hyphens only, not \"%\"."_s},
        {u"_123._tcp"_s, u"The service name needs at least one letter."_s},
        {u"_-ipp._tcp"_s, u"The service name does not begin or end with a hyphen."_s},
        {u"_ipp-._tcp"_s, u"The service name does not begin or end with a hyphen."_s},
        {u"_i--pp._tcp"_s, u"The service name has no two hyphens in a row."_s},
        {u"_ipp._sctp"_s, u"A service type ends in ._tcp or ._udp, as _ipp._tcp does."_s},
        {u"_a._b._tcp"_s,
         u"A service type is _name._tcp or _name._udp, or a subtype of one, such as "
         u"_printer._sub._http._tcp."_s},
        {u"printer._sub._http._tcp"_s,
         u"A subtype is an underscore and 1 to 62 more bytes before ._sub., as "
         u"_printer._sub._http._tcp has."_s},
        {u"_p,x._sub._http._tcp"_s,
         u"A subtype has no blanks, commas, backslashes or control characters."_s},
    };
    Harness h;
    h.Open();
    ScriptedNetwork(Home()).SweepToDone(h);
    // Snapshots taken after a finished sweep, compared at the end to show no rejected text changed
    // anything.
    const QString shown = MarkedOutline(h.Root());
    const size_t requests = h.scripted->Requests().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        h.alerts.clear();
        // Each case gets its own hook, restored at the end of the iteration.
        TypedIn typed(c.typed);
        MenuOver(h, {}, u"Browse a &type..."_s);
        EXPECT_EQ(h.alerts, QStringList{c.said});
    }
    {
        TypedIn cancel(std::nullopt);
        h.alerts.clear();
        MenuOver(h, {}, u"Browse a &type..."_s);
        // Cancelling the prompt is not an error and shows no alert.
        EXPECT_TRUE(h.alerts.isEmpty());
    }
    EXPECT_EQ(MarkedOutline(h.Root()), shown);
    EXPECT_EQ(h.scripted->Requests().size(), requests) << "nothing asked of the network";
    EXPECT_FALSE(platform::AppSettings()->contains(u"Browse/types"_s));
    // Still done: no rejected type started a sweep.
    EXPECT_EQ(h.Status(), u"Done browsing"_s);
}

TEST(BrowseAType, ATypeAskedForIsShownLikeAnyAndAskedInEverySweepAfter) {
    NothingAsked fresh;
    Harness h;
    h.Open();
    ScriptedNetwork home(Home());
    home.SweepToDone(h);
    ASSERT_FALSE(testing_support::FindRow(h.Root(), u"_matter._tcp"_s))
        << "the network lists it not";

    // Asked for once the sweep is done: it is browsed, and the sweep is done again after it.
    for (const QString& typed :
         {u" _MATTER._tcp.local. "_s, u"_printer._sub._http._tcp"_s, u"_http._tcp"_s}) {
        TypedIn in(typed);
        MenuOver(h, {}, u"Browse a &type..."_s);
    }
    EXPECT_TRUE(h.alerts.isEmpty()) << h.alerts.join(u'\n').toStdString();
    // The subtype form typed in is browsed as DNSServiceBrowse takes it, type then comma and
    // subtype.
    ASSERT_NE(h.Browse("_http._tcp,_printer"), nullptr)
        << "a subtype, as DNSServiceBrowse takes it";
    // The same object answers only the new browses, since it already answered the first sweep's
    // requests.
    home.SweepToDone(h);
    EXPECT_EQ(h.Status(), u"Done browsing"_s);
    EXPECT_EQ(platform::AppSettings()->value(u"Browse/types"_s).toStringList(),
              (QStringList{u"_matter._tcp"_s, u"_printer._sub._http._tcp"_s, u"_http._tcp"_s}));
    QStringList types;
    for (int i = 0; i < h.Root()->childCount(); ++i) types << h.Root()->child(i)->text(0);
    EXPECT_EQ(types,
              (QStringList{u"_http._tcp"_s, u"_matter._tcp"_s, u"_printer._sub._http._tcp"_s}))
        << "sorted among the others; a type the network lists too is one row";
    const Row matter = testing_support::FindRow(h.Root(), u"_matter._tcp"_s);
    // A type asked for is told apart from listed ones through the row's accessible description.
    EXPECT_EQ(matter.Index().data(Qt::AccessibleDescriptionRole).toString(), u"added by you"_s);
    EXPECT_EQ(matter->child(0)->text(0), u"Light"_s);
    const Row subtype = testing_support::FindRow(h.Root(), u"_printer._sub._http._tcp"_s);
    ASSERT_TRUE(subtype);
    // Only the printer lists "_printer", so the NAS, also of type _http._tcp, is not under the
    // subtype row.
    EXPECT_EQ(subtype->childCount(), 1);
    EXPECT_EQ(subtype->child(0)->text(0), u"Office Printer"_s);

    // A type asked for offers to be forgotten; no other row does.
    const QString forget = u"&Forget this type"_s;
    EXPECT_TRUE(MenuOver(h, matter).contains(forget));
    EXPECT_FALSE(MenuOver(h, matter->child(0)).contains(forget));
    EXPECT_FALSE(MenuOver(h, {}).contains(forget));

    // The next sweep asks for them from its start; a forgotten one it does not.
    MenuOver(h, subtype, forget);
    EXPECT_EQ(platform::AppSettings()->value(u"Browse/types"_s).toStringList(),
              (QStringList{u"_matter._tcp"_s, u"_http._tcp"_s}));
    EXPECT_TRUE(testing_support::FindRow(h.Root(), u"_printer._sub._http._tcp"_s))
        << "this sweep keeps its row";
    // Counted before the new sweep so the comparison below shows it opened no subtype browse.
    const size_t subtypeBrowses = h.scripted->FindAll(Kind::Browse, "_http._tcp,_printer").size();
    h.dlg->BrowseAgain();
    ASSERT_NE(h.Browse("_matter._tcp"), nullptr);
    // closes of 0 means the browse is still open; it was opened when the sweep began, before any
    // answer.
    EXPECT_EQ(h.Browse("_matter._tcp")->closes, 0) << "asked before the network lists anything";
    ScriptedNetwork(Home()).SweepToDone(h);
    EXPECT_TRUE(testing_support::FindRow(h.Root(), u"_matter._tcp"_s));
    EXPECT_EQ(h.scripted->FindAll(Kind::Browse, "_http._tcp,_printer").size(), subtypeBrowses);
    // The forgotten type's row stays in the outline, marked gone because this sweep did not browse
    // it.
    EXPECT_EQ(testing_support::FindRow(h.Root(), u"_printer._sub._http._tcp"_s).Mark(),
              discovery::Mark::Gone)
        << "not asked, its services are not in this sweep";
}

}  // namespace
