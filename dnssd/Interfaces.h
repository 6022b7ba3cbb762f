// SPDX-License-Identifier: MIT
// Whether this network namespace has an interface that multicast DNS can use. Where none does,
// nothing can be found: a stack started anyway would wait out every sweep in silence.
#pragma once

namespace dnssd {

// An interface with these flags (IFF_*) carries multicast DNS: it is up and running, can
// multicast and is not loopback, the interfaces Avahi (and so the built-in stack) uses.
bool CarriesMulticast(unsigned flags);

// Some interface of this network namespace carries multicast DNS.
bool AnyInterfaceCarriesMulticast();

}  // namespace dnssd
