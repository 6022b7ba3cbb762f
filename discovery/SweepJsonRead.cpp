// SPDX-License-Identifier: MIT
// Reading a saved sweep back: checked before Qt's parser sees it, then member by member.
#include <arpa/inet.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>

#include "discovery/SweepJson.h"

using namespace Qt::StringLiterals;

namespace discovery {

namespace {

// Deeper than any saved sweep goes (an instance's second answer's TXT entry in hex is 9 deep).
constexpr int kMaxDepth = 16;
// Qt's parser keeps 16 bytes for every value besides its text: a file of the largest size that
// were all tiny values ([0,0,...]) would cost 128 MB. A saved sweep has a value (as counted
// here: strings, keys, brackets and commas) for every six bytes or more, even written compactly.
constexpr qsizetype kMaxValues = 4 * 1024 * 1024;

// Before Qt's parser sees the text: how deep it nests and how many values it holds, counted in
// one pass that reads nothing twice. Qt's parser itself allows 1024 levels, as many values as
// memory holds, and takes the last of two equal keys.
QString ShapeProblem(QByteArrayView json) {
    // Tracks only whether the scan is inside a string, so brackets and commas inside names count
    // for nothing, and a backslash keeps an escaped quote from ending the string.
    int depth = 0;
    qsizetype values = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : json) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                // Each string, whether key or value, counts once, at its opening quote.
                ++values;
                break;
            case '[':
            case '{':
                // Refused before the parser is reached; for example, seventeen nested opening
                // brackets fail at the seventeenth.
                if (++depth > kMaxDepth)
                    return QStringLiteral("nested deeper than a saved sweep is (%1 levels)")
                        .arg(kMaxDepth);
                ++values;
                break;
            case ']':
            case '}':
                // Closers are not matched against openers, so a mismatch is left for the parser to
                // reject.
                --depth;
                break;
            case ',':
                // Numbers, true, false and null count only through the commas between them, so
                // [0,0,0] counts 1 + 2 = 3.
                ++values;
                break;
            default:
                break;
        }
        // Checked after every character, so a long input stops as soon as the count is passed.
        if (values > kMaxValues)
            return QStringLiteral("more than %1 values, far more than a saved sweep of its size")
                .arg(kMaxValues);
    }
    return {};
}

// A text from the file as a message shows it: quoted and escaped as JSON writes it, so that it
// stays on one line, and cut short.
QString Quoted(const QString& text) {
    // The text is cut to 40 UTF-16 units before quoting, and the ellipsis is the only sign that
    // more existed.
    constexpr qsizetype kShown = 40;
    // Qt writes a compact one-element array, so dropping its first and last byte leaves the string
    // quoted and escaped; for example, a key holding a line break shows as "a\nb".
    const QByteArray json =
        QJsonDocument(QJsonArray{text.left(kShown)}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2)) +
           (text.size() > kShown ? QStringLiteral("...") : QString());
}

// Turns a parsed document into a record, checking every member; the first problem found is the
// message, with where it is ("types[2].instances[0].port: ...").
class Reader {
public:
    // Holds the message of the first problem, with its path, and stays empty until a check fails.
    // Every check returns false right after Fail, and callers stop at the first false, so no later
    // check overwrites it.
    QString error;

