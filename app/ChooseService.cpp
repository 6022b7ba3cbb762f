// SPDX-License-Identifier: MIT
#include "app/ChooseService.h"

#include <cstdio>

#include "dnssd/Interfaces.h"

using namespace Qt::StringLiterals;

namespace app {

// A missing interface is reported before a missing backend, so anyInterface false wins even when
// chosen is non-null; quiet silences only the success line, never either reason.
QString ChoiceLine(const dnssd::Backend* chosen, bool anyInterface, bool quiet) {
    if (!anyInterface)
        return u"dromlet: DNS-SD through nothing: no network interface but loopback is up and "
               u"can multicast"_s;
    if (!chosen) return u"dromlet: DNS-SD through nothing: no DNS-SD service answers"_s;
    if (quiet) return {};
    return u"dromlet: DNS-SD through "_s + QString::fromUtf8(chosen->Name());
}

std::unique_ptr<dnssd::Backend> ChooseAndSay(bool quiet) {
    const bool anyInterface = dnssd::AnyInterfaceCarriesMulticast();
    // ChooseBackend is not even called when no interface can multicast, so backend stays null.
    auto backend = anyInterface ? dnssd::ChooseBackend() : nullptr;
    const QString line = ChoiceLine(backend.get(), anyInterface, quiet);
    // An empty line, quiet with a backend, prints nothing at all.
    if (!line.isEmpty()) std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    return backend;
}

}  // namespace app
