// SPDX-License-Identifier: MIT
// What Open opens, from a responder's type, host name, address and TXT entries as the record
// holds them, bytes as sent. Any URL must read back (its encoded text, strictly parsed) as the
// type's scheme, the service's port, the host shown (its first address, else the host name itself:
// ASCII, without its root dot, not read as an address) and a path of exactly the TXT value's
// bytes; for a printer, its adminurl's own host with no "@" before it. A plain service with a
// plain address or name must get its URL.
// Input: a selector byte (bits 0-3: one of the listed types, or 11-15 for the first field as
// the type; bit 4: the listed type in upper case; bit 5: the address field's first four bytes
// are an address), then fields separated by zero bytes: type, host name, address, port in
// decimal, TXT entries.
#include <arpa/inet.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "ui/ServiceUrl.h"

namespace {

using namespace Qt::StringLiterals;

// The types with a URL, written out again here so that the check does not lean on the code.
struct Expected {
    const char* type;
    const char* scheme;
    int defaultPort;
    char path;  // 't': the TXT entry "path"; 'p': a printer's page, "/"; '-': none
};
constexpr Expected kExpected[] = {
    {"_http._tcp", "http", 80, 't'},     {"_https._tcp", "https", 443, 't'},
    {"_webdav._tcp", "http", 80, 't'},   {"_webdavs._tcp", "https", 443, 't'},
    {"_ftp._tcp", "ftp", 21, 't'},       {"_ipp._tcp", "http", 80, 'p'},
    {"_ipps._tcp", "https", 443, 'p'},   {"_ssh._tcp", "ssh", 22, '-'},
    {"_sftp-ssh._tcp", "sftp", 22, '-'}, {"_smb._tcp", "smb", 445, '-'},
    {"_rfb._tcp", "vnc", 5900, '-'},
};

std::string Shown(const QString& text) {
    return fuzz::Shown(text.toUtf8().toStdString());
}

bool IsAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

QString AsciiLower(QString text) {
    for (QChar& c : text)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    return text;
}

bool IsPrintableAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    return true;
}