    // Checks members in a fixed order: version first, because it decides which members and forms
    // are allowed, then families, because the addresses read later depend on them.
    bool Sweep(const QJsonObject& top, SweepRecord& sweep) {
        const QString where;
        // At the top level the path is empty, so Fail gives the message alone.
        if (!top.contains(u"version"_s))
            return Fail(where, QStringLiteral("no \"version\": not a saved sweep"));
        qint64 version = 0;
        // Read against the 32-bit range first, so 3 gets the message naming the readable versions,
        // while 1.5 or "2" gets the whole-number one.
        if (!Integer(top.value(u"version"_s), u"version"_s, 0, INT32_MAX, version)) return false;
        if (version < kOldestSweepJsonVersion || version > kSweepJsonVersion)
            return Fail(where, QStringLiteral("version %1; this program reads versions %2 to %3")
                                   .arg(version)
                                   .arg(kOldestSweepJsonVersion)
                                   .arg(kSweepJsonVersion));
        m_version = int(version);
        // Version 1 has no "families" member and is refused if it has one, as an unknown member.
        if (version == 1 ? !Members(top, where,
                                    {"version", "service", "started", "done", "startFailed",
                                     "types", "alerts"},
                                    {"finished"})
                         : !Members(top, where,
                                    {"version", "service", "started", "done", "startFailed",
                                     "families", "types", "alerts"},
                                    {"finished"}))
            return false;
        // Version 1 asked for IPv4 addresses only.
        if (version > 1 && !FamiliesOf(top.value(u"families"_s), u"families"_s, sweep.families))
            return false;
        // Kept before any type is read, because Address accepts IPv6 only when the sweep asked for
        // it; a version 1 file keeps whatever families the record starts with.
        m_families = sweep.families;
        std::string service;
        if (!Bytes(top.value(u"service"_s), u"service"_s, service)) return false;
        sweep.service = service;
        if (!Time(top.value(u"started"_s), u"started"_s, sweep.started)) return false;
        bool done = false;
        if (!Bool(top.value(u"done"_s), u"done"_s, done)) return false;
        // "finished" must be present exactly when "done" is true, as Header writes them.
        if (done != top.contains(u"finished"_s))
            return Fail(where, done
                                   ? QStringLiteral("\"done\" is true but there is no \"finished\"")
                                   : QStringLiteral("\"finished\" but \"done\" is false"));
        if (done) {
            QDateTime finished;
            if (!Time(top.value(u"finished"_s), u"finished"_s, finished)) return false;
            sweep.done = finished;
        }
        if (!Bool(top.value(u"startFailed"_s), u"startFailed"_s, sweep.startFailed)) return false;
        // Each entry is appended before it is read, so a failure leaves a partly filled one, and
        // SweepFromJson then discards the whole record; alerts are read only once every type has
        // passed.
        return List(top.value(u"types"_s), u"types"_s,
                    [&](const QJsonValue& v, const QString& at) {
                        return Type(v, at, sweep.types.emplace_back());
                    }) &&
               List(top.value(u"alerts"_s), u"alerts"_s,
                    [&](const QJsonValue& v, const QString& at) {
                        return Text(v, at, sweep.alerts.emplace_back());
                    });
    }

private:
    int m_version = kSweepJsonVersion;
    Families m_families;

    bool FamiliesOf(const QJsonValue& value, const QString& where, Families& families) {
        // Starts with no family asked for, so only the listed names count.
        families = {false, false};
        // An empty list, or ["ipv6"] alone, is refused after the list is read, since every sweep
        // asks for IPv4.
        return List(value, where,
                    [&](const QJsonValue& v, const QString& item) {
                        int family = 0;
                        if (!State(v, item, kFamilyNames, family)) return false;
                        // Depends on kFamilyNames listing ipv4 at index 0 and ipv6 at index 1.
                        bool& asked = family == 0 ? families.ipv4 : families.ipv6;
                        // A repeated name is refused; for example, ["ipv4", "ipv4"] fails at
                        // families[1].
                        if (asked) return Fail(item, QStringLiteral("named twice"));
                        asked = true;
                        return true;
                    }) &&
               (families.ipv4 || Fail(where, QStringLiteral("without \"ipv4\"")));
    }

