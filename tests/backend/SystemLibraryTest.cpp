// SPDX-License-Identifier: MIT
// What the dns_sd library backend refuses at open rather than delivering less: an address lookup
// that asks for IPv6 where the library has no address lookups (Avahi's layer), and a subtype
// form no backend can browse.
#include <gtest/gtest.h>

#include "dnssd/SystemLibraryBackend.h"

namespace {

TEST(SystemLibrary, WhatTheLibraryCannotDoIsRefusedAtOpen) {
    // libc stands in for a library that lacks the DNS-SD entry points.
    dnssd::SystemLibraryBackend backend("libc.so.6");
    ASSERT_TRUE(backend.IsLoaded());
    DNSServiceRef ref = nullptr;
    const auto lookUp = [&](DNSServiceProtocol protocol) {
        return backend.GetAddrInfo(&ref, kDNSServiceFlagsTimeout, 1, protocol, "h.local.", nullptr,
                                   nullptr);
    };
    EXPECT_EQ(lookUp(kDNSServiceProtocol_IPv4), kDNSServiceErr_ServiceNotRunning)
        << "as it always was";
    EXPECT_EQ(lookUp(kDNSServiceProtocol_IPv6), kDNSServiceErr_Unsupported);
    EXPECT_EQ(lookUp(kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6),
              kDNSServiceErr_Unsupported);
    EXPECT_EQ(lookUp(0), kDNSServiceErr_Unsupported) << "0 asks for both";
    for (const char* regtype : {"_http._tcp,_a,_b", "_http._tcp,", ",_printer"})
        EXPECT_EQ(backend.Browse(&ref, 0, 0, regtype, "", nullptr, nullptr),
                  kDNSServiceErr_BadParam)
            << regtype;
    EXPECT_EQ(ref, nullptr);

    // Without the library every call says the service is not running, whatever it asks.
    dnssd::SystemLibraryBackend missing("libdromlet-no-such-library.so.1");
    EXPECT_EQ(missing.GetAddrInfo(&ref, 0, 1, 0, "h.local.", nullptr, nullptr),
              kDNSServiceErr_ServiceNotRunning);
}

}  // namespace
