// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "app/DromletApp.h"
#include "dnssd/Backend.h"

CDromletApp theApp;

int main(int argc, char** argv) {
    dnssd::InstallBackend(dnssd::ChooseBackend());
    const dnssd::Backend* backend = dnssd::CurrentBackend();
    std::fprintf(stderr, "dromlet: DNS-SD through %s\n",
                 backend ? backend->Name() : "nothing: no DNS-SD service answers");
    const int exitCode = theApp.Run(argc, argv);
    // Open requests end with the process, as the daemon drops a vanished client's objects by
    // itself. Closing them one by one could wait on a busy daemon or network, and the window
    // is gone: the user expects the program to be too.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