    // An address in the form the writer writes, of a family the sweep asked for.
    bool Address(const QJsonValue& value, const QString& where, IpAddress& address) {
        QJsonValue text = value;
        // The object form {"address", "zone"} exists only from version 2; in a version 1 file an
        // object falls through and fails as not an address.
        if (value.isObject() && m_version > 1) {
            const QJsonObject object = value.toObject();
            if (!Members(object, where, {"address", "zone"}) ||
                !InterfaceOf(object.value(u"zone"_s), where + QStringLiteral(".zone"),
                             address.scope, address.scopeName))
                return false;
            // The writer uses the object form only for a nonzero scope, so a zero index here is
            // refused.
            if (address.scope == 0)
                return Fail(where + QStringLiteral(".zone.index"), QStringLiteral("0 is no zone"));
            text = object.value(u"address"_s);
        }
        // A value that is not a string gives an empty text, which fails below.
        const QByteArray ascii = text.toString().toLatin1();
        // A parse is accepted only if AddressText renders the parsed bytes back to exactly the
        // same text, so each address has one accepted spelling; for example, "0::1" is refused if
        // AddressText writes it as "::1".
        const auto written = [&](Family family) {
            IpAddress bare = address;
            bare.family = family;
            bare.scope = 0;
            return QLatin1StringView(AddressText(bare)) == QLatin1StringView(ascii);
        };
        // A longer text cannot be an address; inet_pton reads the null-terminated data of the
        // QByteArray.
        if (text.isString() && ascii.size() < INET6_ADDRSTRLEN) {
            // IPv4 is tried only when there is no zone, so a zone is accepted only on an IPv6
            // address, and only in a sweep that asked for IPv6.
            if (!address.scope &&
                inet_pton(AF_INET, ascii.constData(), address.bytes.data()) == 1 &&
                written(Family::IPv4))
                return true;
            if (m_families.ipv6 &&
                inet_pton(AF_INET6, ascii.constData(), address.bytes.data()) == 1 &&
                written(Family::IPv6)) {
                // Only the IPv6 branch sets the family here.
                address.family = Family::IPv6;
                return true;
            }
        }
        // The message follows the families, so a sweep that did not ask for IPv6 names IPv4 alone
        // as acceptable.
        return Fail(where, m_families.ipv6 ? QStringLiteral("not an IP address as written")
                                           : QStringLiteral("not an IPv4 address"));
    }

    bool Fail(const QString& where, const QString& what) {
        // Joins path and message, as in "types[2].instances[0].port: not a whole number from 0 to
        // 65535".
        error = where.isEmpty() ? what : where + QStringLiteral(": ") + what;
        return false;
    }

    // Every required member is there, and nothing else but the optional ones.
    bool Members(const QJsonObject& object, const QString& where,
                 std::initializer_list<const char*> required,
                 std::initializer_list<const char*> optional = {}) {
        // Missing members are reported before unknown ones, in the order given.
        for (const char* key : required)
            if (!object.contains(QLatin1StringView(key)))
                return Fail(where, QStringLiteral("no \"%1\"").arg(QLatin1StringView(key)));
        for (auto it = object.begin(); it != object.end(); ++it) {
            const auto known = [&it](const char* key) {
                return it.key() == QLatin1StringView(key);
            };
            // Any key in neither list is refused, so a file with extra members is not taken as a
            // saved sweep.
            if (std::none_of(required.begin(), required.end(), known) &&
                std::none_of(optional.begin(), optional.end(), known))
                return Fail(where, QStringLiteral("unknown member ") + Quoted(it.key()));
        }
        return true;
    }

    bool Object(const QJsonValue& value, const QString& where, QJsonObject& object) {
        if (!value.isObject()) return Fail(where, QStringLiteral("not an object"));
        object = value.toObject();
        return true;
    }

    bool List(const QJsonValue& value, const QString& where,
              const std::function<bool(const QJsonValue&, const QString&)>& item) {
        if (!value.isArray()) return Fail(where, QStringLiteral("not a list"));
        const QJsonArray list = value.toArray();
        for (qsizetype i = 0; i < list.size(); ++i)
            if (!item(list.at(i), where + u'[' + QString::number(i) + u']')) return false;
        return true;
    }

    bool Integer(const QJsonValue& value, const QString& where, qint64 low, qint64 high,
                 qint64& out) {
        // JSON numbers arrive as doubles: 80 passes, 80.5 fails the floor test, and 1e3 passes as
        // 1000. A value that is not a number fails on isDouble before its value matters.
        const double number = value.toDouble();
        if (!value.isDouble() || std::floor(number) != number || number < double(low) ||
            number > double(high))
            return Fail(where,
                        QStringLiteral("not a whole number from %1 to %2").arg(low).arg(high));
        // The range test has already passed by this point, so the value is whole and between low
        // and high.
        out = value.toInteger();
        return true;
    }

    bool Bool(const QJsonValue& value, const QString& where, bool& out) {
        if (!value.isBool()) return Fail(where, QStringLiteral("not true or false"));
        out = value.toBool();
        return true;
    }

