// SPDX-License-Identifier: MIT
// dns_sd.h reports an answer once per interface, however many transports (IPv4, IPv6) it was
// seen over; Avahi reports each transport. A sighting set remembers which transports still see
// each answer (a browse reply's names, an address).
#pragma once

#include <avahi-common/address.h>

#include <cstdint>
#include <map>
#include <utility>

namespace dnssd::avahi {

template <typename Answer>
class Sightings {
public:
    // True when this is the answer's first sighting on the interface: announce it.
    bool Add(uint32_t interfaceIndex, const Answer& answer, int protocol) {
        unsigned& seen = m_transports[{interfaceIndex, answer}];
        const bool first = seen == 0;
        seen |= TransportBit(protocol);
        return first;
    }

    // True when the last transport that saw the answer on the interface lost it: report the
    // removal.
    bool Remove(uint32_t interfaceIndex, const Answer& answer, int protocol) {
        auto it = m_transports.find({interfaceIndex, answer});
        if (it == m_transports.end()) return false;
        it->second &= ~TransportBit(protocol);
        if (it->second != 0) return false;
        m_transports.erase(it);
        return true;
    }

private:
    static unsigned TransportBit(int protocol) {
        switch (protocol) {
            case AVAHI_PROTO_INET:
                return 1;
            case AVAHI_PROTO_INET6:
                return 2;
            default:
                return 4;
        }
    }

    std::map<std::pair<uint32_t, Answer>, unsigned> m_transports;
};

}  // namespace dnssd::avahi
