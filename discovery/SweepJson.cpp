// SPDX-License-Identifier: MIT
#include "discovery/SweepJson.h"

#include <arpa/inet.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "discovery/SweepComparison.h"

using namespace Qt::StringLiterals;

namespace discovery {

bool IsUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80) continue;
        int more = 0;
        unsigned char low = 0x80, high = 0xBF;  // the first continuation byte's range
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0) low = 0xA0;   // overlong
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0) low = 0x90;   // overlong
            if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        if (end - p < more || *p < low || *p > high) return false;
        for (int i = 1; i < more; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += more;
    }
    return true;
}

namespace {

// ---- writing -------------------------------------------------------------------------------

// JSON text built by hand, so that keys keep the order a reader expects and small objects
// stay on one line.
class JsonOut {
public:
    QByteArray text;

    // A string of UTF-8 bytes. Control characters, DEL and the C1 controls are escaped, so
    // that no byte from the network reaches a terminal that shows the output as a control.
    void String(std::string_view utf8) {
        text += '"';
        for (size_t i = 0; i < utf8.size(); ++i) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            if (c == '"' || c == '\\') {
                text += '\\';
                text += char(c);
            } else if (c == '\n') {
                text += "\\n";
            } else if (c == '\t') {
                text += "\\t";
            } else if (c < 0x20 || c == 0x7F) {
                Escape(c);
            } else if (c == 0xC2 && i + 1 < utf8.size() &&
                       static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
                Escape(static_cast<unsigned char>(utf8[++i]));
            } else {
                text += char(c);
            }
        }
        text += '"';
    }
    void String(const QString& value) {
        const QByteArray utf8 = value.toUtf8();
        String(std::string_view(utf8.constData(), size_t(utf8.size())));
    }
    void String(const char* ascii) { String(std::string_view(ascii)); }

    // Bytes as sent: a string when they are UTF-8, else {"hex": "..."}.
    void Bytes(std::string_view bytes) {
        if (IsUtf8(bytes)) return String(bytes);
        text += "{\"hex\": \"";
        text += QByteArray(bytes.data(), qsizetype(bytes.size())).toHex();
        text += "\"}";
    }
    void Number(qint64 value) { text += QByteArray::number(value); }
    void Bool(bool value) { text += value ? "true" : "false"; }
    void Time(const QDateTime& time) {
        if (time.isValid()) {
            String(time.toUTC().toString(Qt::ISODateWithMs));
        } else {
            text += "null";
        }
    }

    // Members of an object one per line at `depth` levels of two spaces; Key() starts one.
    void Open(char bracket) {
        text += bracket;
        m_first.push_back(true);
    }
    void Close(char bracket) {
        const bool empty = m_first.back();
        m_first.pop_back();
        if (!empty) NewLine();
        text += bracket;
    }
    void Key(const char* key) {
        Next();
        String(key);
        text += ": ";
    }
    void BytesMember(const char* key, std::string_view bytes) {
        Key(key);
        Bytes(bytes);
    }
    // The next item of an array broken over lines.
    void Item() { Next(); }

private:
    std::vector<bool> m_first;

    void Next() {
        if (!m_first.back()) text += ',';
        m_first.back() = false;
        NewLine();
    }
    void NewLine() {
        text += '\n';
        text += QByteArray(qsizetype(2 * m_first.size()), ' ');
    }
    void Escape(unsigned char c) {
        static const char kHex[] = "0123456789abcdef";
        text += "\\u00";
        text += kHex[c >> 4];
        text += kHex[c & 15];
    }
};

// A list on one line.
template <typename List, typename Write>
void Inline(JsonOut& out, const List& list, Write write) {
    out.text += '[';
    bool first = true;
    for (const auto& item : list) {
        if (!first) out.text += ", ";
        first = false;
        write(item);
    }
    out.text += ']';
}

const char* const kBrowseStates[] = {"open", "ended", "failed"};
const char* const kResolveStates[] = {"failed", "open", "ended"};         // ResolveState's order
const char* const kLookupStates[] = {"none", "failed", "open", "ended"};  // LookupState's order

const char* BrowseState(const ServiceType& type) {
    return type.browseFailed  ? kBrowseStates[2]
           : type.browseEnded ? kBrowseStates[1]
                              : kBrowseStates[0];
}

void Interface(JsonOut& out, uint32_t index, const std::optional<std::string>& name) {
    out.text += "{\"index\": ";
    out.Number(index);
    out.text += ", \"name\": ";
    if (name) {
        out.Bytes(*name);
    } else {
        out.text += "null";
    }
    out.text += '}';
}