    // A string the writer could have written: Unicode, no lone surrogate from a \u escape.
    bool Text(const QJsonValue& value, const QString& where, QString& out) {
        if (!value.isString()) return Fail(where, QStringLiteral("not a string"));
        out = value.toString();
        if (!out.isValidUtf16()) return Fail(where, QStringLiteral("holds a lone surrogate"));
        return true;
    }

    bool Bytes(const QJsonValue& value, const QString& where, std::string& out) {
        // The object form must hold "hex" and nothing else.
        if (value.isObject()) {
            const QJsonObject object = value.toObject();
            const QString at = where + QStringLiteral(".hex");
            if (!Members(object, where, {"hex"})) return false;
            const QJsonValue hex = object.value(u"hex"_s);
            if (!hex.isString()) return Fail(at, QStringLiteral("not a string"));
            const QString digits = hex.toString();
            // Needs an even count of hex digits, in either case; for example, "4a6" fails for its
            // odd length and "zz" for its characters.
            if (digits.size() % 2 || !std::all_of(digits.begin(), digits.end(), [](QChar c) {
                    return c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
                }))
                return Fail(at, QStringLiteral("not pairs of hex digits"));
            const QByteArray bytes = QByteArray::fromHex(digits.toLatin1());
            out.assign(bytes.constData(), size_t(bytes.size()));
            return true;
        }
        if (!value.isString())
            return Fail(where, QStringLiteral("not a string or {\"hex\": \"...\"}"));
        QString text;
        if (!Text(value, where, text)) return false;
        // A plain string goes back to its UTF-8 bytes.
        out = text.toStdString();
        return true;
    }

