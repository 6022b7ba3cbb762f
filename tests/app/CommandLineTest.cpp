// SPDX-License-Identifier: MIT
// What the command line asks for: the window with no arguments or a launcher's, a headless sweep
// with --json, and bad usage said plainly, before any Qt application exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"

using namespace Qt::StringLiterals;
using Action = app::CommandLine::Action;

namespace {

// Every case checks all five fields, so it also pins the defaults: 150000 ms as the timeout, and
// empty output, compare and problem. Traced values: "2.5" seconds gives 2500 ms, "600" gives
// 600000, and "0.0001" gives 1 ms, not 0. "--output -" leaves output empty. --help wins over a bad
// option that comes before it. A value is taken as it stands, even "--timeout" after --output.
TEST(CommandLine, EachArgumentListAsksForOneThing) {
    // An empty problem means the line parsed cleanly.
    const struct Case {
        QStringList arguments;
        Action action;
        QString output, compare;
        int timeoutMs;
        QString problem;
    } cases[] = {
        // The window: Qt takes its own options, and a launcher's extra arguments open it too.
        {{}, Action::Window, {}, {}, 150000, {}},
        {{u"-style"_s, u"fusion"_s}, Action::Window, {}, {}, 150000, {}},
        {{u"%U"_s, u"file.txt"_s}, Action::Window, {}, {}, 150000, {}},
        {{u"--help"_s}, Action::Help, {}, {}, 150000, {}},
        {{u"-h"_s}, Action::Help, {}, {}, 150000, {}},
        {{u"--json"_s, u"--bogus"_s, u"--help"_s}, Action::Help, {}, {}, 150000, {}},
        {{u"--version"_s}, Action::Version, {}, {}, 150000, {}},
        // A headless sweep.
        {{u"--json"_s}, Action::Json, {}, {}, 150000, {}},
        {{u"--json"_s, u"--output"_s, u"a b.json"_s, u"--timeout"_s, u"2.5"_s},
         Action::Json,
         u"a b.json"_s,
         {},
         2500,
         {}},
        {{u"--output=x.json"_s, u"--json"_s, u"--compare=old.json"_s, u"--timeout=600"_s},
         Action::Json,
         u"x.json"_s,
         u"old.json"_s,
         600000,
         {}},
        {{u"--json"_s, u"--output"_s, u"-"_s}, Action::Json, {}, {}, 150000, {}},
        {{u"--json"_s, u"--timeout"_s, u"0.0001"_s}, Action::Json, {}, {}, 1, {}},
        {{u"--json"_s, u"--output"_s, u"--timeout"_s},
         Action::Json,
         u"--timeout"_s,
         {},
         150000,
         {}},
        // Bad usage.
        {{u"--output"_s, u"x.json"_s},
         Action::BadUsage,
         {},
         {},
         150000,
         u"--output needs --json"_s},
        {{u"--compare=x"_s}, Action::BadUsage, {}, {}, 150000, u"--compare needs --json"_s},
        {{u"--json"_s, u"--bogus"_s},
         Action::BadUsage,
         {},
         {},
         150000,
         u"unknown option --bogus"_s},
        {{u"--json"_s, u"-platform"_s, u"offscreen"_s},
         Action::BadUsage,
         {},
         {},
         150000,
         u"unknown option -platform"_s},
        {{u"--json"_s, u"sweep.json"_s},
         Action::BadUsage,
         {},
         {},
         150000,
         u"unexpected argument sweep.json"_s},
        {{u"--json"_s, u"--output"_s},
         Action::BadUsage,
         {},
         {},
         150000,
         u"--output needs a value"_s},
        {{u"--json"_s, u"--output="_s},
         Action::BadUsage,
         {},
         {},
         150000,
         u"--output needs a value"_s},
        {{u"--json"_s, u"--output"_s, u"a"_s, u"--output=b"_s},
         Action::BadUsage,
         {},
         {},
         150000,
         u"--output given twice"_s},
        // A mistyped option is said to be one, with or without --json.
        {{u"--jsn"_s}, Action::BadUsage, {}, {}, 150000, u"unknown option --jsn"_s},
        {{u"--json"_s, u"--jsn"_s}, Action::BadUsage, {}, {}, 150000, u"unknown option --jsn"_s},
        {{u"%U"_s, u"--quite"_s}, Action::BadUsage, {}, {}, 150000, u"unknown option --quite"_s},
        // "--" ends the options.
        {{u"--json"_s, u"--"_s, u"--timeout"_s},
         Action::BadUsage,
         {},
         {},
         150000,
         u"unexpected argument --timeout"_s},
        {{u"--json"_s, u"--compare"_s, u"-"_s}, Action::Json, {}, u"-"_s, 150000, {}},
        {{u"--json"_s, u"--output=--"_s, u"--"_s}, Action::Json, u"--"_s, {}, 150000, {}},
        {{u"--"_s, u"--help"_s}, Action::Window, {}, {}, 150000, {}},
        {{u"--"_s, u"--json"_s}, Action::Window, {}, {}, 150000, {}},
    };
    for (const Case& c : cases) {
        // Names the failing case by its joined arguments, since one test runs them all.
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const app::CommandLine line = app::ParseCommandLine(c.arguments);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.json.output, c.output);
        EXPECT_EQ(line.json.compare, c.compare);
        EXPECT_EQ(line.json.timeoutMs, c.timeoutMs);
        EXPECT_EQ(line.problem, c.problem);
    }
}

