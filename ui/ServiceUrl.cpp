// SPDX-License-Identifier: MIT
#include "ui/ServiceUrl.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "discovery/ReplyText.h"
#include "platform/Win.h"

namespace service_url {
namespace {

using namespace Qt::StringLiterals;

enum class Path { None, FromTxt, PrinterAdmin };

struct Kind {
    QLatin1StringView type;
    QLatin1StringView scheme;
    int defaultPort;
    Path path;
};

// The types with a standard URL. WebDAV shares are served over HTTP, and a VNC viewer takes vnc:
// (rfb names the protocol, not a URL scheme). "path" is the TXT key these types define for it.
constexpr std::array kKinds = {
    Kind{"_http._tcp"_L1, "http"_L1, 80, Path::FromTxt},
    Kind{"_https._tcp"_L1, "https"_L1, 443, Path::FromTxt},
    Kind{"_webdav._tcp"_L1, "http"_L1, 80, Path::FromTxt},
    Kind{"_webdavs._tcp"_L1, "https"_L1, 443, Path::FromTxt},
    Kind{"_ftp._tcp"_L1, "ftp"_L1, 21, Path::FromTxt},
    Kind{"_ipp._tcp"_L1, "http"_L1, 80, Path::PrinterAdmin},
    Kind{"_ipps._tcp"_L1, "https"_L1, 443, Path::PrinterAdmin},
    Kind{"_ssh._tcp"_L1, "ssh"_L1, 22, Path::None},
    Kind{"_sftp-ssh._tcp"_L1, "sftp"_L1, 22, Path::None},
    Kind{"_smb._tcp"_L1, "smb"_L1, 445, Path::None},
    Kind{"_rfb._tcp"_L1, "vnc"_L1, 5900, Path::None},
};

// Letters match either case, ASCII ones only: Unicode case folding would take "_httpſ._tcp"
// (U+017F) for "_https._tcp".
bool SameAscii(QStringView text, QLatin1StringView ascii) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    if (text.size() != ascii.size()) return false;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (lower(text[i].unicode()) != lower(ascii[i].unicode())) return false;
    return true;
}

// The value of the first TXT entry with that key (keys ignore case); an entry without "=" has
// an empty one.
std::optional<QString> TxtValue(const QStringList& txt, QLatin1StringView key) {
    for (const QString& entry : txt) {
        const qsizetype equals = entry.indexOf(u'=');
        if (SameAscii(QStringView(entry).left(equals), key))
            return equals < 0 ? QString() : entry.mid(equals + 1);
    }
    return std::nullopt;
}

// Dotted decimal, as the engine writes an address.
bool IsIPv4(const QString& text) {
    if (text.isEmpty() || text.size() > 15) return false;
    for (QChar c : text)
        if (c != u'.' && !(c >= u'0' && c <= u'9')) return false;
    in_addr address{};
    return inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
}

bool IsLabelCharacter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'_';
}

