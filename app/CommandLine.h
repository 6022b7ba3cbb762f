// SPDX-License-Identifier: MIT
// What the command line asks for: the window (as ever), one headless sweep printed as JSON
// (`--json`), the help or the version. Read before any Qt application exists, so that --help,
// --version and bad usage work with no display.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace app {

// The exit statuses of the program (and of a headless sweep).
enum ExitStatus : int {
    kExitDone = 0,         // the sweep is done; the window was closed
    kExitStartFailed = 1,  // discovery could not start (no DNS-SD service: -65563)
    kExitNotDone = 2,      // timed out or interrupted; what was found is written, "done": false
    kExitUsage = 64,
    kExitNoInput = 66,    // the --compare file cannot be read or is not a saved sweep
    kExitNoDisplay = 69,  // the window cannot open: no display, or none that can be reached
    kExitIoError = 74,    // the output cannot be written, a closed pipe included
};

// A sweep of the lab's thousand services takes about 47 s, a thousand types about 70 s; twice
// that leaves room for slower machines. A type whose instances never answer keeps a sweep from
// ever ending: this is when it stops anyway.
constexpr int kDefaultTimeoutSeconds = 150;

struct JsonOptions {
    QString output;   // empty: standard output
    QString compare;  // empty: print the sweep itself; "-": read it from standard input
    int timeoutMs = kDefaultTimeoutSeconds * 1000;
    bool ipv6 = false;                    // --ipv6: IPv6 addresses too
    std::vector<std::string> types = {};  // --type: types browsed by name, as AskedType names them
};

struct CommandLine {
    enum class Action { Window, Json, Help, Version, BadUsage };
    Action action = Action::Window;
    JsonOptions json;
    bool quiet = false;  // --quiet: the service chosen is not named on standard error
    QString problem;     // BadUsage: what is wrong, for standard error
    // Window: the arguments for Qt, without ours (--quiet) and without "--" and what follows it.
    QStringList qtArguments;
};

// `arguments` without the program's name. Without --json the window opens and Qt takes its own
// options (-platform, -style, ..., with one dash or two); the window ignores other arguments
// that are not options, so a launcher that passes more still opens it. A long option that is
// neither ours nor Qt's is bad usage. --output, --timeout, --compare, --ipv6 and --type need
// --json; --type may be given more than once, each a service type as "Browse a type" takes it.
// "--" ends the options. --help and --version win over everything else.
CommandLine ParseCommandLine(const QStringList& arguments);

// The help text, ending in a newline; no line is wider than 79 columns.
QString UsageText();

// What --version prints: the version, the copyright and the licence, ending in a newline.
QString VersionText();

}  // namespace app
