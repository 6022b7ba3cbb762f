// SPDX-License-Identifier: MIT
#include "dnssd/Interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace dnssd {

bool CarriesMulticast(unsigned flags) {
    const unsigned needed = IFF_UP | IFF_RUNNING | IFF_MULTICAST;
    return (flags & needed) == needed && !(flags & IFF_LOOPBACK);
}

bool AnyInterfaceCarriesMulticast() {
    ifaddrs* list = nullptr;
    // Not knowing is no reason to give up: the stacks then find out for themselves.
    if (getifaddrs(&list) != 0) return true;
    bool any = false;
    // Every interface is listed (once per address, and once as a link), whether it has an
    // address or not.
    for (const ifaddrs* entry = list; entry && !any; entry = entry->ifa_next)
        any = CarriesMulticast(entry->ifa_flags);
    freeifaddrs(list);
    return any;
}

}  // namespace dnssd
