// SPDX-License-Identifier: MIT
#include "app/CommandLine.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// The options that take a value, in either form: --output FILE or --output=FILE.
const QString kValueOptions[] = {u"--output"_s, u"--timeout"_s, u"--compare"_s};

bool IsValueOption(const QString& argument, QString* name = nullptr) {
    for (const QString& option : kValueOptions) {
        if (argument == option || argument.startsWith(option + u'=')) {
            if (name) *name = option;
            return true;
        }
    }
    return false;
}

CommandLine Asking(CommandLine::Action action, const QString& problem = {}) {
    CommandLine line;
    line.action = action;
    line.problem = problem;
    return line;
}

CommandLine Bad(const QString& problem) {
    return Asking(CommandLine::Action::BadUsage, problem);
}

// QTimer counts in int milliseconds: about 24 days.
constexpr double kMaxTimeoutSeconds = 1'000'000;

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    if (arguments.contains(u"--help"_s) || arguments.contains(u"-h"_s))
        return Asking(CommandLine::Action::Help);
    if (arguments.contains(u"--version"_s)) return Asking(CommandLine::Action::Version);
    if (!arguments.contains(u"--json"_s)) {
        for (const QString& argument : arguments) {
            QString option;
            if (IsValueOption(argument, &option)) return Bad(option + u" needs --json"_s);
        }
        return Asking(CommandLine::Action::Window);
    }

    CommandLine line = Asking(CommandLine::Action::Json);
    QStringList given;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == u"--json"_s) continue;
        QString option;
        if (!IsValueOption(argument, &option)) {
            return Bad(argument.startsWith(u'-') ? u"unknown option "_s + argument
                                                 : u"unexpected argument "_s + argument);
        }
        if (given.contains(option)) return Bad(option + u" given twice"_s);
        given << option;
        QString value;
        if (argument.size() > option.size()) {
            value = argument.mid(option.size() + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            return Bad(option + u" needs a value"_s);
        }
        if (value.isEmpty()) return Bad(option + u" needs a value"_s);
        if (option == u"--output"_s) {
            line.json.output = value == u"-"_s ? QString() : value;
        } else if (option == u"--compare"_s) {
            line.json.compare = value;
        } else {
            bool ok = false;
            const double seconds = value.toDouble(&ok);
            if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxTimeoutSeconds)
                return Bad(u"--timeout takes seconds, more than 0 and at most 1000000, not "_s +
                           value);
            line.json.timeoutMs = std::max(1, int(std::lround(seconds * 1000)));
        }
    }
    return line;
}

QString UsageText() {
    return uR"(Usage: dromlet [Qt options]
       dromlet --json [--output FILE] [--timeout SECONDS] [--compare FILE]
       dromlet --help | --version

Without --json, opens the window: the DNS-SD services advertised on the local network as one
tree. Qt's own options (-platform, -style, ...) apply to it; other arguments are ignored.

  --json             sweep the network once, with no window and no display, and print the
                     sweep as JSON on standard output
  --output FILE      write it to FILE instead, whole or not at all ("-": standard output)
  --timeout SECONDS  end a sweep that has not ended by then (default %1); what was found
                     is written, marked "done": false
  --compare FILE     print what is new, gone and changed since the sweep saved in FILE
                     instead of the sweep
  --help             show this help and exit
  --version          show the version and exit

Alerts go to standard error as well as into the JSON. Ctrl+C or SIGTERM ends a sweep as the
timeout does.

Exit status: 0 done; 1 discovery could not start; 2 timed out or interrupted; 64 bad usage;
66 the --compare file cannot be read or is not a saved sweep; 74 the output cannot be written
(a closed pipe ends the program quietly with this status).

The format, the options and the window: dromlet(1).
)"_s.arg(kDefaultTimeoutSeconds);
}

}  // namespace app
