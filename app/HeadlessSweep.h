// SPDX-License-Identifier: MIT
// `dromlet --json`: one sweep with no window, by the same engine, backend choice and poll tick
// as the window, written out as JSON; `dromlet --watch`: the same sweep on one line, then the
// network's changes as they come, a line of JSON each. Needs a QCoreApplication and nothing more.
#pragma once

#include "app/CommandLine.h"

namespace app {

// Checks the --compare file and the output first, so that neither fails after a sweep; then
// chooses the DNS-SD service (dnssd::Choose), sweeps until the sweep is done, the timeout passes
// or SIGINT or SIGTERM comes, and writes what was found. Alerts are also lines on standard
// error. Returns the exit status. Requests still open are left to the end of the process.
//
// Watching, a service that cannot keep requests open is refused before anything is written.
// The sweep is written as soon as it is done, then each event as it comes, each line with one
// write; a signal or the watch's timeout ends it between two lines. A DNS-SD service that stops
// answering is said on standard error; once one answers again the network is swept anew and
// what differs from the state last watched is written as events.
int RunHeadlessSweep(const JsonOptions& options);

}  // namespace app
