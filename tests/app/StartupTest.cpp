// SPDX-License-Identifier: MIT
// What the program says when it cannot do its work, before it tries: no network interface that
// multicast DNS could use, no display for the window, or one Qt could not open.
#include <gtest/gtest.h>
#include <net/if.h>

#include "app/ChooseService.h"
#include "app/WindowPlatform.h"
#include "dnssd/Interfaces.h"
#include "tests/support/ScriptedBackend.h"

using namespace Qt::StringLiterals;
using app::DisplayEnvironment;

namespace {

// The table expects true just for the two rows that have IFF_UP, IFF_RUNNING and IFF_MULTICAST
// without IFF_LOOPBACK, whether the link is broadcast or point-to-point. Dropping any one of the
// three flags, or adding IFF_LOOPBACK, turns the answer to false.
TEST(Startup, OnlyAnInterfaceThatIsUpAndCanMulticastCarriesMulticastDns) {
    const struct Case {
        unsigned flags;
        bool carries;
    } cases[] = {
        {IFF_UP | IFF_RUNNING | IFF_MULTICAST | IFF_BROADCAST, true},
        {IFF_UP | IFF_RUNNING | IFF_MULTICAST | IFF_POINTOPOINT, true},
        // Loopback, which Linux does not even mark multicast, or marked so by hand.
        {IFF_UP | IFF_RUNNING | IFF_LOOPBACK, false},
        {IFF_UP | IFF_RUNNING | IFF_LOOPBACK | IFF_MULTICAST, false},
        {IFF_RUNNING | IFF_MULTICAST, false},       // down
        {IFF_UP | IFF_MULTICAST, false},            // no carrier: a cable out, a wireless link lost
        {IFF_UP | IFF_RUNNING | IFF_NOARP, false},  // a tunnel that cannot multicast
    };
    // Streaming the raw flag value names the failing row, since the rows carry no other label.
    for (const Case& c : cases) EXPECT_EQ(dnssd::CarriesMulticast(c.flags), c.carries) << c.flags;
}

// The rows pin down how ChoiceLine picks its text. A chosen backend is named by the name it
// reports, "scripted" here. Quiet only hides that success line and gives an empty string. With no
// backend the line comes out even when quiet. anyInterface false swaps the reason about services
// for the one about interfaces.
TEST(Startup, TheChoiceIsNamedAndItsAbsenceExplained) {
    // The scripted backend is only passed by address, so that ChoiceLine has something to name.
    dnssd::ScriptedBackend backend;
    const struct Case {
        const dnssd::Backend* chosen;
        bool anyInterface, quiet;
        QString line;
    } cases[] = {
        {&backend, true, false, u"dromlet: DNS-SD through scripted"_s},
        {&backend, true, true, {}},
        {nullptr, true, false, u"dromlet: DNS-SD through nothing: no DNS-SD service answers"_s},
        {nullptr, true, true, u"dromlet: DNS-SD through nothing: no DNS-SD service answers"_s},
        {nullptr, false, true,
         u"dromlet: DNS-SD through nothing: no network interface but loopback is up and can "
         u"multicast"_s},
    };
    // anyInterface and quiet are streamed because rows with the same backend differ only in these
    // two.
    for (const Case& c : cases)
        EXPECT_EQ(app::ChoiceLine(c.chosen, c.anyInterface, c.quiet), c.line)
            << c.anyInterface << c.quiet;
}

// NoDisplayLine gives std::nullopt when Qt should be let try, and the one-line reason otherwise.
// The -platform or --platform argument wins over QT_QPA_PLATFORM: the xcb argument over an
// offscreen variable still means no display. In a ";" list, one entry that needs no display is
// enough. Text after ":" in a platform name, as in "vnc:size=800x600", does not stop it from being
// recognised.
TEST(Startup, WithNoDisplayTheWindowIsNotTriedAndWhyIsOneLine) {
    const QString noDisplay =
        u"dromlet: no display (DISPLAY and WAYLAND_DISPLAY unset); for a sweep without a window: "
        u"dromlet --json"_s;
    const struct Case {
        QStringList arguments;
        // DisplayEnvironment is built as {DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM}, as the last
        // two rows show.
        DisplayEnvironment environment;
        std::optional<QString> line;
    } cases[] = {
        {{}, {}, noDisplay},
        {{}, {{}, {}, u"xcb"_s}, noDisplay},
        {{}, {{}, {}, u"wayland;xcb"_s}, noDisplay},
        {{u"-platform"_s, u"xcb"_s}, {{}, {}, u"offscreen"_s}, noDisplay},
        // Platforms that need no display, asked for or to fall back on.
        {{}, {{}, {}, u"offscreen"_s}, std::nullopt},
        {{}, {{}, {}, u"wayland;offscreen"_s}, std::nullopt},
        {{u"-platform"_s, u"vnc:size=800x600"_s}, {}, std::nullopt},
        {{u"--platform"_s, u"minimal"_s}, {{}, {}, u"xcb"_s}, std::nullopt},
        // A display is set: Qt tries it.
        {{}, {u":0"_s, {}, {}}, std::nullopt},
        {{}, {{}, u"wayland-0"_s, {}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The trace names the arguments and platform of the failing row; its display variables are
        // not printed.
        SCOPED_TRACE((c.arguments.join(u' ') + u" QT_QPA_PLATFORM="_s + c.environment.platform)
                         .toStdString());
        EXPECT_EQ(app::NoDisplayLine(c.arguments, c.environment), c.line);
    }
}

// PlatformFailedLine names whatever display variables are set, both when both are. It adds the
// package hint only when Wayland alone was tried. A newline in DISPLAY becomes "?", so the text
// stays one line. A -platform name is quoted as given. With no display set it falls back to the
// no-display text. Every row ends with the same tail.
TEST(Startup, APlatformQtCouldNotStartIsNamed) {
    const QString tail = u"; for a sweep without a window: dromlet --json"_s;
    const struct Case {
        QStringList arguments;
        DisplayEnvironment environment;
        QString line;
    } cases[] = {
        {{}, {u":99"_s, {}, {}}, u"dromlet: cannot connect to the display (DISPLAY=:99)"_s + tail},
        {{},
         {u":1"_s, u"wayland-1"_s, {}},
         u"dromlet: cannot connect to the display (DISPLAY=:1, WAYLAND_DISPLAY=wayland-1)"_s +
             tail},
        {{},
         {{}, u"wayland-1"_s, {}},
         u"dromlet: cannot connect to the display (WAYLAND_DISPLAY=wayland-1; Qt's Wayland plugin "
         u"is in the package qt6-wayland)"_s +
             tail},
        {{}, {u":9\n"_s, {}, {}}, u"dromlet: cannot connect to the display (DISPLAY=:9?)"_s + tail},
        {{u"-platform"_s, u"bogus"_s},
         {u":0"_s, {}, {}},
         u"dromlet: cannot open the window: Qt has no platform plugin \"bogus\" that starts here"_s +
             tail},
        {{},
         {{}, {}, u"xcb"_s},
         u"dromlet: no display (DISPLAY and WAYLAND_DISPLAY unset)"_s + tail},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::PlatformFailedLine(c.arguments, c.environment), c.line);
}

}  // namespace
