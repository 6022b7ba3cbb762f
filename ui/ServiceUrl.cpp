// SPDX-License-Identifier: MIT
#include "ui/ServiceUrl.h"

#include <arpa/inet.h>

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

// The value of the first TXT entry with that key (keys ignore case); an entry without "=" has
// an empty one.
std::optional<QString> TxtValue(const QStringList& txt, QLatin1StringView key) {
    for (const QString& entry : txt) {
        const qsizetype equals = entry.indexOf(u'=');
        if (QStringView(entry).left(equals).compare(key, Qt::CaseInsensitive) == 0)
            return equals < 0 ? QString() : entry.mid(equals + 1);
    }
    return std::nullopt;
}

bool IsIPv4(const QString& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
}

// A printer's admin URL counts only as an http or https URL with a host and without user
// information (which could make it read like another host's).
std::optional<QUrl> AdminUrl(const QStringList& txt) {
    const std::optional<QString> value = TxtValue(txt, "adminurl"_L1);
    if (!value) return std::nullopt;
    const QUrl url(*value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http"_L1 && scheme != "https"_L1) || url.host().isEmpty() ||
        !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

}  // namespace

std::optional<QUrl> Of(const Details& service) {
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (service.type.compare(k.type, Qt::CaseInsensitive) == 0) kind = &k;
    if (!kind || service.port < 1 || service.port > 65535) return std::nullopt;
    if (kind->path == Path::PrinterAdmin) {
        if (auto admin = AdminUrl(service.txt)) return admin;
    }

    QUrl url;
    url.setScheme(kind->scheme);
    if (IsIPv4(service.address)) {
        url.setHost(service.address);
    } else {
        QString host = service.host;
        if (host.endsWith(u'.')) host.chop(1);
        url.setHost(host, QUrl::StrictMode);
    }
    if (url.host().isEmpty()) return std::nullopt;
    if (service.port != kind->defaultPort) url.setPort(service.port);
    if (kind->path == Path::FromTxt) {
        // Every character of the path stands for itself: "%", "?" or "#" are encoded, never
        // read as an escape, a query or a fragment.
        QString path = TxtValue(service.txt, "path"_L1).value_or(QString());
        if (!path.startsWith(u'/')) path.prepend(u'/');
        url.setPath(path, QUrl::DecodedMode);
    } else if (kind->path == Path::PrinterAdmin) {
        url.setPath(u"/"_s);
    }
    if (!url.isValid()) return std::nullopt;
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
