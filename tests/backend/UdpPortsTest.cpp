// SPDX-License-Identifier: MIT
// Spotting another mDNS stack in the kernel's socket tables, and what the mDNS sockets hold unread.
#include <gtest/gtest.h>

#include <string>

#include "dnssd/avahi/UdpPorts.h"

namespace dnssd::avahi {
namespace {

// Lines as the kernel writes them (taken from the lab: the responder's sockets).
constexpr const char* kUdpHeader =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode ref pointer drops            \n";
// The IPv6 table's header; its addresses are 32 hex digits, but the port still follows the colon.
constexpr const char* kUdp6Header =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n";

// A line counts only when the port after the colon of its local address, written in hex, equals
// kMdnsPort (0x14E9); the address and the remote port do not matter.
TEST(UdpTable, FindsASocketBoundToThePort) {
    struct Case {
        const char* what;
        std::string table;
        bool taken;
    };
    // The last rows check what must not count: a decimal "5353" where the hex port belongs, lines
    // that do not parse, and the header.
    const Case cases[] = {
        {"nothing bound", kUdpHeader, false},
        {"an IPv4 stack on any address",
         std::string(kUdpHeader) +
             " 7118: 00000000:14E9 00000000:0000 07 00000000:00000000 00:00000000 00000000     0 "
             "       0 354266 2 00000000a9dc90da 0        \n",
         true},
        {"an IPv4 stack on one address",
         std::string(kUdpHeader) +
             " 7118: 0200FEA9:14E9 00000000:0000 07 00000000:00000000 00:00000000 00000000     0 "
             "       0 354266 2 00000000a9dc90da 0        \n",
         true},
        {"an IPv6 stack",
         std::string(kUdp6Header) +
             " 7118: 00000000000000000000000000000000:14E9 00000000000000000000000000000000:0000 "
             "07 00000000:00000000 00:00000000 00000000     0        0 354262 2 00000000495657ad "
             "0\n",
         true},
        {"other ports only, 5353 as the remote one",
         std::string(kUdpHeader) +
             "  10: 0100007F:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000     0 "
             "0 1 2 0 0\n"
             "  11: 0200FEA9:C000 0100FEA9:14E9 01 00000000:00000000 00:00000000 00000000     0 "
             "0 2 2 0 0\n",
         false},
        {"5353 in decimal is not the port",
         std::string(kUdpHeader) + "  12: 00000000:5353 00000000:0000 07 0 0 0 0 0 3 2 0 0\n",
         false},
        {"garbled lines are skipped",
         std::string(kUdpHeader) + "garbage\n  13: 00000000: 00000000:0000\n  14: nocolon x\n"
                                   "  15: 00000000:14E9 00000000:0000 07 0 0 0 0 0 4 2 0 0\n",
         true},
        {"the title line alone never counts", "  sl  local_address:14E9\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UdpTableHasLocalPort(c.table, kMdnsPort), c.taken) << c.what;
    }
}

// Lines as the kernel writes them (the lab's daemon, with a burst of answers waiting, and after
// its buffer overflowed).
TEST(UdpTable, SumsWhatTheSocketsOnThePortHoldUnreadAndDropped) {
    // Each line on the port adds its receive queue and its drops. The receive queue is the hex
    // after the colon in the tx_queue:rx_queue column, and the drops are the last column, in
    // decimal. So 00032100 is 205056 unread, and two sockets holding 900 and 100 give 2304 + 256
    // unread with 3 + 4 drops. The port-0035 line's FFFF and 9 are left out.
    struct Case {
        const char* what;
        std::string table;
        // The totals expected for the whole table: bytes unread and datagrams dropped.
        UdpBacklog backlog;
    };
    const Case cases[] = {
        {"nothing bound", kUdpHeader, {}},
        {"a socket with a burst waiting",
         std::string(kUdpHeader) +
             " 7699: 00000000:14E9 00000000:0000 07 00000000:00032100 00:00000000 00000000   102 "
             "       0 766762 2 000000005b83bb66 0        \n",
         {205056, 0}},
        {"one that dropped datagrams",
         std::string(kUdp6Header) +
             " 7699: 00000000000000000000000000000000:14E9 00000000000000000000000000000000:0000 "
             "07 00000000:00000900 00:00000000 00000000   102        0 766763 2 "
             "000000006c8afec6 87\n",
         {2304, 87}},
        {"two sockets on the port add up, others do not count",
         std::string(kUdpHeader) +
             " 7699: 00000000:14E9 00000000:0000 07 00000000:00000900 00:00000000 00000000 0 0 1 "
             "2 0 3\n"
             " 7700: 0200FEA9:14E9 00000000:0000 07 00000000:00000100 00:00000000 00000000 0 0 2 "
             "2 0 4\n"
             "   10: 0100007F:0035 00000000:0000 07 00000000:0000FFFF 00:00000000 00000000 0 0 3 "
             "2 0 9\n",
         {2304 + 256, 7}},
        {"a line cut short or garbled adds nothing",
         std::string(kUdpHeader) + "  13: 00000000:14E9 00000000:0000 07\n"
                                   "  14: 00000000:14E9 00000000:0000 07 00000000:zz 0 0 0 0 0 "
                                   "0 x\n",
         {}},
    };
    // UdpBacklog is compared whole, so both the unread and the dropped totals must match.
    for (const Case& c : cases) {
        EXPECT_EQ(UdpTableBacklog(c.table, kMdnsPort), c.backlog) << c.what;
    }
}

}  // namespace
}  // namespace dnssd::avahi
