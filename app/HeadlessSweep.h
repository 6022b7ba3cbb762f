// SPDX-License-Identifier: MIT
// `dromlet --json`: one sweep with no window, by the same engine, backend choice and poll tick
// as the window, written out as JSON. Needs a QCoreApplication and nothing more.
#pragma once

#include "app/CommandLine.h"

namespace app {

// Checks the --compare file and the output first, so that neither fails after a sweep; then
// chooses the DNS-SD service (dnssd::Choose), sweeps until the sweep is done, the timeout passes
// or SIGINT or SIGTERM comes, and writes what was found. Alerts are also lines on standard
// error. Returns the exit status. Requests still open are left to the end of the process.
int RunHeadlessSweep(const JsonOptions& options);

}  // namespace app