// A last label of digits, or of 0x and hex digits, makes a URL's host an IPv4 address (or an
// invalid one) to a browser.
bool IsNumber(QStringView label) {
    const bool hex = label.startsWith(u"0x", Qt::CaseInsensitive);
    if (hex) label = label.mid(2);
    const auto isDigit = [hex](QChar c) {
        return (c >= u'0' && c <= u'9') ||
               (hex && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')));
    };
    return (hex || !label.isEmpty()) && std::all_of(label.begin(), label.end(), isDigit);
}

// The host name as a URL's host, when a URL can name it exactly as it was sent: labels of ASCII
// letters, digits, hyphens and underscores, not read as an address. Anything else names another
// host once in a URL: IDNA maps fullwidth dots to dots and drops soft hyphens, folds case and
// turns the rest into an ACE name, which is not the UTF-8 name mDNS answers to.
std::optional<QString> UrlHost(QString host) {
    if (host.endsWith(u'.')) host.chop(1);
    if (host.isEmpty()) return std::nullopt;
    const QList<QStringView> labels = QStringView(host).split(u'.');
    for (QStringView label : labels)
        if (label.isEmpty() || !std::all_of(label.begin(), label.end(), IsLabelCharacter))
            return std::nullopt;
    if (IsNumber(labels.back())) return std::nullopt;
    return host;
}

// Whether a URL's text, as it is handed on, parses strictly back to this scheme, authority and
// path: a host that the text brackets, maps or reads as user information does not.
bool ReadsBack(const QUrl& url, const QString& scheme, const QString& authority,
               const QString& path) {
    if (!url.isValid()) return false;
    const QUrl back(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    return back.isValid() && back.scheme() == scheme &&
           back.authority(QUrl::FullyEncoded) == authority && back.path(QUrl::FullyDecoded) == path;
}

// A printer's admin URL counts only as an http or https URL with a host and without user
// information, not even an empty one ("http://@a"), which could make it read like another host's.
std::optional<QUrl> AdminUrl(const QStringList& txt) {
    const std::optional<QString> value = TxtValue(txt, "adminurl"_L1);
    if (!value) return std::nullopt;
    const QUrl url(*value, QUrl::StrictMode);
    const QString scheme = url.scheme();
    const QString authority = url.authority(QUrl::FullyEncoded);
    if (!url.isValid() || (scheme != "http"_L1 && scheme != "https"_L1) || url.host().isEmpty() ||
        authority.contains(u'@') ||
        !ReadsBack(url, scheme, authority, url.path(QUrl::FullyDecoded)))
        return std::nullopt;
    return url;
}

}  // namespace

std::optional<QUrl> Of(const Details& service) {
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (SameAscii(service.type, k.type)) kind = &k;
    if (!kind || service.port < 1 || service.port > 65535) return std::nullopt;
    if (kind->path == Path::PrinterAdmin) {
        if (auto admin = AdminUrl(service.txt)) return admin;
    }
    const std::optional<QString> host =
        IsIPv4(service.address) ? service.address : UrlHost(service.host);
    if (!host) return std::nullopt;

    QUrl url;
    url.setScheme(kind->scheme);
    url.setHost(*host, QUrl::StrictMode);
    QString authority = host->toLower();
    if (service.port != kind->defaultPort) {
        url.setPort(service.port);
        authority += u':' + QString::number(service.port);
    }
    QString path;
    if (kind->path == Path::FromTxt) {
        // Every character of the path stands for itself: "%", "?" or "#" are encoded, never
        // read as an escape, a query or a fragment.
        path = TxtValue(service.txt, "path"_L1).value_or(QString());
        if (!path.startsWith(u'/')) path.prepend(u'/');
    } else if (kind->path == Path::PrinterAdmin) {
        path = u"/"_s;
    }
    url.setPath(path, QUrl::DecodedMode);
    if (!ReadsBack(url, kind->scheme, authority, path)) return std::nullopt;
    return url;
}

std::optional<Details> DetailsOf(const discovery::SweepRecord& sweep,
                                 const discovery::RowRef& row) {
    using Kind = discovery::RowRef::Kind;
    const discovery::Instance* instance = sweep.InstanceOf(row);
    if (!instance || instance->resolved.empty()) return std::nullopt;
    discovery::RowRef answer = row;
    if (row.kind == Kind::Instance) answer = {Kind::HostName, row.type, row.instance, 0};
    const discovery::Resolved* details = sweep.ResolvedOf(answer);
    if (!details) return std::nullopt;
    Details service;
    service.type = discovery::RowText(sweep, {Kind::Type, row.type});
    service.host = Widen(CP_UTF8, details->host.data(), int(details->host.size()));
    if (!details->addresses.empty())
        service.address = discovery::RowText(
            sweep, {Kind::Address, answer.type, answer.instance, answer.resolved, 0});
    service.port = details->port;
    for (size_t entry = 0; entry < details->txt.size(); ++entry)
        service.txt << discovery::RowText(
            sweep, {Kind::Txt, answer.type, answer.instance, answer.resolved, int(entry)});
    return service;
}

QString ItemText(const QUrl& url) {
    QString shown = url.toString(QUrl::FullyEncoded);
    shown.replace(u'&', u"&&"_s);
    return u"&Open "_s + shown;
}

}  // namespace service_url