    bool Time(const QJsonValue& value, const QString& where, QDateTime& out) {
        // null stands for a time the writer held as invalid.
        if (value.isNull()) {
            out = {};
            return true;
        }
        QString text;
        if (!Text(value, where, text)) return false;
        // Parsed in the writer's format, and any offset given is converted to UTC, so the record
        // holds UTC times as the writer writes them.
        out = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!out.isValid())
            return Fail(where, Quoted(text) + QStringLiteral(" is not a date and time"));
        out = out.toUTC();
        return true;
    }

    template <size_t N>
    bool State(const QJsonValue& value, const QString& where, const char* const (&names)[N],
               int& out) {
        // A value that is not a string gives an empty text, and the isString test keeps it from
        // matching any name.
        const QString text = value.toString();
        for (size_t i = 0; i < N; ++i) {
            if (value.isString() && text == QLatin1StringView(names[i])) {
                // The state is the index in the table; for example, "ended" in kBrowseStateNames
                // gives 1.
                out = int(i);
                return true;
            }
        }
        QStringList known;
        for (const char* name : names) known << QLatin1StringView(name);
        // The message lists every accepted name, as in "not one of open, ended, failed".
        return Fail(where, QStringLiteral("not one of ") + known.join(QStringLiteral(", ")));
    }

    bool InterfaceOf(const QJsonValue& value, const QString& where, uint32_t& index,
                     std::optional<std::string>& name) {
        QJsonObject object;
        // The object must hold exactly index and name.
        if (!Object(value, where, object) || !Members(object, where, {"index", "name"}))
            return false;
        qint64 number = 0;
        // Any unsigned 32-bit index is accepted, 0 included; only a zone rejects 0, in Address.
        if (!Integer(object.value(u"index"_s), where + QStringLiteral(".index"), 0, UINT32_MAX,
                     number))
            return false;
        index = uint32_t(number);
        const QJsonValue text = object.value(u"name"_s);
        // null means no name, which is how Interface writes an empty optional.
        if (text.isNull()) {
            name.reset();
            return true;
        }
        // Otherwise the name is read as bytes, in string or hex form, into a freshly engaged
        // optional.
        return Bytes(text, where + QStringLiteral(".name"), name.emplace());
    }

    // The caller has already checked which members the object may have; this reads host, port and
    // lookup, then the txt and address lists.
    bool Answer(const QJsonObject& object, const QString& where, Resolved& answer) {
        const auto at = [&where](const char* key) { return where + u'.' + QLatin1StringView(key); };
        qint64 port = 0;
        int lookup = 0;
        if (!Bytes(object.value(u"host"_s), at("host"), answer.host) ||
            !Integer(object.value(u"port"_s), at("port"), 0, UINT16_MAX, port) ||
            !State(object.value(u"lookup"_s), at("lookup"), kLookupStateNames, lookup))
            return false;
        // port fits in 16 bits after the range test, and lookup is an index in kLookupStateNames,
        // which follows LookupState's order.
        answer.port = uint16_t(port);
        answer.lookup = LookupState(lookup);
        return List(object.value(u"txt"_s), at("txt"),
                    [&](const QJsonValue& v, const QString& entry) {
                        return Bytes(v, entry, answer.txt.emplace_back());
                    }) &&
               List(object.value(u"addresses"_s), at("addresses"),
                    [&](const QJsonValue& v, const QString& item) {
                        // Only the form the writer writes: four decimal parts, no leading zeros;
                        // IPv6 in its standard form.
                        return Address(v, item, answer.addresses.emplace_back());
                    });
    }

    bool InstanceOf(const QJsonValue& value, const QString& where, Instance& instance) {
        QJsonObject object;
        if (!Object(value, where, object)) return false;
        // "host" alone tells whether a first answer was written, because InstanceObject writes
        // host only along with an answer.
        const bool answered = object.contains(u"host"_s);
        std::initializer_list<const char*> required = {"name", "interface", "replyType", "domain",
                                                       "resolve"};
        std::initializer_list<const char*> withAnswer = {
            "name", "interface", "replyType", "domain", "resolve",
            "host", "port",      "txt",       "lookup", "addresses"};
        // Without an answer, answerInterface and moreAnswers count as unknown members too.
        if (!Members(object, where, answered ? withAnswer : required,
                     answered ? std::initializer_list<const char*>{"answerInterface", "moreAnswers"}
                              : std::initializer_list<const char*>{}))
            return false;
        const auto at = [&where](const char* key) { return where + u'.' + QLatin1StringView(key); };
        int resolve = 0;
        if (!Bytes(object.value(u"name"_s), at("name"), instance.name) ||
            !InterfaceOf(object.value(u"interface"_s), at("interface"), instance.interfaceIndex,
                         instance.interfaceName) ||
            !Bytes(object.value(u"replyType"_s), at("replyType"), instance.type) ||
            !Bytes(object.value(u"domain"_s), at("domain"), instance.domain) ||
            !State(object.value(u"resolve"_s), at("resolve"), kResolveStateNames, resolve))
            return false;
        instance.resolve = ResolveState(resolve);
        // An instance with no answer ends here with resolved empty.
        if (!answered) return true;

        Resolved& first = instance.resolved.emplace_back();
        if (!Answer(object, where, first)) return false;
        // The first answer takes the instance's interface unless answerInterface says otherwise,
        // matching the writer, which leaves answerInterface out when the two are equal.
        first.interfaceIndex = instance.interfaceIndex;
        first.interfaceName = instance.interfaceName;
        if (object.contains(u"answerInterface"_s) &&
            !InterfaceOf(object.value(u"answerInterface"_s), at("answerInterface"),
                         first.interfaceIndex, first.interfaceName))
            return false;
        if (!object.contains(u"moreAnswers"_s)) return true;
        return List(
            object.value(u"moreAnswers"_s), at("moreAnswers"),
            [&](const QJsonValue& v, const QString& item) {
                QJsonObject more;
                // Appended before it is read, as elsewhere. Each further answer must name its own
                // interface, and members that belong only to the flattened first answer, such as
                // answerInterface, are refused here.
                Resolved& answer = instance.resolved.emplace_back();
                return Object(v, item, more) &&
                       Members(more, item,
                               {"host", "port", "txt", "addresses", "interface", "lookup"}) &&
                       Answer(more, item, answer) &&
                       InterfaceOf(more.value(u"interface"_s), item + QStringLiteral(".interface"),
                                   answer.interfaceIndex, answer.interfaceName);
            });
    }

    bool Type(const QJsonValue& value, const QString& where, ServiceType& type) {
        QJsonObject object;
        int browse = 0;
        if (!Object(value, where, object) ||
            !Members(object, where, {"type", "browse", "instances"},
                     m_version > 1 ? std::initializer_list<const char*>{"asked"}
                                   : std::initializer_list<const char*>{}) ||
            !Bytes(object.value(u"type"_s), where + QStringLiteral(".type"), type.name) ||
            !State(object.value(u"browse"_s), where + QStringLiteral(".browse"), kBrowseStateNames,
                   browse))
            return false;
        // browse is an index in kBrowseStateNames: 0 sets neither flag, 1 sets browseEnded and 2
        // sets browseFailed.
        type.browseEnded = browse == 1;
        type.browseFailed = browse == 2;
        // The Members check above allows "asked" only from version 2.
        if (object.contains(u"asked"_s)) {
            if (!Bool(object.value(u"asked"_s), where + QStringLiteral(".asked"), type.asked))
                return false;
            // Written only when true: false would be another file for the same sweep.
            if (!type.asked) return Fail(where + QStringLiteral(".asked"), QStringLiteral("false"));
        }
        return List(object.value(u"instances"_s), where + QStringLiteral(".instances"),
                    [&](const QJsonValue& v, const QString& at) {
                        return InstanceOf(v, at, type.instances.emplace_back());
                    });
    }
};

}  // namespace

