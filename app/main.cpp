// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "app/DromletApp.h"
#include "dnssd/Backend.h"

CDromletApp theApp;

namespace {
// At start-up, and again when the user browses again after no service could start discovery.
std::unique_ptr<dnssd::Backend> ChooseAndName() {
    auto backend = dnssd::ChooseBackend();
    std::fprintf(stderr, "dromlet: DNS-SD through %s\n",
                 backend ? backend->Name() : "nothing: no DNS-SD service answers");
    return backend;
}
}  // namespace

int main(int argc, char** argv) {
    dnssd::InstallChooser(ChooseAndName);
    dnssd::Choose();
    const int exitCode = theApp.Run(argc, argv);
    // Open requests end with the process, as the daemon drops a vanished client's objects by
    // itself. Closing them one by one could wait on a busy daemon or network, and the window
    // is gone: the user expects the program to be too.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
