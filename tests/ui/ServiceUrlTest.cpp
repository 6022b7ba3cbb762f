// SPDX-License-Identifier: MIT
// The URL "Open" opens for each kind of service, and what text from the network can and cannot
// do to it: a TXT path stays a path, only a printer's adminurl names a page of its own, and the
// scheme, host and port otherwise come from the type and the resolve, each as itself or not at
// all.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QUrl>
#include <array>
#include <cstring>

#include "tests/support/DialogHarness.h"
#include "ui/ServiceUrl.h"

using namespace Qt::StringLiterals;

namespace {

std::string Bytes(const QString& text) {
    return text.toUtf8().toStdString();
}

// A service as the record holds it, from texts: an address only when it is an address as the
// lookup gives it (dotted decimal exactly as written back), TXT entries and names as UTF-8.
service_url::Details Service(const QString& type, int port, QStringList txt = {},
                             const QString& address = u"10.0.0.1"_s,
                             const QString& host = u"box.local."_s) {
    // Type, host and port are taken as given. Only the address text is checked before use.
    service_url::Details service{.type = Bytes(type), .host = Bytes(host), .port = port};
    in_addr parsed{};
    char written[INET_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, address.toLatin1().constData(), &parsed) == 1 &&
        inet_ntop(AF_INET, &parsed, written, sizeof written) && address == QLatin1String(written)) {
        discovery::IpAddress bytes;
        // inet_pton wrote the four bytes in network order. They are copied into the address as
        // they are.
        std::memcpy(bytes.bytes.data(), &parsed, 4);
        service.addresses.push_back(bytes);
    }
    // TXT entries are stored as UTF-8 bytes, the way they arrive from the network.
    for (const QString& entry : txt) service.txt.push_back(Bytes(entry));
    return service;
}

TEST(ServiceUrl, EachListedTypeOpensItsStandardUrl) {
    // The table shows the rules. A port that is the scheme's default is left out (80, 443, 22).
    // Path is read only for the web types. Type names match in ASCII case only. The host's
    // trailing dot is dropped.
    const struct {
        const char* what;
        service_url::Details service;
        QString url;  // empty: no Open item
    } cases[] = {
        {"web page with its path", Service(u"_http._tcp"_s, 80, {u"path=/setup"_s}),
         u"http://10.0.0.1/setup"_s},
        {"web page on another port", Service(u"_http._tcp"_s, 8080, {u"path=/"_s}),
         u"http://10.0.0.1:8080/"_s},
        {"no path entry", Service(u"_http._tcp"_s, 80, {u"lang=fr"_s}), u"http://10.0.0.1/"_s},
        {"an empty path", Service(u"_http._tcp"_s, 80, {u"path="_s}), u"http://10.0.0.1/"_s},
        {"keys ignore case; the first one counts",
         Service(u"_http._tcp"_s, 80, {u"PATH=/a"_s, u"path=/b"_s}), u"http://10.0.0.1/a"_s},
        {"types ignore case", Service(u"_HTTPS._TCP"_s, 443), u"https://10.0.0.1/"_s},
        {"secure web page", Service(u"_https._tcp"_s, 8443, {u"path=/x"_s}),
         u"https://10.0.0.1:8443/x"_s},
        {"WebDAV share", Service(u"_webdav._tcp"_s, 80, {u"path=/dav"_s}),
         u"http://10.0.0.1/dav"_s},
        {"secure WebDAV share", Service(u"_webdavs._tcp"_s, 443), u"https://10.0.0.1/"_s},
        {"FTP", Service(u"_ftp._tcp"_s, 21), u"ftp://10.0.0.1/"_s},
        {"SSH", Service(u"_ssh._tcp"_s, 22, {u"path=/x"_s}), u"ssh://10.0.0.1"_s},
        {"SSH on another port", Service(u"_ssh._tcp"_s, 2222), u"ssh://10.0.0.1:2222"_s},
        {"SFTP", Service(u"_sftp-ssh._tcp"_s, 22), u"sftp://10.0.0.1"_s},
        {"SMB", Service(u"_smb._tcp"_s, 445), u"smb://10.0.0.1"_s},
        {"VNC", Service(u"_rfb._tcp"_s, 5901), u"vnc://10.0.0.1:5901"_s},
        {"printer: its own page on its port", Service(u"_ipp._tcp"_s, 631, {u"rp=lab"_s}),
         u"http://10.0.0.1:631/"_s},
        {"secure printer", Service(u"_ipps._tcp"_s, 631), u"https://10.0.0.1:631/"_s},
        {"printer's admin URL",
         Service(u"_ipp._tcp"_s, 631, {u"adminurl=http://printer-1.local.:631/printers/lab"_s}),
         u"http://printer-1.local.:631/printers/lab"_s},
        {"printer's https admin URL", Service(u"_ipps._tcp"_s, 631, {u"adminurl=HTTPS://X/a"_s}),
         u"https://x/a"_s},
        {"no address: the host name",
         Service(u"_http._tcp"_s, 80, {}, QString(), u"nas-2.local."_s), u"http://nas-2.local/"_s},
        {"an address that is not IPv4 text: the host name",
         Service(u"_ssh._tcp"_s, 22, {}, u"fe80::1"_s), u"ssh://box.local"_s},
        {"a host name no URL can hold",
         Service(u"_http._tcp"_s, 80, {}, QString(), u"my\\032box.local."_s), QString()},
        {"no host at all", Service(u"_http._tcp"_s, 80, {}, QString(), QString()), QString()},
        {"port 0", Service(u"_http._tcp"_s, 0), QString()},
        {"port past 65535", Service(u"_http._tcp"_s, 65536), QString()},
        {"a type without a URL", Service(u"_printer._tcp"_s, 515), QString()},
        {"a listed name over UDP", Service(u"_http._udp"_s, 80), QString()},
        {"a type's row text with its domain", Service(u"_http._tcp.example"_s, 80), QString()},
        {"no Unicode case folding: U+017F is not s", Service(u"_http\u017F._tcp"_s, 443),
         QString()},
        {"nor in the service name", Service(u"_\u017F\u017Fh._tcp"_s, 22), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Of returns nothing for a service without a URL, which is compared here as an empty text.
        const auto url = service_url::Of(c.service);
        EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded) : QString(), c.url);
    }
}

