// SPDX-License-Identifier: MIT
// Writing a sweep, or what changed since one, as JSON.
#include "discovery/SweepJson.h"

#include <arpa/inet.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "discovery/OutputFile.h"
#include "discovery/SweepComparison.h"

namespace discovery {

namespace {

// ---- writing -------------------------------------------------------------------------------

// JSON text built by hand, so that keys keep the order a reader expects and small objects
// stay on one line.
class JsonOut {
public:
    QByteArray text;

    // A string of UTF-8 bytes. Control characters, DEL and the C1 controls are escaped, so
    // that no byte from the network reaches a terminal that shows the output as a control;
    // so is U+FEFF, which Qt's parser drops from the start of a string written as it is.
    void String(std::string_view utf8) {
        text += '"';
        // Works byte by byte: bytes of a multi-byte character pass through unchanged except in the
        // two sequences tested below, so valid UTF-8 in stays valid UTF-8 out.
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
            } else if (utf8.substr(i, 3) == "\xEF\xBB\xBF") {
                // EF BB BF is U+FEFF in UTF-8; skipping two here and the loop's own increment
                // consume all three bytes.
                text += "\\ufeff";
                i += 2;
            } else {
                text += char(c);
            }
        }
        text += '"';
    }
    void String(const QString& value) {
        // Converted to UTF-8 first, so that QString text goes through the same escaping as bytes
        // from the network.
        const QByteArray utf8 = value.toUtf8();
        String(std::string_view(utf8.constData(), size_t(utf8.size())));
    }
    void String(const char* ascii) { String(std::string_view(ascii)); }

    // Bytes as sent: a string when they are UTF-8, else {"hex": "..."}.
    void Bytes(std::string_view bytes) {
        // Bytes that are not valid UTF-8 cannot be a JSON string, so they become hex, two digits
        // per byte; the reader's Bytes turns either form back into the bytes.
        if (IsUtf8(bytes)) return String(bytes);
        text += "{\"hex\": \"";
        text += QByteArray(bytes.data(), qsizetype(bytes.size())).toHex();
        text += "\"}";
    }
    void Number(qint64 value) { text += QByteArray::number(value); }
    void Bool(bool value) { text += value ? "true" : "false"; }
    void Time(const QDateTime& time) {
        // An invalid time is written as null, which the reader's Time turns back into an invalid
        // QDateTime; a valid one is converted to UTC with milliseconds.
        if (time.isValid()) {
            String(time.toUTC().toString(Qt::ISODateWithMs));
        } else {
            text += "null";
        }
    }

