// SPDX-License-Identifier: MIT
#include "ui/ServiceUrl.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/Utf8.h"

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
bool SameAscii(std::string_view bytes, QLatin1StringView ascii) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (bytes.size() != size_t(ascii.size())) return false;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (lower(bytes[i]) != lower(ascii[qsizetype(i)].toLatin1())) return false;
    return true;
}

// The value of the first TXT entry with that key (keys ignore case); an entry without "=" has
// an empty one.
std::optional<std::string_view> TxtValue(const std::vector<std::string>& txt,
                                         QLatin1StringView key) {
    for (const std::string& entry : txt) {
        const size_t equals = entry.find('=');
        if (SameAscii(std::string_view(entry).substr(0, equals), key))
            return equals == std::string::npos ? std::string_view()
                                               : std::string_view(entry).substr(equals + 1);
    }
    return std::nullopt;
}

// The address a URL names the service by, as a URL's host: the first IPv4 one, else the first
// IPv6 one a browser can reach, which needs no zone (not link-local, multicast or unspecified).
std::optional<QString> AddressHost(const std::vector<discovery::IpAddress>& addresses) {
    using discovery::Family;
    for (const Family family : {Family::IPv4, Family::IPv6}) {
        for (const discovery::IpAddress& address : addresses) {
            if (address.family != family) continue;
            if (family == Family::IPv6 && (address.LinkLocal() || address.bytes[0] == 0xff ||
                                           address.bytes == std::array<uint8_t, 16>{}))
                continue;
            discovery::IpAddress bare = address;
            bare.scope = 0;
            return QString::fromStdString(discovery::AddressText(bare));
        }
    }
    return std::nullopt;
}

bool IsLabelCharacter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'_';
}

// A path's bytes as a URL writes them: each byte stands for itself, so "%", "?" and "#" are
// encoded like any byte a path cannot hold, and bytes that are not UTF-8 stay those bytes.
QByteArray EncodedPath(std::string_view path) {
    static const QByteArray kept = QByteArrayLiteral("-._~!$&'()*+,;=:@/");
    QByteArray out;
    out.reserve(qsizetype(path.size()));
    for (const char byte : path) {
        const auto c = uchar(byte);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            kept.contains(char(c))) {
            out += char(c);
        } else {
            out += '%';
            out += "0123456789ABCDEF"[c >> 4];
            out += "0123456789ABCDEF"[c & 15];
        }
    }
    return out;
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
std::optional<QString> UrlHost(const std::string& sent) {
    for (const char c : sent)
        if (uchar(c) >= 0x80) return std::nullopt;
    QString host = QString::fromLatin1(sent.data(), qsizetype(sent.size()));
    if (host.endsWith(u'.')) host.chop(1);
    if (host.isEmpty()) return std::nullopt;
    const QList<QStringView> labels = QStringView(host).split(u'.');
    for (QStringView label : labels)
        if (label.isEmpty() || !std::all_of(label.begin(), label.end(), IsLabelCharacter))
            return std::nullopt;
    if (IsNumber(labels.back())) return std::nullopt;
    return host;
}

// Whether a URL's text, as it is handed on, parses strictly back to this scheme and authority,
// and to a path of these bytes: a host that the text brackets, maps or reads as user information
// does not.
bool ReadsBack(const QUrl& url, const QString& scheme, const QString& authority,
               const QByteArray& path) {
    if (!url.isValid()) return false;
    const QUrl back(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    return back.isValid() && back.scheme() == scheme &&
           back.authority(QUrl::FullyEncoded) == authority &&
           QByteArray::fromPercentEncoding(back.path(QUrl::FullyEncoded).toLatin1()) == path;
}

// A printer's admin URL counts only as an http or https URL with a host and without user
// information, not even an empty one ("http://@a"), which could make it read like another host's.
// Text that is not UTF-8 is no URL the printer could have meant.
std::optional<QUrl> AdminUrl(const std::vector<std::string>& txt) {
    const std::optional<std::string_view> value = TxtValue(txt, "adminurl"_L1);
    if (!value || !platform::IsUtf8(*value)) return std::nullopt;
    const QUrl url(QString::fromUtf8(value->data(), qsizetype(value->size())), QUrl::StrictMode);
    const QString scheme = url.scheme();
    const QString authority = url.authority(QUrl::FullyEncoded);
    if (!url.isValid() || (scheme != "http"_L1 && scheme != "https"_L1) || url.host().isEmpty() ||
        authority.contains(u'@') ||
        !ReadsBack(url, scheme, authority,
                   QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1())))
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
    const std::optional<QString> address = AddressHost(service.addresses);
    const std::optional<QString> host = address ? address : UrlHost(service.host);
    if (!host) return std::nullopt;

    QUrl url;
    url.setScheme(kind->scheme);
    url.setHost(*host, QUrl::StrictMode);
    QString authority = host->contains(u':') ? u'[' + *host + u']' : host->toLower();
    if (service.port != kind->defaultPort) {
        url.setPort(service.port);
        authority += u':' + QString::number(service.port);
    }
    std::string path;
    if (kind->path == Path::FromTxt) {
        // Every byte of the path stands for itself: "%", "?" or "#" are encoded, never read as an
        // escape, a query or a fragment.
        path = TxtValue(service.txt, "path"_L1).value_or(std::string_view());
        if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    } else if (kind->path == Path::PrinterAdmin) {
        path = "/";
    }
    url.setPath(QString::fromLatin1(EncodedPath(path)), QUrl::TolerantMode);
    if (!ReadsBack(url, kind->scheme, authority, QByteArray::fromStdString(path)))
        return std::nullopt;
    return url;
}

std::optional<Details> DetailsOf(const discovery::SweepRecord& sweep,
                                 const discovery::RowRef& row) {
    using Kind = discovery::RowRef::Kind;
    const discovery::ServiceType* type = sweep.TypeOf(row);
    const discovery::Instance* instance = sweep.InstanceOf(row);
    if (!type || !instance || instance->resolved.empty()) return std::nullopt;
    discovery::RowRef answer = row;
    if (row.kind == Kind::Instance) answer = {Kind::HostName, row.type, row.instance, 0};
    const discovery::Resolved* details = sweep.ResolvedOf(answer);
    if (!details) return std::nullopt;
    return Details{.type = type->name,
                   .host = details->host,
                   .addresses = details->addresses,
                   .port = details->port,
                   .txt = details->txt};
}

QString ItemText(const QUrl& url) {
    QString shown = url.toString(QUrl::FullyEncoded);
    shown.replace(u'&', u"&&"_s);
    return u"&Open "_s + shown;
}

}  // namespace service_url
