// SPDX-License-Identifier: MIT
// What the command line asks for: the window with no arguments or a launcher's, a headless sweep
// with --json, and bad usage said plainly, before any Qt application exists.
#include <gtest/gtest.h>

#include "app/CommandLine.h"

using namespace Qt::StringLiterals;
using Action = app::CommandLine::Action;

namespace {

TEST(CommandLine, EachArgumentListAsksForOneThing) {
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const app::CommandLine line = app::ParseCommandLine(c.arguments);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.json.output, c.output);
        EXPECT_EQ(line.json.compare, c.compare);
        EXPECT_EQ(line.json.timeoutMs, c.timeoutMs);
        EXPECT_EQ(line.problem, c.problem);
    }
}

TEST(CommandLine, ATimeoutIsSomeSecondsAndNoMore) {
    for (const char* value : {"0", "-1", "abc", "nan", "inf", "1e7", "1000001", ""}) {
        const app::CommandLine line =
            app::ParseCommandLine({u"--json"_s, u"--timeout="_s + QLatin1StringView(value)});
        EXPECT_EQ(line.action, Action::BadUsage) << value;
    }
    EXPECT_EQ(app::ParseCommandLine({u"--json"_s, u"--timeout=1000000"_s}).json.timeoutMs,
              1000000000);
}

}  // namespace
