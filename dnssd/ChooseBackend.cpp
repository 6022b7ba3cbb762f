#include "dnssd/Backend.h"
#include "dnssd/SystemLibraryBackend.h"
#include "dnssd/avahi/AvahiBackend.h"

namespace dnssd {

std::unique_ptr<Backend> ChooseBackend() {
    // Debian's dns_sd library is a thin layer over the same daemon that lacks address lookups
    // and batch flags, so the daemon is asked directly whenever it answers.
    if (auto avahi = avahi::ConnectToAvahiDaemon()) return avahi;
    if (auto library = std::make_unique<SystemLibraryBackend>(); library->ServiceAnswers())
        return library;
    // Nothing answers: every call then fails with "service not running", which is what the
    // user should see.
    return nullptr;
}

}  // namespace dnssd