SweepReading SweepFromJson(QByteArrayView json) {
    // Size first, then shape, then the parse, so no input reaches Qt's parser without passing the
    // depth and value bounds.
    if (json.size() > kMaxSweepJsonBytes)
        return {std::nullopt, QStringLiteral("%1 bytes, more than a saved sweep may have (%2)")
                                  .arg(json.size())
                                  .arg(kMaxSweepJsonBytes)};
    if (QString problem = ShapeProblem(json); !problem.isEmpty())
        return {std::nullopt, QStringLiteral("not a saved sweep: ") + problem};
    QJsonParseError parseError{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), json.size()), &parseError);
    // The reported offset is Qt's, counted into the input as given.
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("not JSON: ") + parseError.errorString() +
                                  QStringLiteral(" at byte ") + QString::number(parseError.offset)};
    if (!document.isObject())
        return {std::nullopt, QStringLiteral("not a saved sweep: a list, not an object")};
    SweepReading reading;
    Reader reader;
    SweepRecord sweep;
    // The record is handed over only when every member passes; on failure only the message is
    // returned.
    if (reader.Sweep(document.object(), sweep)) {
        reading.sweep = std::move(sweep);
    } else {
        reading.error = reader.error;
    }
    return reading;
}

namespace {

// Shared by the readers for files and for standard input; the file must already be open for
// reading.
SweepReading ReadOpened(QFile& file) {
    // A pipe or device has no size: what is read is capped instead.
    if (file.size() > kMaxSweepJsonBytes)
        return {std::nullopt, QStringLiteral("%1 bytes, more than a saved sweep may have (%2)")
                                  .arg(file.size())
                                  .arg(kMaxSweepJsonBytes)};
    // Reads one byte more than allowed, so a stream over the limit is told apart from one exactly
    // at it; for example, a read that returns 16 MiB plus one byte is refused.
    const QByteArray bytes = file.read(kMaxSweepJsonBytes + 1);
    // A read error returns Qt's message instead of parsing whatever bytes arrived.
    if (file.error() != QFileDevice::NoError) return {std::nullopt, file.errorString()};
    if (bytes.size() > kMaxSweepJsonBytes)
        return {
            std::nullopt,
            QStringLiteral("more than a saved sweep may have (%1 bytes)").arg(kMaxSweepJsonBytes)};
    return SweepFromJson(bytes);
}

}  // namespace

SweepReading LoadSweep(const QString& path) {
    QFile file(path);
    // A failure to open, such as a missing file, returns Qt's message.
    if (!file.open(QIODevice::ReadOnly)) return {std::nullopt, file.errorString()};
    return ReadOpened(file);
}

SweepReading LoadSweepFromStandardInput() {
    QFile file;
    // Wraps the already open descriptor 0, and the same size limit applies to the bytes read from
    // it.
    if (!file.open(STDIN_FILENO, QIODevice::ReadOnly)) return {std::nullopt, file.errorString()};
    return ReadOpened(file);
}

}  // namespace discovery