std::string Dotted(const Ipv4Address& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, address.data(), text, sizeof text);
    return text;
}

// Host, port, TXT entries and addresses of one answer, as members of the object open in `out`.
void AnswerMembers(JsonOut& out, const Resolved& answer) {
    out.BytesMember("host", answer.host);
    out.Key("port");
    out.Number(answer.port);
    out.Key("txt");
    Inline(out, answer.txt, [&out](const std::string& entry) { out.Bytes(entry); });
    out.Key("addresses");
    Inline(out, answer.addresses, [&out](const Ipv4Address& a) { out.String(Dotted(a)); });
}

void InstanceObject(JsonOut& out, const Instance& instance, const std::string* typeName) {
    out.Open('{');
    if (typeName) {
        out.BytesMember("type", *typeName);
    }
    out.BytesMember("name", instance.name);
    out.Key("interface");
    Interface(out, instance.interfaceIndex, instance.interfaceName);
    if (!instance.resolved.empty()) {
        const Resolved& first = instance.resolved.front();
        AnswerMembers(out, first);
        if (first.interfaceIndex != instance.interfaceIndex ||
            first.interfaceName != instance.interfaceName) {
            out.Key("answerInterface");
            Interface(out, first.interfaceIndex, first.interfaceName);
        }
        out.Key("lookup");
        out.String(kLookupStates[int(first.lookup)]);
    }
    if (instance.resolved.size() > 1) {
        out.Key("moreAnswers");
        out.Open('[');
        for (size_t i = 1; i < instance.resolved.size(); ++i) {
            const Resolved& answer = instance.resolved[i];
            out.Item();
            out.Open('{');
            AnswerMembers(out, answer);
            out.Key("interface");
            Interface(out, answer.interfaceIndex, answer.interfaceName);
            out.Key("lookup");
            out.String(kLookupStates[int(answer.lookup)]);
            out.Close('}');
        }
        out.Close(']');
    }
    out.BytesMember("replyType", instance.type);
    out.BytesMember("domain", instance.domain);
    out.Key("resolve");
    out.String(kResolveStates[int(instance.resolve)]);
    out.Close('}');
}

void Header(JsonOut& out, const SweepRecord& sweep) {
    out.Key("version");
    out.Number(kSweepJsonVersion);
    out.BytesMember("service", sweep.service);
    out.Key("started");
    out.Time(sweep.started);
    out.Key("done");
    out.Bool(sweep.done.has_value());
    if (sweep.done) {
        out.Key("finished");
        out.Time(*sweep.done);
    }
    out.Key("startFailed");
    out.Bool(sweep.startFailed);
}

// The alerts, last, and the end of the document.
QByteArray Finished(JsonOut& out, const SweepRecord& sweep) {
    out.Key("alerts");
    out.Open('[');
    for (const QString& alert : sweep.alerts) {
        out.Item();
        out.String(alert);
    }
    out.Close(']');
    out.Close('}');
    out.text += '\n';
    return out.text;
}

}  // namespace

QByteArray SweepToJson(const SweepRecord& sweep) {
    JsonOut out;
    out.Open('{');
    Header(out, sweep);
    out.Key("types");
    out.Open('[');
    for (const int t : TypesInTreeOrder(sweep)) {
        const ServiceType& type = sweep.types[size_t(t)];
        out.Item();
        out.Open('{');
        out.BytesMember("type", type.name);
        out.Key("browse");
        out.String(BrowseState(type));
        out.Key("instances");
        out.Open('[');
        for (const int i : InstancesInTreeOrder(type)) {
            out.Item();
            InstanceObject(out, type.instances[size_t(i)], nullptr);
        }
        out.Close(']');
        out.Close('}');
    }
    out.Close(']');
    return Finished(out, sweep);
}

namespace {

// Where each service of a sweep stands in its tree: the type's place, then the instance's.
std::vector<std::vector<std::pair<int, int>>> TreePlaces(const SweepRecord& sweep) {
    std::vector<std::vector<std::pair<int, int>>> places(sweep.types.size());
    const std::vector<int> types = TypesInTreeOrder(sweep);
    for (size_t rank = 0; rank < types.size(); ++rank) {
        const ServiceType& type = sweep.types[size_t(types[rank])];
        auto& place = places[size_t(types[rank])];
        place.resize(type.instances.size());
        const std::vector<int> instances = InstancesInTreeOrder(type);
        for (size_t i = 0; i < instances.size(); ++i)
            place[size_t(instances[i])] = {int(rank), int(i)};
    }
    return places;
}

const char* const kDetailNames[] = {"host", "port", "txt", "addresses"};

}  // namespace

