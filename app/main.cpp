#include <cstdio>

#include "app/DromletApp.h"
#include "dnssd/Backend.h"

CDromletApp theApp;

int main(int argc, char** argv) {
    dnssd::InstallBackend(dnssd::ChooseBackend());
    const dnssd::Backend* backend = dnssd::CurrentBackend();
    std::fprintf(stderr, "dromlet: DNS-SD through %s\n",
                 backend ? backend->Name() : "nothing: no DNS-SD service answers");
    const int exitCode = theApp.Run(argc, argv);
    // Open requests end here, with the backend.
    dnssd::InstallBackend(nullptr);
    return exitCode;
}
