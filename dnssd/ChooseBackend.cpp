#include "dnssd/Backend.h"
#include "dnssd/SystemLibraryBackend.h"

namespace dnssd {

std::unique_ptr<Backend> ChooseBackend() {
    // Without a loadable library this backend still answers every call, with the
    // "service not running" code, which is what the user should then see.
    return std::make_unique<SystemLibraryBackend>();
}

}  // namespace dnssd
