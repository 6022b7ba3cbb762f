// SPDX-License-Identifier: MIT
// The URL "Open" opens for each kind of service, and what TXT entries from the network can and
// cannot do to it: a path stays a path, the scheme, host and port come from the resolve.
#include <gtest/gtest.h>

#include <QUrl>

#include "tests/support/DialogHarness.h"
#include "ui/ServiceUrl.h"

using namespace Qt::StringLiterals;

namespace {

service_url::Details Service(const QString& type, int port, QStringList txt = {},
                             const QString& address = u"10.0.0.1"_s,
                             const QString& host = u"box.local."_s) {
    return {type, host, address, port, std::move(txt)};
}

TEST(ServiceUrl, EachListedTypeOpensItsStandardUrl) {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto url = service_url::Of(c.service);
        EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded) : QString(), c.url);
    }
}

// Whatever a TXT entry holds, the URL opens the service's own host and port, read back from its
// text as well as from the URL itself.
TEST(ServiceUrl, NetworkTextCannotMoveTheUrl) {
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
    const QString longPath = u"/"_s + QString(300, u'p');
    const auto url = service_url::Of(Service(u"_http._tcp"_s, 80, {u"path="_s + longPath}));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), longPath);
}

TEST(ServiceUrl, APrintersAdminUrlCountsOnlyAsAPlainWebAddress) {
    const char* const ignored[] = {
        "javascript:alert(1)",
        "file:///etc/passwd",
        "ftp://x/",
        "data:text/html,hi",
        "http://user@evil.example/",
        "http://user:pw@x/",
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
        EXPECT_EQ(url->toString(), u"http://10.0.0.1:631/"_s) << "the printer's own page";
    }
    // Not a printer: a web server's adminurl means nothing.
    const auto web =
        service_url::Of(Service(u"_http._tcp"_s, 80, {u"adminurl=http://elsewhere/"_s}));
    ASSERT_TRUE(web);
    EXPECT_EQ(web->toString(), u"http://10.0.0.1/"_s);
}

TEST(ServiceUrl, TheItemShowsTheUrlWithItsAmpersandsLiteral) {
    const auto url = service_url::Of(Service(u"_http._tcp"_s, 80, {u"path=/a&b&&c"_s}));
    ASSERT_TRUE(url);
    EXPECT_EQ(service_url::ItemText(*url), u"&Open http://10.0.0.1/a&&b&&&&c"_s);
}

}  // namespace