// Whatever a TXT entry holds, the URL opens the service's own host and port, read back from its
// text as well as from the URL itself.
TEST(ServiceUrl, NetworkTextCannotMoveTheUrl) {
    // A path value goes only into the URL's path, percent-encoded as needed. Even "?", "#" and "%"
    // encode, so no query, fragment or escape comes from the network, while & stays as it is.
    const struct {
        const char* what;
        QStringList txt;
        QString url;
    } cases[] = {
        {"a path naming another host",
         {u"path=//evil.example/"_s},
         u"http://10.0.0.1//evil.example/"_s},
        {"a path with user information",
         {u"path=@evil.example"_s},
         u"http://10.0.0.1/@evil.example"_s},
        {"a path that is a URL",
         {u"path=http://evil.example:81/"_s},
         u"http://10.0.0.1/http://evil.example:81/"_s},
        {"spaces", {u"path=/a b"_s}, u"http://10.0.0.1/a%20b"_s},
        {"percent signs stand for themselves",
         {u"path=/%41%zz"_s},
         u"http://10.0.0.1/%2541%25zz"_s},
        {"no query or fragment", {u"path=/a?b=1#c"_s}, u"http://10.0.0.1/a%3Fb=1%23c"_s},
        {"CR and LF", {u"path=/a\r\nHost: evil"_s}, u"http://10.0.0.1/a%0D%0AHost:%20evil"_s},
        {"a zero byte",
         {QStringLiteral("path=/a") + QChar(0) + u"b"_s},
         u"http://10.0.0.1/a%00b"_s},
        {"backslashes",
         {u"path=\\\\evil.example\\x"_s},
         u"http://10.0.0.1/%5C%5Cevil.example%5Cx"_s},
        {"non-ASCII", {u"path=/café"_s}, u"http://10.0.0.1/caf%C3%A9"_s},
        {"an ampersand", {u"path=/a&b"_s}, u"http://10.0.0.1/a&b"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto url = service_url::Of(Service(u"_http._tcp"_s, 80, c.txt));
        ASSERT_TRUE(url);
        const QString text = url->toString(QUrl::FullyEncoded);
        EXPECT_EQ(text, c.url);
        for (const QUrl& opened : {*url, QUrl(text, QUrl::StrictMode)}) {
            EXPECT_TRUE(opened.isValid());
            EXPECT_EQ(opened.scheme(), u"http"_s);
            EXPECT_EQ(opened.host(), u"10.0.0.1"_s);
            EXPECT_EQ(opened.port(), -1);
            EXPECT_TRUE(opened.userInfo().isEmpty());
        }
    }
    // A 300-character path comes back unchanged, so the path is not cut at that length.
    const QString longPath = u"/"_s + QString(300, u'p');
    const auto url = service_url::Of(Service(u"_http._tcp"_s, 80, {u"path="_s + longPath}));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), longPath);
}

