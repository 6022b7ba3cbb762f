// SPDX-License-Identifier: MIT
#include "app/CommandLine.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <variant>

#include "discovery/ServiceTypeName.h"

using namespace Qt::StringLiterals;

namespace app {

namespace {

// The options that take a value, in either form: --output FILE or --output=FILE.
const QString kValueOptions[] = {u"--output"_s, u"--timeout"_s, u"--compare"_s, u"--type"_s};

// Matches the bare name or the name followed by '=', so "--outputx" is no match but "--output=" is
// (its empty value is rejected later); name receives the option as listed, not the whole argument.
bool IsValueOption(const QString& argument, QString* name = nullptr) {
    for (const QString& option : kValueOptions) {
        if (argument == option || argument.startsWith(option + u'=')) {
            if (name) *name = option;
            return true;
        }
    }
    return false;
}

// Every other field keeps its default, so Help, Version and BadUsage lines carry the default
// JsonOptions and quiet false.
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

// Qt's own options for the window, which it also takes with two dashes ("--style fusion",
// "-style=fusion").
const QString kQtOptions[] = {u"platform"_s,      u"platformpluginpath"_s,
                              u"platformtheme"_s, u"plugin"_s,
                              u"qmljsdebugger"_s, u"qwindowgeometry"_s,
                              u"qwindowicon"_s,   u"qwindowtitle"_s,
                              u"reverse"_s,       u"session"_s,
                              u"display"_s,       u"geometry"_s,
                              u"title"_s,         u"icon"_s,
                              u"name"_s,          u"visual"_s,
                              u"ncols"_s,         u"cmap"_s,
                              u"nograb"_s,        u"dograb"_s,
                              u"sync"_s,          u"style"_s,
                              u"stylesheet"_s,    u"widgetcount"_s,
                              u"testability"_s};

// Drops two leading dashes if present, else one, then everything from the first '=':
// "--style=fusion" and "-style" both give "style"; "---style" gives "-style", which is not listed.
bool IsQtOption(const QString& argument) {
    const QString name = argument.mid(argument.startsWith(u"--"_s) ? 2 : 1).section(u'=', 0, 0);
    return std::find(std::begin(kQtOptions), std::end(kQtOptions), name) != std::end(kQtOptions);
}

// A bare "--" and single-dash arguments such as "-style" are not long options, so only a two-dash
// name can be rejected as unknown.
bool IsLongOption(const QString& argument) {
    return argument.startsWith(u"--"_s) && argument.size() > 2;
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    // "--" ends the options: what follows is a plain argument, whatever it starts with.
    const qsizetype end = arguments.indexOf(u"--"_s);
    const QStringList options = end < 0 ? arguments : arguments.first(end);
    const QStringList plain = end < 0 ? QStringList() : arguments.sliced(end + 1);
    // Help and version are looked for only among the options and before anything is checked, so
    // "dromlet --json --bogus --help" shows help, but "dromlet -- --help" does not.
    if (options.contains(u"--help"_s) || options.contains(u"-h"_s))
        return Asking(CommandLine::Action::Help);
    if (options.contains(u"--version"_s)) return Asking(CommandLine::Action::Version);
    if (!options.contains(u"--json"_s)) {
        CommandLine line = Asking(CommandLine::Action::Window);
        for (const QString& argument : options) {
            QString option;
            // Rejected in both forms, "--output FILE" and "--output=FILE", before any value is
            // read.
            if (IsValueOption(argument, &option)) return Bad(option + u" needs --json"_s);
            if (argument == u"--ipv6"_s) return Bad(u"--ipv6 needs --json"_s);
            if (argument == u"--quiet"_s) {
                line.quiet = true;
                continue;
            }
            // Single-dash arguments and non-options fall through to Qt unchanged, e.g. "-platform"
            // and then "offscreen" as two entries, or a stray "file.txt".
            if (IsLongOption(argument) && !IsQtOption(argument))
                return Bad(u"unknown option "_s + argument);
            // Arguments after "--" never reach this loop, so qtArguments lacks them.
            line.qtArguments << argument;
        }
        return line;
    }

    CommandLine line = Asking(CommandLine::Action::Json);
    QStringList given;
    // An index loop, because the separate-value form consumes the next argument by advancing i.
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QString& argument = options[i];
        if (argument == u"--json"_s) continue;
        if (argument == u"--quiet"_s) {
            line.quiet = true;
            continue;
        }
        if (argument == u"--ipv6"_s) {
            line.json.ipv6 = true;
            continue;
        }
        QString option;
        if (!IsValueOption(argument, &option)) {
            return Bad(argument.startsWith(u'-') ? u"unknown option "_s + argument
                                                 : u"unexpected argument "_s + argument);
        }
        // Checked before the value is read, so "--timeout 5 --timeout" reports "given twice"
        // rather than a missing value; --type alone may repeat.
        if (given.contains(option) && option != u"--type"_s) return Bad(option + u" given twice"_s);
        given << option;
        QString value;
        // Longer than the option means IsValueOption matched "name=", and mid skips the '=':
        // "--timeout=2.5" gives "2.5".
        if (argument.size() > option.size()) {
            value = argument.mid(option.size() + 1);
        } else if (i + 1 < options.size()) {
            // The next argument is taken verbatim even if it starts with a dash: "--output
            // --quiet" writes to a file named "--quiet".
            value = options[++i];
        } else {
            return Bad(option + u" needs a value"_s);
        }
        // Catches "--output=" as well as an empty next argument.
        if (value.isEmpty()) return Bad(option + u" needs a value"_s);
        if (option == u"--output"_s) {
            // "-" becomes empty, which JsonOptions reads as standard output.
            line.json.output = value == u"-"_s ? QString() : value;
        } else if (option == u"--compare"_s) {
            // Kept as given; "-" stays "-" and is read from standard input by the sweep.
            line.json.compare = value;
        } else if (option == u"--type"_s) {
            const auto type = discovery::ParseServiceType(value);
            if (const QString* problem = std::get_if<QString>(&type))
                return Bad(u"--type "_s + value + u": "_s + *problem);
            const std::string& name = std::get<discovery::AskedType>(type).name;
            auto& types = line.json.types;
            // Repeated names are dropped, keeping the order of first appearance.
            if (std::find(types.begin(), types.end(), name) == types.end()) types.push_back(name);
        } else {
            // The only value option left here is --timeout.
            bool ok = false;
            const double seconds = value.toDouble(&ok);
            if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxTimeoutSeconds)
                return Bad(u"--timeout takes seconds, more than 0 and at most 1000000, not "_s +
                           value);
            // Rounds to the nearest millisecond, and max keeps a tiny positive value from becoming
            // 0: 0.0004 s gives 0.4, which lround makes 0, raised to 1 ms; 1000000 s gives
            // 1000000000 ms, which still fits an int.
            line.json.timeoutMs = std::max(1, int(std::lround(seconds * 1000)));
        }
    }
    // Checked only after every option is valid, and only the first plain argument is named.
    if (!plain.isEmpty()) return Bad(u"unexpected argument "_s + plain.first());
    return line;
}