// --quiet goes with either form; the window hands Qt its own options (with one dash or two)
// and a launcher's plain arguments, and nothing from "--" on.
TEST(CommandLine, TheWindowGetsQtsOptionsAndBothFormsTakeQuiet) {
    // qt is the list the window hands to Qt, in the order given.
    const struct Case {
        QStringList arguments;
        Action action;
        bool quiet;
        QStringList qt;
    } cases[] = {
        {{}, Action::Window, false, {}},
        {{u"--quiet"_s}, Action::Window, true, {}},
        {{u"--json"_s, u"--quiet"_s}, Action::Json, true, {}},
        {{u"--quiet"_s, u"-style"_s, u"fusion"_s},
         Action::Window,
         true,
         {u"-style"_s, u"fusion"_s}},
        {{u"--platform"_s, u"offscreen"_s, u"-style=fusion"_s, u"--reverse"_s},
         Action::Window,
         false,
         {u"--platform"_s, u"offscreen"_s, u"-style=fusion"_s, u"--reverse"_s}},
        {{u"%U"_s, u"file.txt"_s, u"-x"_s},
         Action::Window,
         false,
         {u"%U"_s, u"file.txt"_s, u"-x"_s}},
        {{u"-style"_s, u"fusion"_s, u"--"_s, u"-reverse"_s, u"--quiet"_s},
         Action::Window,
         false,
         {u"-style"_s, u"fusion"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const app::CommandLine line = app::ParseCommandLine(c.arguments);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.quiet, c.quiet);
        // Example: "--quiet -style fusion" keeps only "-style fusion" for Qt. After "--", neither
        // Qt options nor --quiet are taken.
        EXPECT_EQ(line.qtArguments, c.qt);
    }
}

// The help fits a terminal of 80 columns; the version names its licence.
TEST(CommandLine, HelpAndVersionReadWellInATerminal) {
    const QStringList help = app::UsageText().split(u'\n');
    // Each line is checked on its own after splitting at newlines, so one long line is named in
    // the failure.
    for (const QString& line : help) EXPECT_LE(line.size(), 79) << line.toStdString();
    // " -- " carries spaces so that it matches the bare separator, not the start of "--json". Each
    // fragment must appear word for word.
    for (const char* option :
         {"--json", "--output FILE", "--timeout SECONDS", "--compare FILE", "--quiet", "-h, --help",
          "--version", "--output=FILE", " -- ", "69 no display"})
        EXPECT_TRUE(app::UsageText().contains(QLatin1StringView(option))) << option;
    const QStringList version = app::VersionText().split(u'\n');
    // ASSERT, not EXPECT, so the indexing below stays in range.
    ASSERT_GE(version.size(), 3);
    // The empty ""_s joins with the adjacent literals, so the whole concatenated string, macro
    // included, takes the _s suffix.
    EXPECT_EQ(version[0], u"dromlet " DROMLET_VERSION ""_s);
    EXPECT_TRUE(version[1].startsWith(u"Copyright (c) "_s)) << version[1].toStdString();
    EXPECT_TRUE(version[2].startsWith(u"License: MIT"_s)) << version[2].toStdString();
    for (const QString& line : version) EXPECT_LE(line.size(), 79) << line.toStdString();
}

// --ipv6 and --type ask a headless sweep for more than the network lists; a type is one
// "Browse a type" takes, written as it writes it, each once.
TEST(CommandLine, IPv6AndTypesByNameAreForAHeadlessSweep) {
    // "_Matter._tcp" and "_matter._tcp.local." both come out as "_matter._tcp" and are kept once,
    // in the place of their first appearance.
    const app::CommandLine line = app::ParseCommandLine(
        {u"--json"_s, u"--ipv6"_s, u"--type"_s, u"_Matter._tcp"_s,
         u"--type=_printer._sub._http._tcp"_s, u"--type"_s, u"_matter._tcp.local."_s});
    ASSERT_EQ(line.action, Action::Json) << line.problem.toStdString();
    EXPECT_TRUE(line.json.ipv6);
    EXPECT_EQ(line.json.types,
              (std::vector<std::string>{"_matter._tcp", "_printer._sub._http._tcp"}));
    // --ipv6 is off unless given.
    EXPECT_FALSE(app::ParseCommandLine({u"--json"_s}).json.ipv6);

    // Each of these options is refused without --json, and --type is refused without a valid
    // value.
    const struct {
        QStringList arguments;
        QString problem;
    } bad[] = {
        {{u"--ipv6"_s}, u"--ipv6 needs --json"_s},
        {{u"--type"_s, u"_ipp._tcp"_s}, u"--type needs --json"_s},
        {{u"--json"_s, u"--type"_s}, u"--type needs a value"_s},
        {{u"--json"_s, u"--type=ipp"_s},
         u"--type ipp: A service type ends in ._tcp or ._udp, as _ipp._tcp does."_s},
    };
    for (const auto& c : bad) {
        const app::CommandLine line = app::ParseCommandLine(c.arguments);
        EXPECT_EQ(line.action, Action::BadUsage) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(line.problem, c.problem);
    }
}

TEST(CommandLine, ATimeoutIsSomeSecondsAndNoMore) {
    // Each value is refused: zero, negatives, text, nan, inf, an empty value and anything above
    // 1000000 seconds.
    for (const char* value : {"0", "-1", "abc", "nan", "inf", "1e7", "1000001", ""}) {
        const app::CommandLine line =
            app::ParseCommandLine({u"--json"_s, u"--timeout="_s + QLatin1StringView(value)});
        EXPECT_EQ(line.action, Action::BadUsage) << value;
    }
    // The limit is inclusive: 1000000 s is 1e9 ms, which still fits in an int.
    EXPECT_EQ(app::ParseCommandLine({u"--json"_s, u"--timeout=1000000"_s}).json.timeoutMs,
              1000000000);
}

}  // namespace