    // Members of an object one per line at `depth` levels of two spaces; Key() starts one.
    void Open(char bracket) {
        // Each open container pushes a flag saying it has no member yet, and the size of that
        // stack is the indent depth.
        text += bracket;
        m_first.push_back(true);
    }
    void Close(char bracket) {
        // An empty container closes on the same line, as {} or []. Otherwise the bracket goes on
        // its own line, one level less indented than its members, because the flag is popped
        // before NewLine.
        const bool empty = m_first.back();
        m_first.pop_back();
        if (!empty) NewLine();
        text += bracket;
    }
    void Key(const char* key) {
        // Key and Item both go through Next, so the comma and line break come before a member and
        // never after the last one.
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
    // One flag per open container, innermost last, true until its first member is written; Close,
    // Next and NewLine all need at least one container open.
    std::vector<bool> m_first;

    void Next() {
        if (!m_first.back()) text += ',';
        m_first.back() = false;
        NewLine();
    }
    void NewLine() {
        text += '\n';
        // Two spaces per open container: inside the top object and the types array, a type object
        // starts at four spaces.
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
    // Writes straight into text without touching the flag stack, so it serves only as a value
    // after Key or inside another one-line object, never as an Item.
    out.text += '[';
    bool first = true;
    for (const auto& item : list) {
        if (!first) out.text += ", ";
        first = false;
        write(item);
    }
    out.text += ']';
}

const char* BrowseState(const ServiceType& type) {
    // A failure wins over an end, so a type with both flags set is written as failed; the reader
    // sets at most one of the two flags.
    return type.browseFailed  ? kBrowseStateNames[2]
           : type.browseEnded ? kBrowseStateNames[1]
                              : kBrowseStateNames[0];
}

void Interface(JsonOut& out, uint32_t index, const std::optional<std::string>& name) {
    // Always on one line, whatever the depth. A missing name is written as null, which the
    // reader's InterfaceOf turns back into an empty optional.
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

// Host, port, TXT entries and addresses of one answer, as members of the object open in `out`.
void AnswerMembers(JsonOut& out, const Resolved& answer) {
    // Has no Open or Close of its own, because the caller owns the object; so the same members
    // serve the first answer flattened into the instance and each entry of moreAnswers.
    out.BytesMember("host", answer.host);
    out.Key("port");
    out.Number(answer.port);
    out.Key("txt");
    Inline(out, answer.txt, [&out](const std::string& entry) { out.Bytes(entry); });
    out.Key("addresses");
    // AddressesInTreeOrder yields indices into answer.addresses, and the addresses are written in
    // that order.
    Inline(out, AddressesInTreeOrder(answer), [&out, &answer](int a) {
        const IpAddress& address = answer.addresses[size_t(a)];
        // An address with no scope is a plain string; the reader accepts the object form only in
        // files of version 2 or later.
        if (!address.scope) return out.String(AddressText(address));
        // A scoped address, and the interface that scope is, as an instance's interface is.
        IpAddress bare = address;
        // The scope is cleared so that AddressText gives the bare address, while the zone goes in
        // its own member, which the reader requires to be nonzero.
        bare.scope = 0;
        out.text += "{\"address\": ";
        out.String(AddressText(bare));
        out.text += ", \"zone\": ";
        Interface(out, address.scope, address.scopeName);
        out.text += '}';
    });
}

void InstanceObject(JsonOut& out, const Instance& instance, const std::string* typeName) {
    out.Open('{');
    // Lists that mix types, as in ChangesToJson, pass the type's name; within a type's own list
    // the pointer is null and the member is left out.
    if (typeName) {
        out.BytesMember("type", *typeName);
    }
    out.BytesMember("name", instance.name);
    out.Key("interface");
    Interface(out, instance.interfaceIndex, instance.interfaceName);
    if (!instance.resolved.empty()) {
        // The first answer is flattened into the instance's object, and the reader takes the
        // presence of "host" as the sign that there is one.
        const Resolved& first = instance.resolved.front();
        AnswerMembers(out, first);
        // answerInterface appears only when the first answer came on another interface than the
        // instance; otherwise the reader copies the instance's interface into the first answer.
        if (first.interfaceIndex != instance.interfaceIndex ||
            first.interfaceName != instance.interfaceName) {
            out.Key("answerInterface");
            Interface(out, first.interfaceIndex, first.interfaceName);
        }
        out.Key("lookup");
        out.String(kLookupStateNames[int(first.lookup)]);
    }
    // Each further answer always carries its own interface, since it has no shared one to fall
    // back on.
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
            out.String(kLookupStateNames[int(answer.lookup)]);
            out.Close('}');
        }
        out.Close(']');
    }
    out.BytesMember("replyType", instance.type);
    out.BytesMember("domain", instance.domain);
    out.Key("resolve");
    out.String(kResolveStateNames[int(instance.resolve)]);
    out.Close('}');
}

void FamilyList(JsonOut& out, const Families& families) {
    // Gathered first so that Inline can place the separators; ipv4 always comes before ipv6.
    std::vector<const char*> names;
    for (const Family family : {Family::IPv4, Family::IPv6})
        if (families.Has(family)) names.push_back(kFamilyNames[int(family)]);
    Inline(out, names, [&out](const char* name) { out.String(name); });
}

void Header(JsonOut& out, const SweepRecord& sweep) {
    // Members shared by a sweep and a comparison, written into an object the caller has already
    // opened. "finished" appears exactly when "done" is true, which the reader checks.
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
    out.Key("families");
    FamilyList(out, sweep.families);
}

// The alerts, last, and the end of the document.
QByteArray Finished(JsonOut& out, const SweepRecord& sweep) {
    // Alerts go last, and this call closes both their list and the outermost object, so it must be
    // the final use of out.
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
    // Top-level members follow Header's order, then types, then alerts; every type is written, but
    // not its gone instances.
    out.Open('{');
    Header(out, sweep);
    out.Key("types");
    out.Open('[');
    for (const int t : TypesInTreeOrder(sweep)) {
        const ServiceType& type = sweep.types[size_t(t)];
        out.Item();
        out.Open('{');
        out.BytesMember("type", type.name);
        // Written only when true, because the reader refuses an explicit false.
        if (type.asked) {
            out.Key("asked");
            out.Bool(true);
        }
        out.Key("browse");
        out.String(BrowseState(type));
        out.Key("instances");
        out.Open('[');
        for (const int i : InstancesInTreeOrder(type)) {
            // A service that went while watched is no longer on the network.
            if (type.instances[size_t(i)].Gone()) continue;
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
    // Indexed like sweep.types and each type's instances, so a change's own indices find its place
    // directly. For example, if TypesInTreeOrder gives {2, 0}, places[2] holds pairs of rank 0 and
    // places[0] pairs of rank 1.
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
    // Holds `before` and finds each changed service's earlier record by key, so it must live until
    // Find is called in the loop below.
    const SweepComparer comparer(before);
    SweepChanges changes = comparer.Compare(after);
    const auto beforePlaces = TreePlaces(before);
    const auto afterPlaces = TreePlaces(after);
    const auto place = [&](const ServiceChange& c) {
        // A gone service's indices point into `before` and every other kind's into `after`, so
        // each place comes from the matching tree.
        const auto& places = c.change == Change::Gone ? beforePlaces : afterPlaces;
        return places[size_t(c.type)][size_t(c.instance)];
    };
    // Sorts by kind, then type rank, then instance rank. A stable sort keeps the comparer's order
    // for equal keys; for example, a new service at (1, 0) comes before a new one at (1, 2).
    std::stable_sort(changes.services.begin(), changes.services.end(),
                     [&](const ServiceChange& a, const ServiceChange& b) {
                         return std::pair(int(a.change), place(a)) <
                                std::pair(int(b.change), place(b));
                     });

    JsonOut out;
    out.Open('{');
    Header(out, after);
    out.Key("since");
    // "since" describes `before` on one line, written by hand rather than through Open and Key.
    out.text += "{\"started\": ";
    out.Time(before.started);
    out.text += ", \"done\": ";
    out.Bool(before.done.has_value());
    if (before.done) {
        out.text += ", \"finished\": ";
        out.Time(*before.done);
    }
    out.text += ", \"families\": ";
    FamilyList(out, before.families);
    out.text += '}';
    // Each kind gets its own list, present even when empty. Every pass scans all the changes and
    // keeps those of its kind, so each list stays in the sorted tree order.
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
            // New and gone services are written as whole instances carrying their type's name,
            // since these lists mix types.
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
            // In the same order as kDetailNames, so index i names the i-th flag; for example, a
            // change to port and txt gives ["port", "txt"].
            const bool changed[] = {c.details.host, c.details.port, c.details.txt,
                                    c.details.addresses};
            std::vector<const char*> names;
            for (size_t i = 0; i < std::size(changed); ++i)
                if (changed[i]) names.push_back(kDetailNames[i]);
            Inline(out, names, [&out](const char* name) { out.String(name); });
            out.Key("before");
            // The earlier record is taken from `before`, at the indices the comparer found for the
            // service's key.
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

std::optional<QString> SaveWhole(const QString& path, const QByteArray& bytes) {
    // An empty path would be standard output.
    if (path.isEmpty()) return QStringLiteral("No file name specified");
    OutputFile file(path);
    // Opening comes first, and any reason it gives is returned with nothing written; with
    // NeedReader, a FIFO that has no reader fails here.
    if (auto reason = file.Open(OutputFile::Fifo::NeedReader)) return reason;
    // Write's result is passed on unchanged: nothing on success, or else the reason it gave.
    return file.Write(bytes);
}

}  // namespace discovery