// With no IPv4 address shown, the host name is the host only as the very name the service
// gave: not read as an address, not mapped by IDNA, not split into user information, port or
// brackets.
TEST(ServiceUrl, AHostNameIsUsedOnlyAsItself) {
    // A name that a URL parser would read as an address, that needs IDNA, or that holds @, :,
    // brackets or an invalid label gives no URL. An address that is present takes precedence over
    // any name.
    const struct {
        const char* what;
        QString host;
        QString address;
        QString url;  // empty: no Open item
    } cases[] = {
        {"a plain name", u"nas-2.local."_s, {}, u"http://nas-2.local:8080/"_s},
        {"ASCII letters in either case", u"Box.Local."_s, {}, u"http://box.local:8080/"_s},
        {"an underscore", u"my_nas.local."_s, {}, u"http://my_nas.local:8080/"_s},
        {"no root dot", u"nas.local"_s, {}, u"http://nas.local:8080/"_s},
        {"numbers before a name", u"1.2.3.4.local."_s, {}, u"http://1.2.3.4.local:8080/"_s},
        {"zero, an address to IDNA", u"0."_s, {}, {}},
        {"hexadecimal", u"0x7f.1."_s, {}, {}},
        {"octal", u"012.1.1.1."_s, {}, {}},
        {"dotted decimal", u"1.2.3.4."_s, {}, {}},
        {"a name ending in a number", u"printer.0x1f."_s, {}, {}},
        {"IPv6", u"::1."_s, {}, {}},
        {"a superscript digit", u"\u00B3."_s, {}, {}},
        {"a fullwidth full stop", u"router\uFF0Elocal.evil.example."_s, {}, {}},
        {"an ideographic full stop", u"router\u3002local.evil.example."_s, {}, {}},
        {"a halfwidth ideographic full stop", u"router\uFF61local.evil.example."_s, {}, {}},
        {"a label of soft hyphens", u"printer.local.\u00AD\u00AD."_s, {}, {}},
        {"an address literal of the future", u"v1.x@."_s, {}, {}},
        {"user information", u"a@b.local."_s, {}, {}},
        {"a port", u"x:99.local."_s, {}, {}},
        {"a bracketed address and port", u"[::1]:80."_s, {}, {}},
        {"an empty label", u"a..local."_s, {}, {}},
        {"a label longer than DNS allows", QString(64, u'a') + u".local."_s, {}, {}},
        {"a name of Unicode letters: its ACE form is another mDNS name",
         u"\u540D\u524D\u306ENAS.local."_s,
         {},
         {}},
        {"a name with an umlaut", u"K\u00FCche-Drucker.local."_s, {}, {}},
        {"with an address, that name opens the address", u"K\u00FCche-Drucker.local."_s,
         u"10.0.0.7"_s, u"http://10.0.0.7:8080/"_s},
        {"an address shown under a misleading name", u"0x7f.1."_s, u"10.0.0.7"_s,
         u"http://10.0.0.7:8080/"_s},
        {"an address in octal is not the engine's: the name", u"box.local."_s, u"012.1.1.1"_s,
         u"http://box.local:8080/"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Port 8080 keeps the port visible in every expected URL.
        const auto url = service_url::Of(Service(u"_http._tcp"_s, 8080, {}, c.address, c.host));
        EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded) : QString(), c.url);
    }
}

