#include "dnssd/Backend.h"
#include "dnssd/SystemLibraryBackend.h"
#include "dnssd/avahi/AvahiBackend.h"
#include "dnssd/avahi/CoreSource.h"

namespace dnssd {

std::unique_ptr<Backend> ChooseBackend() {
    // Debian's dns_sd library is a thin layer over the same daemon that lacks address lookups
    // and batch flags, so the daemon is asked directly whenever it answers.
    if (auto avahi = avahi::ConnectToAvahiDaemon()) return avahi;
    if (auto library = std::make_unique<SystemLibraryBackend>(); library->ServiceAnswers())
        return library;
    // No service answers: Avahi's stack runs inside the program, unless another stack already
    // holds the mDNS port here (a daemon that is off the bus, say).
    if (auto builtIn = avahi::StartBuiltInMdns()) return builtIn;
    // Nothing can answer: every call then fails with "service not running", which is what the
    // user should see.
    return nullptr;
}

}  // namespace dnssd
