// SPDX-License-Identifier: MIT
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "dnssd/Backend.h"
#include "dnssd/SystemLibraryBackend.h"
#include "dnssd/avahi/Backends.h"

namespace dnssd {
namespace {

using Clock = std::chrono::steady_clock;

// Makes a backend on a thread of its own and waits for it until `deadline`. A daemon that holds
// its bus name but does not answer (stopped, or swamped) keeps the Avahi client library, and a
// dns_sd library layered on it, waiting for libdbus's 25 s reply timeout. Past the deadline that
// service counts as not answering: the thread is left to finish, and drops what it made.
std::unique_ptr<Backend> MakeWithin(Clock::time_point deadline,
                                    std::function<std::unique_ptr<Backend>()> make) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        std::unique_ptr<Backend> made;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, make = std::move(make)] {
        auto made = make();
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
        if (!shared->abandoned) shared->made = std::move(made);
        shared->done.notify_all();
        // An abandoned backend is destroyed here, on this thread.
    }).detach();

    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_until(lock, deadline, [&] { return shared->finished; })) {
        shared->abandoned = true;
        return nullptr;
    }
    return std::move(shared->made);
}

}  // namespace

std::unique_ptr<Backend> ChooseBackend(std::chrono::milliseconds patience) {
    // Debian's dns_sd library is a thin layer over the same daemon that lacks address lookups
    // and batch flags, so the daemon is asked directly whenever it answers. Being the same
    // daemon, one that does not answer holds up both: they share one budget.
    const auto deadline = Clock::now() + patience;
    if (auto avahi = MakeWithin(deadline, [] { return avahi::ConnectToAvahiDaemon(); }))
        return avahi;
    auto library = MakeWithin(deadline, []() -> std::unique_ptr<Backend> {
        auto library = std::make_unique<SystemLibraryBackend>();
        if (!library->ServiceAnswers()) return nullptr;
        return library;
    });
    if (library) return library;
    // No service answers: Avahi's stack runs inside the program, unless another stack already
    // holds the mDNS port here (a daemon that is off the bus, or one that does not answer).
    if (auto builtIn = avahi::StartBuiltInMdns()) return builtIn;
    // Nothing can answer: every call then fails with "service not running", which is what the
    // user should see.
    return nullptr;
}

}  // namespace dnssd
