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
    // IPv4 or IPv6 text, in the order the lookup gives those of the families it asks for; a
    // link-local IPv6 address is scoped to the interface ("fe80::1%9" names another scope).
    std::vector<std::string> addresses = {};
    uint32_t interfaceIndex = 1;
    // Subtypes it is also published under ("_printer"): a browse of "_http._tcp,_printer"
    // finds it.
    std::vector<std::string> subtypes = {};
    // Its type is left out of the enumeration: only a browse that names it finds it.
    bool unlisted = false;
};

class ScriptedNetwork {
public:
    explicit ScriptedNetwork(std::vector<ScriptedService> services)
        : services(std::move(services)) {}

    // Queues the answers of every open request not answered yet; returns how many it answered.
    int Answer(ScriptedHarness& h);
    // Answers round after round, ticking, until the sweep is done (at most `rounds`).
    void SweepToDone(ScriptedHarness& h, int rounds = 20);

    // The network changes while it is watched: what changed is announced to the requests open
    // for it, as a responder's announcements reach a cache's followers. A service appears (and
    // with it its type, if it had none); one says goodbye; one answers with other details (the
    // one of that name and interface: host, port, TXT entries, addresses).
    void Publish(ScriptedHarness& h, ScriptedService service);
    void Withdraw(ScriptedHarness& h, const std::string& name);
    void Update(ScriptedHarness& h, ScriptedService changed);
    // Answers what the engine asks meanwhile, ticking, for `rounds` ticks.
    void Follow(ScriptedHarness& h, int rounds = 6);

    std::vector<ScriptedService> services;

private:
    std::set<const ScriptedHarness::Request*> m_answered;
};

}  // namespace testing_support