// A path is the TXT value's bytes, whatever they are: each byte reads back as itself, also where
// they are no UTF-8 (a byte on its own, a surrogate's bytes) or name a noncharacter.
TEST(ServiceUrl, APathIsExactlyTheTxtValuesBytes) {
    const struct {
        const char* what;
        std::string path;
        QString url;
    } cases[] = {
        {"a byte that is not UTF-8", "/\xdd", u"http://10.0.0.1/%DD"_s},
        {"after text", "/a\xffz", u"http://10.0.0.1/a%FFz"_s},
        {"a surrogate's bytes",
         "/a\xed\xa0\x80"
         "b",
         u"http://10.0.0.1/a%ED%A0%80b"_s},
        {"a noncharacter", "/\xef\xb7\x90", u"http://10.0.0.1/%EF%B7%90"_s},
        {"U+FFFF", "/\xef\xbf\xbf", u"http://10.0.0.1/%EF%BF%BF"_s},
        {"a plane 11 noncharacter", "/a\xf2\xbf\xbf\xbf", u"http://10.0.0.1/a%F2%BF%BF%BF"_s},
        {"an emoji", "/\xf0\x9f\x98\x80", u"http://10.0.0.1/%F0%9F%98%80"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service_url::Details service = Service(u"_http._tcp"_s, 80);
        // The TXT entry is set directly as bytes, since these paths are not valid UTF-8 text.
        service.txt = {"path=" + c.path};
        const auto url = service_url::Of(service);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), c.url);
        // The strict reparse is percent-decoded back to bytes. It must equal the path that was put
        // in, byte for byte.
        const QUrl back(url->toString(QUrl::FullyEncoded), QUrl::StrictMode);
        EXPECT_EQ(QByteArray::fromPercentEncoding(back.path(QUrl::FullyEncoded).toLatin1()),
                  QByteArray::fromStdString(c.path));
    }
}

// Found by fuzzing: the path's bytes, not the replacement character a row shows for them.
TEST(ServiceUrl, OpenReadsTheRecordNotTheRowText) {
    // This is a record with one type holding one instance and one resolve. The row ref below names
    // that instance.
    discovery::SweepRecord sweep;
    sweep.types.push_back({.name = "_https._tcp"});
    discovery::Instance box;
    box.name = "Box";
    discovery::Resolved answer;
    answer.host = "a";
    answer.port = 443;
    // The lone byte after "path=" is not UTF-8. A row would show a replacement character for it,
    // while the URL must keep the byte itself.
    answer.txt = {std::string("path=\xdd")};
    box.resolved.push_back(answer);
    sweep.types[0].instances.push_back(box);
    const auto service = service_url::DetailsOf(sweep, {discovery::RowRef::Kind::Instance, 0, 0});
    ASSERT_TRUE(service);
    const auto url = service_url::Of(*service);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->toString(QUrl::FullyEncoded), u"https://a/%DD"_s);
}