QString Text(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

const Expected* Listed(const QString& type) {
    if (!IsAscii(type)) return nullptr;
    for (const Expected& e : kExpected)
        if (AsciiLower(type) == QString::fromLatin1(e.type)) return &e;
    return nullptr;
}

std::optional<std::string> Entry(const std::vector<std::string>& txt, const char* key) {
    for (const std::string& entry : txt) {
        const size_t equals = entry.find('=');
        const QString name = Text(equals == std::string::npos ? entry : entry.substr(0, equals));
        if (IsAscii(name) && AsciiLower(name) == QString::fromLatin1(key))
            return equals == std::string::npos ? std::string() : entry.substr(equals + 1);
    }
    return std::nullopt;
}

// What a URL's text holds between "//" and the path, query or fragment.
QString Authority(const QString& text) {
    const qsizetype start = text.indexOf(u"//"_s);
    if (start < 0) return {};
    QString rest = text.mid(start + 2);
    for (qsizetype i = 0; i < rest.size(); ++i)
        if (rest[i] == u'/' || rest[i] == u'?' || rest[i] == u'#') return rest.left(i);
    return rest;
}

// The last label reads as a number (decimal, octal or 0x hex) to a browser.
bool EndsInNumber(const QString& name) {
    static const QRegularExpression number(u"^([0-9]+|0x[0-9a-f]*)$"_s,
                                           QRegularExpression::CaseInsensitiveOption);
    return number.match(name.mid(name.lastIndexOf(u'.') + 1)).hasMatch();
}

// Labels of lower-case letters, digits and inner hyphens, each starting with a letter.
bool IsPlainName(const QString& name) {
    if (name.isEmpty() || name.size() > 200) return false;
    for (const QString& label : name.split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || !(label[0] >= u'a' && label[0] <= u'z') ||
            label.endsWith(u'-'))
            return false;
        for (QChar c : label)
            if (!(c >= u'a' && c <= u'z') && !(c >= u'0' && c <= u'9') && c != u'-') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto input = fuzz::Split(data, size, 10);
    const unsigned choice = input.selector & 0x0f;

    service_url::Details service;
    if (choice < std::size(kExpected)) {
        service.type = kExpected[choice].type;
        if (input.selector & 0x10) service.type = Text(service.type).toUpper().toStdString();
    } else {
        service.type = input[0];
    }
    service.host = input[1];
    const std::string_view addressField = input[2];
    std::string addressText;
    if ((input.selector & 0x20) && addressField.size() >= 4) {
        discovery::IpAddress address;
        std::memcpy(address.bytes.data(), addressField.data(), 4);
        service.addresses.push_back(address);
        char written[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, address.bytes.data(), written, sizeof written);
        addressText = written;
    }
    const std::string_view portText = input[3];
    if (std::from_chars(portText.data(), portText.data() + portText.size(), service.port).ptr !=
        portText.data() + portText.size())
        service.port = 0;
    for (size_t i = 4; i < input.fields.size(); ++i) service.txt.emplace_back(input.fields[i]);

    std::string txtShown;
    for (const std::string& entry : service.txt) txtShown += " \"" + fuzz::Shown(entry) + "\"";
    const std::string given = "type \"" + fuzz::Shown(service.type) + "\" host \"" +
                              fuzz::Shown(service.host) + "\" address \"" + addressText +
                              "\" port " + std::to_string(service.port) + " txt" + txtShown;
    const Expected* kind = Listed(Text(service.type));
    const bool addressShown = !service.addresses.empty();
    const std::optional<std::string> pathEntry = Entry(service.txt, "path");
    QString hostName = Text(service.host);
    if (hostName.endsWith(u'.')) hostName.chop(1);

    const std::optional<QUrl> url = service_url::Of(service);
    if (!url) {
        // A listed type on a valid port, at an address or a plain name, with a plain path.
        const bool plain =
            kind && service.port >= 1 && service.port <= 65535 &&
            (addressShown || IsPlainName(hostName)) &&
            (kind->path != 't' || IsPrintableAscii(Text(pathEntry.value_or(std::string()))));
        FUZZ_CHECK(!plain, "no URL for " + given);
        return 0;
    }

    const QString text = url->toString(QUrl::FullyEncoded);
    const QUrl back(text, QUrl::StrictMode);
    const std::string made = given + "\nmade \"" + Shown(text) + "\"";
    FUZZ_CHECK(kind, "a URL for a type not listed: " + made);
    FUZZ_CHECK(service.port >= 1 && service.port <= 65535, "a URL for no port: " + made);
    FUZZ_CHECK(back.isValid(), "a URL that does not read back: " + made);
    FUZZ_CHECK(back.userInfo().isEmpty() && !Authority(text).contains(u'@'),
               "user information: " + made);

    // A printer's own admin URL, on the host it names (its query and fragment may be
    // written otherwise).
    const std::optional<std::string> adminBytes = Entry(service.txt, "adminurl");
    const std::optional<QString> admin =
        adminBytes ? std::optional(Text(*adminBytes)) : std::nullopt;
    const QUrl own(admin.value_or(QString()), QUrl::StrictMode);
    if (kind->path == 'p' && admin && back.scheme() == own.scheme() &&
        back.authority() == own.authority() && back.path() == own.path()) {
        FUZZ_CHECK(back.scheme() == u"http"_s || back.scheme() == u"https"_s,
                   "an admin URL of another scheme: " + made);
        FUZZ_CHECK(!back.host().isEmpty(), "an admin URL without a host: " + made);
        FUZZ_CHECK(
            admin->indexOf(u"://"_s) == admin->indexOf(u':') && !Authority(*admin).contains(u'@'),
            "an admin URL with an @ before its host: " + made);
        return 0;
    }

    FUZZ_CHECK(back.scheme() == QString::fromLatin1(kind->scheme), "another scheme: " + made);
    FUZZ_CHECK(!back.hasQuery() && !back.hasFragment(), "a query or fragment: " + made);
    FUZZ_CHECK(back.port(kind->defaultPort) == service.port, "another port: " + made);
    if (addressShown) {
        FUZZ_CHECK(back.host() == QString::fromLatin1(addressText.c_str()),
                   "not the address: " + made);
    } else {
        in_addr any{};
        FUZZ_CHECK(IsAscii(hostName) && back.host() == AsciiLower(hostName),
                   "not the host name as it is: " + made);
        FUZZ_CHECK(inet_aton(hostName.toLatin1().constData(), &any) == 0 &&
                       !hostName.contains(u':') && !EndsInNumber(hostName),
                   "a host name read as an address: " + made);
    }
    const QString port =
        service.port == kind->defaultPort ? QString() : u":"_s + QString::number(service.port);
    FUZZ_CHECK(Authority(text) == back.host() + port, "the host written otherwise: " + made);

    std::string path;
    if (kind->path == 't') {
        path = pathEntry.value_or(std::string());
        if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
    } else if (kind->path == 'p') {
        path = "/";
    }
    FUZZ_CHECK(QByteArray::fromPercentEncoding(back.path(QUrl::FullyEncoded).toLatin1()) ==
                   QByteArray::fromStdString(path),
               "another path than \"" + fuzz::Shown(path) + "\": " + made);
    return 0;
}