// %1 is replaced by kDefaultTimeoutSeconds, so the help states the actual default.
QString UsageText() {
    return uR"(Usage: dromlet [--quiet] [Qt options]
       dromlet --json [--quiet] [--output FILE] [--timeout SECONDS]
                      [--compare FILE] [--ipv6] [--type TYPE]...
       dromlet -h | --help | --version

Without --json, opens the window: the DNS-SD services advertised on the local
network as one tree. Qt's own options (-platform, -style, ...) apply to it;
other arguments that are not options are ignored.

  --json             sweep the network once, with no window and no display,
                     and print the sweep as JSON on standard output
  --output FILE      write it to FILE instead ("-": standard output); a
                     regular or new file is written whole or not at all, a
                     device or FIFO is written into, never replaced
  --timeout SECONDS  end a sweep that has not ended by then (default %1);
                     what was found is written, marked "done": false
  --compare FILE     print what is new, gone and changed since the sweep
                     saved in FILE instead of the sweep ("-": standard input)
  --ipv6             look up each host's IPv6 addresses as well as its IPv4
                     ones
  --type TYPE        browse TYPE as if the network listed it: _name._tcp,
                     _name._udp, or a subtype such as _printer._sub._http._tcp;
                     may be given more than once
  --quiet            do not name the DNS-SD service used on standard error
                     (errors and alerts are still printed)
  -h, --help         show this help and exit
  --version          show the version and exit
  --                 end of options

An option's value may also follow an equals sign: --output=FILE.
Alerts go to standard error as well as into the JSON. Ctrl+C or SIGTERM ends
a sweep as the timeout does.

Exit status: 0 done, or the window was closed; 1 discovery could not start
(no DNS-SD service, or no network interface that can multicast); 2 timed out
or interrupted; 64 bad usage; 66 the --compare file cannot be read or is not
a saved sweep; 69 no display for the window; 74 the output cannot be written
(a closed pipe ends the program quietly with this status).

The format, the options and the window: dromlet(1).
)"_s.arg(kDefaultTimeoutSeconds);
}

// DROMLET_VERSION must be defined as a string literal when this is compiled.
QString VersionText() {
    return uR"(dromlet %1
Copyright (c) 2026 Dromlet developers
License: MIT <https://opensource.org/license/mit>
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.
)"_s.arg(QStringLiteral(DROMLET_VERSION));
}

}  // namespace app
