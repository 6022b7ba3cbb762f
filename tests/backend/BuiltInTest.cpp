// SPDX-License-Identifier: MIT
// When the program may run its own mDNS stack: only where no other stack holds the mDNS port,
// since two stacks on one port split the unicast replies between them. Runs in a network
// namespace of its own with nothing but loopback (in_loopback_ns.sh), where no daemon answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dnssd/Backend.h"
#include "dnssd/DnsSd.h"
#include "dnssd/avahi/StackSockets.h"
#include "dnssd/avahi/UdpPorts.h"
#include "tests/backend/OwnNamespace.h"

namespace {

class BuiltIn : public testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::InOwnNetworkNamespace()) {
            const char* required = std::getenv("DROMLET_REQUIRE_LAB");
            if (required && std::string(required) == "1") FAIL() << "not in a namespace of its own";
            GTEST_SKIP() << "run through tests/backend/in_loopback_ns.sh";
        }
    }
    void TearDown() override { dnssd::InstallBackend(nullptr); }
};

std::string Chosen(const dnssd::Backend* backend) {
    return backend ? backend->Name() : "nothing";
}

// Another stack, as avahi-daemon or python-zeroconf open it: the port shared by SO_REUSEADDR.
int BindMdnsPort(int family) {
    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int result;
    if (family == AF_INET) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(dnssd::avahi::kMdnsPort);
        result = bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    } else {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(dnssd::avahi::kMdnsPort);
        result = bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    }
    if (result != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(BuiltIn, StartsWhenNoDaemonAnswersAndOnlyOncePerNamespace) {
    auto first = dnssd::ChooseBackend();
    ASSERT_EQ(Chosen(first.get()), "built-in mDNS");
    EXPECT_EQ(dnssd::avahi::UdpPortTaken(dnssd::avahi::kMdnsPort), true) << "it holds the port";
    // A second program here would find the first one's stack on the port.
    EXPECT_EQ(Chosen(dnssd::ChooseBackend().get()), "nothing");
    first.reset();
    EXPECT_EQ(dnssd::avahi::UdpPortTaken(dnssd::avahi::kMdnsPort), false) << "and gives it back";
    EXPECT_EQ(Chosen(dnssd::ChooseBackend().get()), "built-in mDNS");
}

// The receive buffer of each UDP socket this process holds on the mDNS port; the kernel reports
// twice what was asked, as it counts its own overhead.
std::vector<int> MdnsReceiveBuffers() {
    std::vector<int> sizes;
    for (const int fd : dnssd::avahi::OpenDescriptors()) {
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
            continue;
        const uint16_t port =
            bound.ss_family == AF_INET    ? reinterpret_cast<const sockaddr_in&>(bound).sin_port
            : bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                          : 0;
        if (ntohs(port) != dnssd::avahi::kMdnsPort) continue;
        int size = 0;
        socklen_t sizeLength = sizeof size;
        if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &sizeLength) == 0) sizes.push_back(size);
    }
    return sizes;
}

long SysctlValue(const char* path) {
    std::ifstream file(path);
    long value = -1;
    file >> value;
    return value;
}

// Many hosts answering at once send more than the kernel's default buffer holds; the stack asks
// for more, and gets what an unprivileged socket may have.
TEST_F(BuiltIn, ItsSocketsHoldABurstOfAnswers) {
    const long limit = SysctlValue("/proc/sys/net/core/rmem_max");
    const long fallback = SysctlValue("/proc/sys/net/core/rmem_default");
    ASSERT_GT(limit, 0);
    auto backend = dnssd::ChooseBackend();
    ASSERT_EQ(Chosen(backend.get()), "built-in mDNS");
    const auto sizes = MdnsReceiveBuffers();
    EXPECT_EQ(sizes.size(), 2u) << "one IPv4 and one IPv6 socket";
    for (const int size : sizes) {
        EXPECT_EQ(size, 2 * std::min(limit, 4L << 20)) << "the kernel's default is " << fallback;
    }
}

TEST_F(BuiltIn, StaysOffBesideAnotherStackAndDiscoveryCannotStart) {
    for (int family : {AF_INET, AF_INET6}) {
        const char* what = family == AF_INET ? "IPv4" : "IPv6";
        const int other = BindMdnsPort(family);
        ASSERT_GE(other, 0) << what;
        dnssd::InstallBackend(dnssd::ChooseBackend());
        EXPECT_EQ(Chosen(dnssd::CurrentBackend()), "nothing") << "beside an " << what << " stack";
        // What the dialog then reports: "Error starting discovery: -65563".
        DNSServiceRef ref = nullptr;
        const auto ignore = [](DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType,
                               const char*, const char*, const char*, void*) {};
        EXPECT_EQ(DNSServiceBrowse(&ref, 0, 0, "_services._dns-sd._udp", "", ignore, nullptr),
                  kDNSServiceErr_ServiceNotRunning)
            << what;
        dnssd::InstallBackend(nullptr);
        close(other);
    }
}

}  // namespace