QByteArray ChangesToJson(const SweepRecord& before, const SweepRecord& after) {
    const SweepComparer comparer(before);
    SweepChanges changes = comparer.Compare(after);
    const auto beforePlaces = TreePlaces(before);
    const auto afterPlaces = TreePlaces(after);
    const auto place = [&](const ServiceChange& c) {
        const auto& places = c.change == Change::Gone ? beforePlaces : afterPlaces;
        return places[size_t(c.type)][size_t(c.instance)];
    };
    std::stable_sort(changes.services.begin(), changes.services.end(),
                     [&](const ServiceChange& a, const ServiceChange& b) {
                         return std::pair(int(a.change), place(a)) <
                                std::pair(int(b.change), place(b));
                     });

    JsonOut out;
    out.Open('{');
    Header(out, after);
    out.Key("since");
    out.text += "{\"started\": ";
    out.Time(before.started);
    out.text += ", \"done\": ";
    out.Bool(before.done.has_value());
    if (before.done) {
        out.text += ", \"finished\": ";
        out.Time(*before.done);
    }
    out.text += '}';
    for (const auto& [kind, key] : {std::pair(Change::New, "new"), std::pair(Change::Gone, "gone"),
                                    std::pair(Change::Changed, "changed")}) {
        out.Key(key);
        out.Open('[');
        for (const ServiceChange& c : changes.services) {
            if (c.change != kind) continue;
            const SweepRecord& sweep = kind == Change::Gone ? before : after;
            const ServiceType& type = sweep.types[size_t(c.type)];
            const Instance& instance = type.instances[size_t(c.instance)];
            out.Item();
            if (kind != Change::Changed) {
                InstanceObject(out, instance, &type.name);
                continue;
            }
            const auto then = comparer.Find(c.key);
            out.Open('{');
            out.BytesMember("type", type.name);
            out.BytesMember("name", instance.name);
            out.Key("interface");
            Interface(out, instance.interfaceIndex, instance.interfaceName);
            out.Key("changes");
            const bool changed[] = {c.details.host, c.details.port, c.details.txt,
                                    c.details.addresses};
            std::vector<const char*> names;
            for (size_t i = 0; i < std::size(changed); ++i)
                if (changed[i]) names.push_back(kDetailNames[i]);
            Inline(out, names, [&out](const char* name) { out.String(name); });
            out.Key("before");
            InstanceObject(out, before.types[size_t(then->first)].instances[size_t(then->second)],
                           nullptr);
            out.Key("after");
            InstanceObject(out, instance, nullptr);
            out.Close('}');
        }
        out.Close(']');
    }
    return Finished(out, after);
}

// ---- reading -------------------------------------------------------------------------------

namespace {

// Deeper than any saved sweep goes (an instance's second answer's TXT entry in hex is 9 deep).
constexpr int kMaxDepth = 16;
// Qt's parser keeps 16 bytes for every value besides the text: far more values than a saved
// sweep of this size has would cost far more memory than the file.
constexpr qsizetype kMaxValues = 2 * 1024 * 1024;

// Before Qt's parser sees the text: how deep it nests and how many values it holds, counted in
// one pass that reads nothing twice. Qt's parser itself allows 1024 levels, as many values as
// memory holds, and takes the last of two equal keys.
QString ShapeProblem(QByteArrayView json) {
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
                ++values;
                break;
            case '[':
            case '{':
                if (++depth > kMaxDepth)
                    return QStringLiteral("nested deeper than a saved sweep is (%1 levels)")
                        .arg(kMaxDepth);
                ++values;
                break;
            case ']':
            case '}':
                --depth;
                break;
            case ',':
                ++values;
                break;
            default:
                break;
        }
        if (values > kMaxValues)
            return QStringLiteral("more than %1 values, far more than a saved sweep of its size")
                .arg(kMaxValues);
    }
    return {};
}

// A text from the file as a message shows it: written as JSON writes it, so that it stays on one
// line, and cut short.
QString Quoted(const QString& text) {
    constexpr qsizetype kShown = 40;
    JsonOut out;
    out.String(text.left(kShown));
    if (text.size() > kShown) out.text.insert(out.text.size() - 1, "...");
    return QString::fromUtf8(out.text);
}

