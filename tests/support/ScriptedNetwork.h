// SPDX-License-Identifier: MIT
// A small network for the scripted backend: services with their details, answering whatever the
// sweep asks, one round of requests at a time, as the network would (a batch per request, a
// service's addresses from its host). Tests that need a sweep to finish, or to stop halfway, ask
// it for a round and tick.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/DialogHarness.h"

namespace testing_support {

struct ScriptedService {
    std::string type;  // "_ipp._tcp"
    std::string name;
    std::string host;  // "printer.local."
    uint16_t port = 0;
    std::vector<std::string> txt = {};
    std::vector<std::string> addresses = {};  // IPv4, in the order the lookup gives them
    uint32_t interfaceIndex = 1;
};

class ScriptedNetwork {
public:
    explicit ScriptedNetwork(std::vector<ScriptedService> services)
        : services(std::move(services)) {}

    // Queues the answers of every open request not answered yet; returns how many it answered.
    int Answer(ScriptedHarness& h);
    // Answers round after round, ticking, until the sweep is done (at most `rounds`).
    void SweepToDone(ScriptedHarness& h, int rounds = 20);

    std::vector<ScriptedService> services;

private:
    std::set<const ScriptedHarness::Request*> m_answered;
};

}  // namespace testing_support