TEST(ServiceUrl, APrintersAdminUrlCountsOnlyAsAPlainWebAddress) {
    // Each of these makes the printer's own page open instead: schemes other than http and https,
    // user information, a missing host, a relative or path-only value, a space, CR or LF, or an
    // empty value.
    const char* const ignored[] = {
        "javascript:alert(1)",
        "file:///etc/passwd",
        "ftp://x/",
        "data:text/html,hi",
        "http://user@evil.example/",
        "http://user:pw@x/",
        "http://@evil.example/",
        "http://:@evil.example/",
        "http:///no-host",
        "http:relative",
        "http://a b/",
        "http://x/\r\nEvil: 1",
        "/printers/lab",
        "",
    };
    for (const char* adminUrl : ignored) {
        SCOPED_TRACE(adminUrl);
        const auto url = service_url::Of(
            Service(u"_ipp._tcp"_s, 631, {u"adminurl="_s + QString::fromUtf8(adminUrl)}));
        ASSERT_TRUE(url);
        // The default toString is used here, so the comparison does not depend on FullyEncoded.
        EXPECT_EQ(url->toString(), u"http://10.0.0.1:631/"_s) << "the printer's own page";
    }
    // An @ after the host is part of the page, not user information.
    const auto atInPath =
        service_url::Of(Service(u"_ipp._tcp"_s, 631, {u"adminurl=http://x/a@b"_s}));
    // After the host, an @ only adds to the page's path.
    ASSERT_TRUE(atInPath);
    EXPECT_EQ(atInPath->toString(), u"http://x/a@b"_s);
    // Not a printer: a web server's adminurl means nothing.
    const auto web =
        service_url::Of(Service(u"_http._tcp"_s, 80, {u"adminurl=http://elsewhere/"_s}));
    // Only printer types read adminurl. The web server opens its own address.
    ASSERT_TRUE(web);
    EXPECT_EQ(web->toString(), u"http://10.0.0.1/"_s);
}

discovery::IpAddress Address(const char* text, uint32_t scope = 0) {
    discovery::IpAddress address;
    // IPv4 text is tried first. Anything else must parse as IPv6, and otherwise the test fails on
    // that text.
    if (inet_pton(AF_INET, text, address.bytes.data()) == 1) return address;
    std::array<uint8_t, 16> bytes{};
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    // A nonzero scope also gives the address the interface name "eth0".
    return discovery::IpAddress::V6(bytes, scope,
                                    scope ? std::optional<std::string>("eth0") : std::nullopt);
}

// The first IPv4 address shown, else the first IPv6 one a browser can open, in brackets; a
// link-local one never, as its zone means nothing to a browser: then the host name.
TEST(ServiceUrl, AnIpv6AddressOpensWhenThereIsNoIpv4OneAndALinkLocalOneNever) {
    // Order within a family counts. The first usable address wins, IPv4 before any IPv6, and
    // multicast, unspecified and link-local addresses are never used.
    const struct {
        const char* what;
        std::vector<const char*> addresses;
        QString url;
    } cases[] = {
        {"IPv4 first, whatever came before it",
         {"2001:db8::5", "10.0.0.1"},
         u"http://10.0.0.1:8080/"_s},
        {"a global IPv6 address", {"fe80::1", "2001:db8::5"}, u"http://[2001:db8::5]:8080/"_s},
        {"a unique local one", {"fd00::7"}, u"http://[fd00::7]:8080/"_s},
        {"link-local only: the host name", {"fe80::1"}, u"http://box.local:8080/"_s},
        {"no multicast or unspecified address", {"ff02::1", "::"}, u"http://box.local:8080/"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service_url::Details service = Service(u"_http._tcp"_s, 8080, {}, QString());
        for (const char* text : c.addresses)
            service.addresses.push_back(Address(text, QByteArray(text).startsWith("fe80") ? 2 : 0));
        const auto url = service_url::Of(service);
        EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded) : QString(), c.url);
    }
    service_url::Details ssh = Service(u"_ssh._tcp"_s, 22, {}, QString());
    ssh.addresses = {Address("2001:db8::5")};
    // The IPv6 address goes in brackets, and the SSH default port is left out.
    EXPECT_EQ(service_url::Of(ssh)->toString(QUrl::FullyEncoded), u"ssh://[2001:db8::5]"_s);
}

TEST(ServiceUrl, TheItemShowsTheUrlWithItsAmpersandsLiteral) {
    const auto url = service_url::Of(Service(u"_http._tcp"_s, 80, {u"path=/a&b&&c"_s}));
    ASSERT_TRUE(url);
    // Each & in the URL is doubled so the menu shows it literally: "/a&b&&c" becomes "/a&&b&&&&c".
    // The single & before "Open" remains the item's key.
    EXPECT_EQ(service_url::ItemText(*url), u"&Open http://10.0.0.1/a&&b&&&&c"_s);
}

}  // namespace