// Turns a parsed document into a record, checking every member; the first problem found is the
// message, with where it is ("types[2].instances[0].port: ...").
class Reader {
public:
    QString error;

    bool Sweep(const QJsonObject& top, SweepRecord& sweep) {
        const QString where;
        if (!top.contains(u"version"_s))
            return Fail(where, QStringLiteral("no \"version\": not a saved sweep"));
        qint64 version = 0;
        if (!Integer(top.value(u"version"_s), u"version"_s, 0, INT32_MAX, version)) return false;
        if (version != kSweepJsonVersion)
            return Fail(where, QStringLiteral("version %1; this program reads version %2")
                                   .arg(version)
                                   .arg(kSweepJsonVersion));
        if (!Members(top, where,
                     {"version", "service", "started", "done", "startFailed", "types", "alerts"},
                     {"finished"}))
            return false;
        std::string service;
        if (!Bytes(top.value(u"service"_s), u"service"_s, service)) return false;
        sweep.service = service;
        if (!Time(top.value(u"started"_s), u"started"_s, sweep.started)) return false;
        bool done = false;
        if (!Bool(top.value(u"done"_s), u"done"_s, done)) return false;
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
    bool Fail(const QString& where, const QString& what) {
        error = where.isEmpty() ? what : where + QStringLiteral(": ") + what;
        return false;
    }

    // Every required member is there, and nothing else but the optional ones.
    bool Members(const QJsonObject& object, const QString& where,
                 std::initializer_list<const char*> required,
                 std::initializer_list<const char*> optional = {}) {
        for (const char* key : required)
            if (!object.contains(QLatin1StringView(key)))
                return Fail(where, QStringLiteral("no \"%1\"").arg(QLatin1StringView(key)));
        for (auto it = object.begin(); it != object.end(); ++it) {
            const auto known = [&it](const char* key) {
                return it.key() == QLatin1StringView(key);
            };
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
        const double number = value.toDouble();
        if (!value.isDouble() || std::floor(number) != number || number < double(low) ||
            number > double(high))
            return Fail(where,
                        QStringLiteral("not a whole number from %1 to %2").arg(low).arg(high));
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
        if (value.isObject()) {
            const QJsonObject object = value.toObject();
            const QString at = where + QStringLiteral(".hex");
            if (!Members(object, where, {"hex"})) return false;
            const QJsonValue hex = object.value(u"hex"_s);
            if (!hex.isString()) return Fail(at, QStringLiteral("not a string"));
            const QString digits = hex.toString();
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
        out = text.toStdString();
        return true;
    }

    bool Time(const QJsonValue& value, const QString& where, QDateTime& out) {
        if (value.isNull()) {
            out = {};
            return true;
        }
        QString text;
        if (!Text(value, where, text)) return false;
        out = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!out.isValid())
            return Fail(where, Quoted(text) + QStringLiteral(" is not a date and time"));
        out = out.toUTC();
        return true;
    }

    template <size_t N>
    bool State(const QJsonValue& value, const QString& where, const char* const (&names)[N],
               int& out) {
        const QString text = value.toString();
        for (size_t i = 0; i < N; ++i) {
            if (value.isString() && text == QLatin1StringView(names[i])) {
                out = int(i);
                return true;
            }
        }
        QStringList known;
        for (const char* name : names) known << QLatin1StringView(name);
        return Fail(where, QStringLiteral("not one of ") + known.join(QStringLiteral(", ")));
    }

    bool InterfaceOf(const QJsonValue& value, const QString& where, uint32_t& index,
                     std::optional<std::string>& name) {
        QJsonObject object;
        if (!Object(value, where, object) || !Members(object, where, {"index", "name"}))
            return false;
        qint64 number = 0;
        if (!Integer(object.value(u"index"_s), where + QStringLiteral(".index"), 0, UINT32_MAX,
                     number))
            return false;
        index = uint32_t(number);
        const QJsonValue text = object.value(u"name"_s);
        if (text.isNull()) {
            name.reset();
            return true;
        }
        return Bytes(text, where + QStringLiteral(".name"), name.emplace());
    }

    bool Answer(const QJsonObject& object, const QString& where, Resolved& answer) {
        const auto at = [&where](const char* key) { return where + u'.' + QLatin1StringView(key); };
        qint64 port = 0;
        int lookup = 0;
        if (!Bytes(object.value(u"host"_s), at("host"), answer.host) ||
            !Integer(object.value(u"port"_s), at("port"), 0, UINT16_MAX, port) ||
            !State(object.value(u"lookup"_s), at("lookup"), kLookupStates, lookup))
            return false;
        answer.port = uint16_t(port);
        answer.lookup = LookupState(lookup);
        return List(object.value(u"txt"_s), at("txt"),
                    [&](const QJsonValue& v, const QString& entry) {
                        return Bytes(v, entry, answer.txt.emplace_back());
                    }) &&
               List(object.value(u"addresses"_s), at("addresses"),
                    [&](const QJsonValue& v, const QString& item) {
                        Ipv4Address& address = answer.addresses.emplace_back();
                        // Only the form the writer writes: four decimal parts, no leading zeros.
                        const QString text = v.toString();
                        if (v.isString() && text.size() < INET_ADDRSTRLEN &&
                            inet_pton(AF_INET, text.toLatin1().constData(), address.data()) == 1 &&
                            text == QLatin1StringView(Dotted(address)))
                            return true;
                        return Fail(item, QStringLiteral("not an IPv4 address"));
                    });
    }

    bool InstanceOf(const QJsonValue& value, const QString& where, Instance& instance) {
        QJsonObject object;
        if (!Object(value, where, object)) return false;
        const bool answered = object.contains(u"host"_s);
        std::initializer_list<const char*> required = {"name", "interface", "replyType", "domain",
                                                       "resolve"};
        std::initializer_list<const char*> withAnswer = {
            "name", "interface", "replyType", "domain", "resolve",
            "host", "port",      "txt",       "lookup", "addresses"};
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
            !State(object.value(u"resolve"_s), at("resolve"), kResolveStates, resolve))
            return false;
        instance.resolve = ResolveState(resolve);
        if (!answered) return true;

        Resolved& first = instance.resolved.emplace_back();
        if (!Answer(object, where, first)) return false;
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
            !Members(object, where, {"type", "browse", "instances"}) ||
            !Bytes(object.value(u"type"_s), where + QStringLiteral(".type"), type.name) ||
            !State(object.value(u"browse"_s), where + QStringLiteral(".browse"), kBrowseStates,
                   browse))
            return false;
        type.browseEnded = browse == 1;
        type.browseFailed = browse == 2;
        return List(object.value(u"instances"_s), where + QStringLiteral(".instances"),
                    [&](const QJsonValue& v, const QString& at) {
                        return InstanceOf(v, at, type.instances.emplace_back());
                    });
    }
};

}  // namespace

