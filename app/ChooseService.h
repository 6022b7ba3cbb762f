// SPDX-License-Identifier: MIT
// How the program chooses its DNS-SD service, at start-up and again on Browse again after a
// start that failed, and what it says about it.
#pragma once

#include <QString>
#include <memory>

#include "dnssd/Backend.h"

namespace app {

// Nothing where no interface carries multicast DNS (only loopback, or every link down): then
// nothing could be found, and the start fails at once with "no service" instead. Otherwise
// dnssd::ChooseBackend's choice. Says on standard error what ChoiceLine says.
std::unique_ptr<dnssd::Backend> ChooseAndSay(bool quiet);

// The one line naming the service chosen, or why there is none; with `quiet`, only the latter.
// Empty when there is nothing to say.
QString ChoiceLine(const dnssd::Backend* chosen, bool anyInterface, bool quiet);

}  // namespace app
