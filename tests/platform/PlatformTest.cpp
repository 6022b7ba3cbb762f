// SPDX-License-Identifier: MIT
// The platform stand-ins whose contracts the engine leans on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

#include "dnssd/SystemLibraryBackend.h"
#include "platform/IpHelper.h"
#include "platform/Win.h"
#include "platform/Winsock.h"

namespace {

// Tests the platform layer that the engine relies on: Winsock-style fd_set and select over POSIX
// descriptors, inet_ntoa, Widen's decoding of byte strings, GetIfEntry's interface table, and a
// DNS-SD backend loaded from a shared library. EventFd provides a nonblocking eventfd that becomes
// readable once Signal writes to it, so select can be tested on a descriptor that is known to be
// ready or quiet. The interface test installs a table hook and removes it again before it ends, so
// later tests use the real table.
struct EventFd {
    EventFd() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~EventFd() { close(fd); }
    void Signal() const {
        // eventfd accepts only 8-byte writes; adding 1 to its counter makes the descriptor
        // readable.
        uint64_t one = 1;
        EXPECT_EQ(write(fd, &one, sizeof one), ssize_t(sizeof one));
    }
    int fd;
};

TEST(SocketWait, SetHoldsAtMost64DistinctSockets) {
    winsock::fd_set set;
    // i % 66 gives 66 distinct values from 0 to 65; the set stops at 64, keeping 0 to 63, and the
    // repeats of 0 to 3 are not added twice.
    for (int i = 0; i < 70; ++i) winsock::FdSetAdd(i % 66, &set);
    EXPECT_EQ(set.fd_count, 64u);
    EXPECT_TRUE(winsock::WSAFDIsSet(63, &set));
    EXPECT_FALSE(winsock::WSAFDIsSet(64, &set));
}

TEST(SocketWait, LeavesOnlyReadableSocketsAndTimesOut) {
    EventFd quiet, loud;
    winsock::fd_set set;
    winsock::FdSetAdd(quiet.fd, &set);
    // A -1 entry among real descriptors must not make select fail or report it as ready.
    winsock::FdSetAdd(-1, &set);
    winsock::FdSetAdd(loud.fd, &set);
    const winsock::timeval wait{0, 1000};

    // select replaces the set with the ready sockets, so the quiet check works on a copy and keeps
    // set whole for the second call.
    winsock::fd_set nothing = set;
    // As in Winsock, the first argument is 0, and the sets alone decide what is waited on.
    EXPECT_EQ(winsock::select(0, &nothing, nullptr, nullptr, &wait), 0);

    loud.Signal();
    EXPECT_EQ(winsock::select(0, &set, nullptr, nullptr, &wait), 1);
    EXPECT_EQ(set.fd_count, 1u);
    EXPECT_TRUE(winsock::WSAFDIsSet(loud.fd, &set));
}

TEST(SocketWait, DescriptorsAbove1023AreSafe) {
    EventFd source;
    // The duplicate goes to 1500 or above, beyond the 1024 limit of the POSIX fd_set, so select
    // must not index a bitmap with it.
    const int high = fcntl(source.fd, F_DUPFD_CLOEXEC, 1500);
    if (high < 0) GTEST_SKIP() << "descriptor limit too low to place one above 1023";
    source.Signal();
    winsock::fd_set set;
    winsock::FdSetAdd(high, &set);
    const winsock::timeval wait{0, 1000};
    EXPECT_EQ(winsock::select(0, &set, nullptr, nullptr, &wait), 1);
    close(high);
}

TEST(Text, DottedDecimal) {
    const struct {
        uint32_t hostOrder;
        const char* text;
    } cases[] = {{0x0A000001, "10.0.0.1"},
                 {0xC0A80A0B, "192.168.10.11"},
                 {0, "0.0.0.0"},
                 {0xFFFFFFFF, "255.255.255.255"}};
    for (const auto& c : cases) {
        // The cases are written in host order; htonl puts them in network order, so 0x0A000001
        // prints as 10.0.0.1.
        in_addr address{htonl(c.hostOrder)};
        EXPECT_STREQ(winsock::inet_ntoa(address), c.text);
    }
}

TEST(Text, DecodingIsLenient) {
    EXPECT_EQ(Widen(CP_UTF8, "Caf\xc3\xa9"), QString::fromUtf8("Café"));
    // Broken sequences become replacement characters, the rest survives.
    const QString broken = Widen(CP_UTF8, "a\xff\xc3(b");
    EXPECT_TRUE(broken.startsWith(u'a'));
    EXPECT_TRUE(broken.endsWith(QStringLiteral("(b")));
    EXPECT_TRUE(broken.contains(QChar::ReplacementCharacter));
    // With an explicit length the zero byte is decoded too, so all 5 characters are kept.
    EXPECT_EQ(Widen(CP_UTF8, "ab\0cd", 5).size(), 5);
    EXPECT_EQ(Widen(CP_UTF8, nullptr), QString());
    EXPECT_EQ(Widen(CP_THREAD_ACP, "_ipp._tcp"), QStringLiteral("_ipp._tcp"));
}

// A leading byte-order mark is a character of the name: dropping it would let "\uFEFFPrinter"
// pass for "Printer".
TEST(Text, DecodingKeepsALeadingByteOrderMark) {
    const QString bom(QChar(0xFEFF));
    // Both the UTF-8 and the thread code page have to keep the mark.
    for (UINT codePage : {CP_UTF8, CP_THREAD_ACP}) {
        EXPECT_EQ(Widen(codePage,
                        "\xef\xbb\xbf"
                        "B"),
                  bom + u'B')
            << codePage;
        EXPECT_EQ(Widen(codePage, "\xef\xbb\xbf"), bom) << codePage;
        // The length 10 covers the 3 bytes of the mark plus the 7 of "Printer".
        EXPECT_EQ(Widen(codePage,
                        "\xef\xbb\xbf"
                        "Printer",
                        10),
                  bom + QStringLiteral("Printer"));
    }
}

TEST(InterfaceTable, KnowsLoopbackAndNotNonsense) {
    MIB_IFROW row{};
    row.dwIndex = 1;  // lo is index 1 in every network namespace
    ASSERT_EQ(GetIfEntry(&row), NO_ERROR);
    EXPECT_STREQ(reinterpret_cast<const char*>(row.bDescr), "lo");
    EXPECT_EQ(row.dwDescrLen, 2u);

    // Both a huge index and index 0 are rejected as unknown interfaces.
    row.dwIndex = 0x7FFFFFF0;
    EXPECT_NE(GetIfEntry(&row), NO_ERROR);
    row.dwIndex = 0;
    EXPECT_NE(GetIfEntry(&row), NO_ERROR);
}

TEST(InterfaceTable, AFullFieldHasNoTerminator) {
    // The hook returns a 300-character description for any index, which is longer than the field
    // it is copied into.
    platform::SetInterfaceTableForTesting(
        [](DWORD) { return std::optional<std::string>(std::string(300, 'd')); });
    MIB_IFROW row{};
    row.dwIndex = 9;
    EXPECT_EQ(GetIfEntry(&row), NO_ERROR);
    EXPECT_EQ(row.dwDescrLen, MAXLEN_IFDESCR);
    // Removes the hook so that later tests read the real interface table again.
    platform::SetInterfaceTableForTesting(nullptr);
}

TEST(SystemLibrary, MissingLibraryAnswersServiceNotRunning) {
    // When the library cannot be loaded, every call answers ServiceNotRunning, ref stays null and
    // RefSockFD gives -1.
    dnssd::SystemLibraryBackend backend("libdromlet-no-such-library.so.1");
    EXPECT_FALSE(backend.IsLoaded());
    DNSServiceRef ref = nullptr;
    auto browse = [](DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*,
                     const char*, const char*, void*) {};
    EXPECT_EQ(backend.Browse(&ref, 0, 0, "_services._dns-sd._udp", "", browse, nullptr),
              kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(backend.GetAddrInfo(&ref, kDNSServiceFlagsTimeout, 1, kDNSServiceProtocol_IPv4,
                                  "h.local.", nullptr, nullptr),
              kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(backend.ProcessResult(ref), kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(backend.RefSockFD(ref), -1);
    EXPECT_EQ(ref, nullptr);
}

TEST(SystemLibrary, AMissingEntryPointIsLookedUpOnEachCall) {
    // libc stands in for a library that lacks the DNS-SD entry points.
    dnssd::SystemLibraryBackend backend("libc.so.6");
    ASSERT_TRUE(backend.IsLoaded());
    DNSServiceRef ref = nullptr;
    // The call runs twice so that the second call is also shown to answer ServiceNotRunning.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(backend.Resolve(&ref, 0, 1, "n", "_t._tcp.", "local.", nullptr, nullptr),
                  kDNSServiceErr_ServiceNotRunning);
    }
    EXPECT_EQ(backend.RefSockFD(ref), -1);
}

}  // namespace