SweepReading SweepFromJson(QByteArrayView json) {
    if (json.size() > kMaxSweepJsonBytes)
        return {std::nullopt, QStringLiteral("%1 bytes, more than a saved sweep may have (%2)")
                                  .arg(json.size())
                                  .arg(kMaxSweepJsonBytes)};
    if (QString problem = ShapeProblem(json); !problem.isEmpty())
        return {std::nullopt, QStringLiteral("not a saved sweep: ") + problem};
    QJsonParseError parseError{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), json.size()), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("not JSON: ") + parseError.errorString() +
                                  QStringLiteral(" at byte ") + QString::number(parseError.offset)};
    if (!document.isObject())
        return {std::nullopt, QStringLiteral("not a saved sweep: a list, not an object")};
    SweepReading reading;
    Reader reader;
    SweepRecord sweep;
    if (reader.Sweep(document.object(), sweep)) {
        reading.sweep = std::move(sweep);
    } else {
        reading.error = reader.error;
    }
    return reading;
}

SweepReading LoadSweep(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {std::nullopt, file.errorString()};
    // A pipe or device has no size: what is read is capped instead.
    if (file.size() > kMaxSweepJsonBytes)
        return {std::nullopt, QStringLiteral("%1 bytes, more than a saved sweep may have (%2)")
                                  .arg(file.size())
                                  .arg(kMaxSweepJsonBytes)};
    const QByteArray bytes = file.read(kMaxSweepJsonBytes + 1);
    if (file.error() != QFileDevice::NoError) return {std::nullopt, file.errorString()};
    if (bytes.size() > kMaxSweepJsonBytes)
        return {
            std::nullopt,
            QStringLiteral("more than a saved sweep may have (%1 bytes)").arg(kMaxSweepJsonBytes)};
    return SweepFromJson(bytes);
}

std::optional<QString> SaveWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

}  // namespace discovery
