// SPDX-License-Identifier: MIT
// A source that starts nothing: the test plays Avahi's thread and calls the request's event
// side itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dnssd/avahi/Source.h"

namespace dnssd::avahi {

class FakeSource : public Source {
public:
    const char* Name() const override { return "fake"; }
    bool Running() const override { return running; }
    std::string DefaultDomain() const override { return "local"; }
    void Start(std::shared_ptr<Request> request) override { started.push_back(request); }
    void Stop(std::shared_ptr<Request> request) override { stopped.push_back(request); }
    void Adopted(std::shared_ptr<Request> request) override { adopted.push_back(request); }
    void OnServiceLost(std::function<void()> lost) override { onLost = std::move(lost); }

    // The service goes away, as the worker reports it: first the loss, then every request
    // started, as its job fails.
    void Lose() {
        running = false;
        if (onLost) onLost();
        for (auto& request : started) request->OnFailure(kDNSServiceErr_ServiceNotRunning);
    }

    bool running = true;
    std::vector<std::shared_ptr<Request>> started;
    std::vector<std::shared_ptr<Request>> stopped;
    std::vector<std::shared_ptr<Request>> adopted;
    std::function<void()> onLost;
};

}  // namespace dnssd::avahi
