// SPDX-License-Identifier: MIT
// The built-in stack's own sockets. libavahi-core opens them inside avahi_server_new and offers
// no way to reach them, so they are found among the descriptors it opened: the UDP sockets bound
// to the mDNS port. Through them the program sizes their receive buffers for a burst of answers
// and asks a cold stack's first questions with the unicast-response bit (FirstQuestions).
#pragma once

#include <avahi-common/address.h>
#include <avahi-common/watch.h>

#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace dnssd::avahi {

// The descriptors open in this process now, in no order; empty when /proc/self/fd cannot be read.
std::vector<int> OpenDescriptors();

struct StackSockets {
    int ipv4 = -1;
    int ipv6 = -1;
};

// Among the descriptors open now and not in `before`, the UDP sockets bound to port 5353.
StackSockets FindStackSockets(const std::vector<int>& before);

// Asks for a receive buffer of `bytes` on each socket found. Without privileges the kernel grants
// at most its limit for all sockets (net.core.rmem_max), and then that.
void RaiseReceiveBuffers(const StackSockets& sockets, int bytes);

// DNS query messages asking for each name's PTR records with the unicast-response bit set
// (RFC 6762, section 5.4), as many questions to a message as fit in `maxBytes`. Names are in
// Avahi's escaped form; one that is not a valid domain name is left out.
std::vector<std::vector<unsigned char>> UnicastResponseQueries(
    const std::vector<std::string>& names, size_t maxBytes);

// Sends the messages to the mDNS group of each family whose socket was found, on every interface
// that can multicast and has an address of that family, loopback aside; or only on `interface`
// unless it is AVAHI_IF_UNSPEC.
void SendToLinks(const StackSockets& sockets,
                 const std::vector<std::vector<unsigned char>>& messages, AvahiIfIndex interface);

// A stack that starts with an empty cache asks the first question of each browse with the
// unicast-response bit (RFC 6762, section 5.4): a responder that multicast the answer less than a
// second ago, as every host does right after its start-up announcements, would hold it back
// until Avahi's second question a second later (section 6), after the batch has ended; asked
// this way it answers at once, by unicast. Avahi's own first question, a moment later, is then
// suppressed as a duplicate; its later ones go out as usual. Avahi's thread only.
class FirstQuestions {
public:
    FirstQuestions(const AvahiPoll* poll, StackSockets sockets);
    ~FirstQuestions();
    FirstQuestions(const FirstQuestions&) = delete;
    FirstQuestions& operator=(const FirstQuestions&) = delete;

    // Asks for the PTR records of `name` (in Avahi's escaped form) on `interface`, once for each
    // name and interface, when this poll iteration is over: the browses one batch of commands
    // starts share messages.
    void Ask(AvahiIfIndex interface, std::string name);

private:
    static void OnFlush(AvahiTimeout* timeout, void* self);

    const AvahiPoll* m_poll;
    StackSockets m_sockets;
    AvahiTimeout* m_flush = nullptr;
    std::unordered_set<std::string> m_asked;
    std::vector<std::pair<AvahiIfIndex, std::string>> m_queued;
};

}  // namespace dnssd::avahi
