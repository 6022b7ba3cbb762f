// SPDX-License-Identifier: MIT
// A sweep written as JSON and read back: nothing the network sent may be lost or changed, every
// byte of a name or TXT entry survives, and a file that is not a saved sweep is refused with a
// message that names what is wrong, however hostile it is.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "discovery/SweepJson.h"

using namespace Qt::StringLiterals;
using discovery::Instance;
using discovery::LookupState;
using discovery::Resolved;
using discovery::ResolveState;
using discovery::ServiceType;
using discovery::SweepRecord;

namespace {

// Builds one resolve answer on interface 2, named veth-c. Callers that need an answer on another
// interface overwrite interfaceIndex or interfaceName afterwards, as Everything does for Web's
// second answer and for Ghost and Moved.
Resolved Answer(std::string host, uint16_t port, std::vector<std::string> txt,
                std::vector<discovery::IpAddress> addresses, LookupState lookup) {
    return {.host = std::move(host),
            .port = port,
            .interfaceIndex = 2,
            .interfaceName = "veth-c",
            .txt = std::move(txt),
            .lookup = lookup,
            .addresses = std::move(addresses)};
}

// Builds an instance whose own type field is always "_http._tcp." in "local." on interface 2,
// whatever ServiceType it is pushed into. So "nas" under _ssh._tcp still carries an http reply
// type. Resolve defaults to Ended.
Instance Service(std::string name, std::vector<Resolved> answers,
                 ResolveState resolve = ResolveState::Ended) {
    return {.name = std::move(name),
            .type = "_http._tcp.",
            .domain = "local.",
            .interfaceIndex = 2,
            .interfaceName = "veth-c",
            .resolve = resolve,
            .resolved = std::move(answers)};
}

// The format keeps milliseconds, so the .125 and .500 in the tests survive the round trip and show
// up in "finished" as written.
QDateTime At(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// Everything a record can hold, in an order of arrival the tree does not keep: every state of
// browse, resolve and lookup, an instance answered twice (the second answer on another
// interface), an answer on an interface the instance did not name, an interface the OS does not
// know, bytes that are not UTF-8 in every kind of name, zero bytes and an empty TXT entry, and
// alerts.
SweepRecord Everything() {
    // The service name, start and finish times are set so that "done" and "finished" are written.
    // The failed-start case below clears all of them but the start time.
    SweepRecord sweep;
    sweep.service = "avahi-daemon";
    sweep.started = At("2025-03-01T10:00:00.125Z");
    sweep.done = At("2025-03-01T10:00:01.500Z");
    // browseEnded marks a type whose browse finished. _ipp sets browseFailed instead, and _odd
    // sets neither, so all three browse states are written.
    ServiceType ssh{.name = "_ssh._tcp", .browseEnded = true};
    ssh.instances.push_back(
        Service("nas", {Answer("nas.local.", 22, {}, {{169, 254, 1, 2}}, LookupState::Ended)}));
    ServiceType http{.name = "_http._tcp", .browseEnded = true};
    http.instances.push_back(
        Service("Web", {Answer("web.local.", 80, {"path=/", std::string("a\0b", 3), "", "\xff\xfe"},
                               {{10, 0, 0, 2}, {10, 0, 0, 1}, {10, 0, 0, 2}}, LookupState::Open),
                        Answer("web2.local.", 8080, {"x=1"}, {}, LookupState::Failed)}));
    // The second answer moves to interface 3, with a name whose last byte is not UTF-8. The
    // scripts test finds it under moreAnswers as a hex object.
    http.instances.back().resolved[1].interfaceIndex = 3;
    http.instances.back().resolved[1].interfaceName = "wlan\xff";
    // Open resolve with no answers: the unresolved instance, which must be written without host,
    // port, txt, addresses or lookup keys.
    http.instances.push_back(Service("Caf\xc3\xa9", {}, ResolveState::Open));
    // Ghost sits on interface 9 with no name on the instance or its answer. It is written with an
    // interface name of null rather than an empty string.
    Instance ghost =
        Service("Ghost", {Answer("ghost.local.", 1, {"k"}, {}, LookupState::NotOpened)});
    ghost.interfaceIndex = 9;
    ghost.interfaceName.reset();
    ghost.resolved[0].interfaceIndex = 9;
    ghost.resolved[0].interfaceName.reset();
    http.instances.push_back(ghost);
    // Only the index changes to 4. The name stays veth-c from Answer, so the answer differs from
    // the instance's interface 2 in its index alone.
    Instance moved = Service("Moved", {Answer("moved.local.", 81, {}, {}, LookupState::Ended)});
    moved.resolved[0].interfaceIndex = 4;
    http.instances.push_back(moved);
    http.instances.push_back(Service("Broken", {}, ResolveState::Failed));
    // The instance name, reply type, domain and host each hold bytes that are not UTF-8, so each
    // of them must go through the hex form.
    Instance odd = Service(
        "b\xff"
        "ad",
        {Answer("h\xc3\x28st.local.", 82, {}, {}, LookupState::Ended)});
    odd.type = "_http._tcp\xfe.";
    odd.domain = "loc\x80l.";
    http.instances.push_back(odd);
    // The types are listed out of the tree's order on purpose. The scripts test expects _http,
    // _ipp, the hex-named one, then _ssh.
    sweep.types = {
        ssh, http, {.name = "_ipp._tcp", .browseFailed = true}, {.name = "_odd\xff._tcp"}};
    sweep.alerts = {u"Error trying to browse service type: _ipp._tcp"_s, u"???"_s, u"Käse ☃"_s};
    return sweep;
}

// A failed read does not stop the test. It prints the reader's error and the JSON, then returns an
// empty record, so the comparison that follows still runs and shows what differed.
SweepRecord ReadBack(const QByteArray& json) {
    discovery::SweepReading reading = discovery::SweepFromJson(json);
    EXPECT_TRUE(reading.sweep) << reading.error.toStdString() << "\n" << json.toStdString();
    return reading.sweep.value_or(SweepRecord{});
}

// The read-back record is compared with InTreeOrder of the original, not with the original itself,
// because the order of arrival is not written.
TEST(SweepJson, EverythingARecordHoldsIsReadBackExactly) {
    const SweepRecord sweep = Everything();
    const QByteArray json = discovery::SweepToJson(sweep);
    const SweepRecord back = ReadBack(json);
    EXPECT_EQ(back, discovery::InTreeOrder(sweep));
    // Writing the read-back record again must give the same bytes. So the writer's output depends
    // only on the tree order and the values, not on how the record was built.
    EXPECT_EQ(discovery::SweepToJson(back), json);

    // A sweep that is not done, or that could not start, says so.
    for (auto change : {+[](SweepRecord& s) { s.done.reset(); },
                        +[](SweepRecord& s) {
                            const QDateTime started = s.started;
                            // The whole record is reset, so a sweep that could not start carries
                            // only its start time, the flag and the alert, with no types or
                            // finish.
                            s = SweepRecord{};
                            s.started = started;
                            s.startFailed = true;
                            s.alerts = {u"Error starting discovery: -65563"_s};
                        }}) {
        SweepRecord other = sweep;
        change(other);
        EXPECT_EQ(ReadBack(discovery::SweepToJson(other)), discovery::InTreeOrder(other));
    }
}

// inet_pton returns 1 on success. A bad literal is reported, and it leaves all 16 bytes zero
// rather than stopping the test. A scope of 0 writes a plain string, while a nonzero scope writes
// a zone object whose name is null when scopeName is empty.
discovery::IpAddress V6(const char* text, uint32_t scope = 0,
                        std::optional<std::string> scopeName = {}) {
    std::array<uint8_t, 16> bytes{};
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    return discovery::IpAddress::V6(bytes, scope, std::move(scopeName));
}

// A sweep that asked for IPv6 addresses and for a type by name: both families in the order they
// came, a link-local address with its interface (or its index where the OS named none), and the
// type asked for, all read back as they were; the IPv4 addresses are written first.
TEST(SweepJson, IPv6AddressesAndTypesAskedForAreReadBackExactly) {
    // Turning on IPv6 writes families as ["ipv4", "ipv6"], and it lets V6 addresses and zones be
    // read back at all. The IPv4-only cases in the refusal test depend on this.
    SweepRecord sweep = Everything();
    sweep.families.ipv6 = true;
    sweep.types[0].instances[0].resolved[0].addresses = {
        V6("fe80::1", 2, "veth-c"), {169, 254, 1, 2}, V6("2001:db8::5"), V6("fe80::2", 7)};
    // A type asked for by name has no instances. It is written with "asked": true straight after
    // its type key, in the writer's exact indentation.
    sweep.types.push_back({.name = "_printer._sub._http._tcp", .asked = true});
    const QByteArray json = discovery::SweepToJson(sweep);
    EXPECT_TRUE(json.contains(R"("families": ["ipv4", "ipv6"])")) << json.toStdString();
    EXPECT_TRUE(json.contains(R"("addresses": ["169.254.1.2", {"address": "fe80::1", "zone": )"
                              R"({"index": 2, "name": "veth-c"}}, "2001:db8::5", )"
                              R"({"address": "fe80::2", "zone": {"index": 7, "name": null}}])"))
        << json.toStdString();
    EXPECT_TRUE(json.contains(R"("type": "_printer._sub._http._tcp",
      "asked": true,)"))
        << json.toStdString();
    const SweepRecord back = ReadBack(json);
    EXPECT_EQ(back, discovery::InTreeOrder(sweep));
    EXPECT_EQ(discovery::SweepToJson(back), json);

    // Only the form the writer writes: RFC 5952's, and a zone that names an interface.
    const struct {
        const char* from;
        const char* to;
        QString error;
    } refused[] = {
        {"\"2001:db8::5\"", "\"2001:DB8::5\"", u"not an IP address as written"_s},
        {"\"2001:db8::5\"", "\"2001:db8:0:0:0:0:0:5\"", u"not an IP address as written"_s},
        {"\"2001:db8::5\"", "\"2001:db8::5%2\"", u"not an IP address as written"_s},
        {"\"index\": 7", "\"index\": 0", u".zone.index: 0 is no zone"_s},
        {"{\"address\": \"fe80::2\", \"zone\"", "{\"address\": \"fe80::2\", \"zones\"",
         u": no \"zone\""_s},
    };
    // ASSERT_GE returns from the whole test body, so a from that is not found ends every remaining
    // case, not just this one.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.to);
        QByteArray bad = json;
        ASSERT_GE(bad.indexOf(c.from), 0);
        bad.replace(bad.indexOf(c.from), qsizetype(strlen(c.from)), c.to);
        const discovery::SweepReading reading = discovery::SweepFromJson(bad);
        EXPECT_FALSE(reading.sweep);
        EXPECT_TRUE(reading.error.contains(c.error)) << reading.error.toStdString();
    }
}

// A file written before sweeps could ask for IPv6 addresses: it asked for IPv4 ones only.
TEST(SweepJson, AVersion1FileIsReadAsAnIpv4Sweep) {
    QByteArray json = discovery::SweepToJson(Everything());
    json.replace("\"version\": 2", "\"version\": 1");
    json.replace("\n  \"families\": [\"ipv4\"],", "");
    const discovery::SweepReading reading = discovery::SweepFromJson(json);
    ASSERT_TRUE(reading.sweep) << reading.error.toStdString() << json.toStdString();
    // Families is compared as a pair. A version 1 file reads as the first flag set and the second
    // clear, which the comment above calls IPv4 only.
    EXPECT_EQ(reading.sweep->families, (discovery::Families{true, false}));
    EXPECT_EQ(*reading.sweep, discovery::InTreeOrder(Everything()));
    // Written again it is a file of today's version.
    EXPECT_EQ(discovery::SweepToJson(*reading.sweep), discovery::SweepToJson(Everything()));
}

// What scripts rely on, read by a JSON parser that knows nothing of the record.
TEST(SweepJson, ScriptsFindTheKeysTheyRelyOn) {
    // Qt's JSON parser reads the output knowing nothing of SweepRecord. This is the same view a
    // script outside the program has.
    const QJsonObject top = QJsonDocument::fromJson(discovery::SweepToJson(Everything())).object();
    EXPECT_EQ(top[u"version"_s].toInt(), 2);
    EXPECT_EQ(top[u"families"_s].toArray(), (QJsonArray{u"ipv4"_s}));
    EXPECT_EQ(top[u"done"_s].toBool(), true);
    EXPECT_EQ(top[u"finished"_s].toString(), u"2025-03-01T10:00:01.500Z"_s);
    QStringList types;
    for (const QJsonValue& type : top[u"types"_s].toArray())
        types << (type[u"type"_s].isString() ? type[u"type"_s].toString() : u"(hex)"_s);
    EXPECT_EQ(types, (QStringList{u"_http._tcp"_s, u"_ipp._tcp"_s, u"(hex)"_s, u"_ssh._tcp"_s}));

    const QJsonArray http = top[u"types"_s][0][u"instances"_s].toArray();
    QStringList names;
    // toString with a default gives "(hex)" for a name written as an object. The bad instance
    // lands at index 1, which puts Café at 2, Ghost at 3 and Web at 5.
    for (const QJsonValue& instance : http) names << instance[u"name"_s].toString(u"(hex)"_s);
    // As the tree sorts them: "b\xffad" shows as "b\ufffdad".
    EXPECT_EQ(names,
              (QStringList{u"Broken"_s, u"(hex)"_s, u"Café"_s, u"Ghost"_s, u"Moved"_s, u"Web"_s}));
    const QJsonObject web = http[5].toObject();
    EXPECT_EQ(web[u"interface"_s].toObject(),
              (QJsonObject{{u"index"_s, 2}, {u"name"_s, u"veth-c"_s}}));
    EXPECT_EQ(web[u"host"_s].toString(), u"web.local."_s);
    EXPECT_EQ(web[u"port"_s].toInt(), 80);
    // The embedded NUL and the empty entry stay JSON strings. Only the entry whose bytes are not
    // UTF-8 becomes a hex object holding exactly those bytes.
    EXPECT_EQ(web[u"txt"_s].toArray(), (QJsonArray{u"path=/"_s, QString(u"a\0b"_s), u""_s,
                                                   QJsonObject{{u"hex"_s, u"fffe"_s}}}));
    EXPECT_EQ(web[u"addresses"_s].toArray(),
              (QJsonArray{u"10.0.0.2"_s, u"10.0.0.1"_s, u"10.0.0.2"_s}));
    // Web's first answer fills the instance's own host, port and txt. Each further answer is an
    // element of moreAnswers with its own interface.
    EXPECT_EQ(web[u"moreAnswers"_s][0][u"interface"_s][u"name"_s][u"hex"_s], u"776c616eff"_s);
    // Unresolved: no host, port, TXT entries or addresses.
    const QJsonObject cafe = http[2].toObject();
    // These keys must be absent, not null or empty, for an instance that has no answer.
    for (const char* key : {"host", "port", "txt", "addresses", "lookup"})
        EXPECT_FALSE(cafe.contains(QLatin1StringView(key))) << key;
    // Index 3 in tree order is Ghost, whose interface has an index but no name.
    EXPECT_TRUE(http[3][u"interface"_s][u"name"_s].isNull()) << "an interface the OS does not know";
}

// Every byte value, alone and among others, in a TXT entry and in each kind of name.
TEST(SweepJson, EveryByteValueSurvivesInNamesAndTxtEntries) {
    // The values are: each byte alone, each byte between "k=" and "v", all 256 bytes in one
    // string, then UTF-8 code points at the edges, each followed by an ANSI colour escape.
    std::vector<std::string> values;
    std::string all;
    for (int b = 0; b < 256; ++b) {
        values.push_back(std::string(1, char(b)));
        values.push_back("k=" + std::string(1, char(b)) + "v");
        all += char(b);
    }
    values.push_back(all);
    // UTF-8 at its edges: NUL, DEL, C1, the last of each length, a noncharacter, a BOM, the
    // line separator, the last code point.
    for (const char* utf8 : {"\xc2\x80", "\xc2\x9f", "\xdf\xbf", "\xe0\xa0\x80", "\xef\xbb\xbf",
                             "\xef\xbf\xbe", "\xef\xbf\xbf", "\xe2\x80\xa8", "\xf0\x90\x80\x80",
                             "\xf4\x8f\xbf\xbf", "\xed\x9f\xbf", "\xee\x80\x80"})
        values.push_back(std::string("n ") + utf8 + " \x1b[31m");

    SweepRecord sweep;
    sweep.started = At("2025-03-01T10:00:00.000Z");
    for (size_t v = 0; v < values.size(); ++v) {
        const std::string& bytes = values[v];
        // Unique names, so the tree's order is the order read back.
        const std::string unique = bytes + "#" + std::to_string(v);
        // The type and instance names use the unique text. The reply type, domain, interface names
        // and both TXT entries use the raw bytes, so duplicates are exercised there.
        ServiceType type{.name = unique};
        type.instances.push_back(
            Service(unique, {Answer(unique, 1, {bytes, bytes}, {}, LookupState::Ended)}));
        type.instances[0].type = bytes;
        type.instances[0].domain = bytes;
        type.instances[0].interfaceName = bytes;
        type.instances[0].resolved[0].interfaceName = bytes;
        sweep.types.push_back(type);
    }
    const QByteArray json = discovery::SweepToJson(sweep);
    EXPECT_EQ(ReadBack(json), discovery::InTreeOrder(sweep));

    // Valid UTF-8 stays readable text; no control character reaches a terminal as one.
    EXPECT_TRUE(json.contains("\"k=~v\"")) << "ASCII as it is";
    EXPECT_TRUE(json.contains("\"k=\\u0000v\""));
    EXPECT_TRUE(json.contains("\"k=\\u007fv\""));
    // U+0080, the first C1 control, is escaped like ESC, even though it is valid UTF-8.
    EXPECT_TRUE(json.contains("\"n \\u0080 \\u001b[31m\""));
    EXPECT_TRUE(json.contains("\"n \xef\xbf\xbf \\u001b[31m\"")) << "a noncharacter is text";
    // A single bad byte sends the whole entry to hex, not just that byte, so "k=" and "v" appear
    // as hex too.
    EXPECT_TRUE(json.contains("{\"hex\": \"6b3dff76\"}")) << "k=\\xffv";
    // A lead byte with no continuation byte after it is not UTF-8, so it is written as hex like
    // any other invalid sequence.
    EXPECT_TRUE(json.contains("{\"hex\": \"6b3dc076\"}")) << "a lead byte alone";
    // Every byte of the output is scanned. No C0 control but newline, and no DEL, may appear. A
    // 0xc2 followed by a byte below 0xa0 would encode U+0080 to U+009F raw.
    for (int i = 0; i < json.size(); ++i) {
        const auto c = static_cast<unsigned char>(json[i]);
        ASSERT_FALSE((c < 0x20 && c != '\n') || c == 0x7f)
            << "control byte " << int(c) << " at " << i;
        ASSERT_FALSE(c == 0xc2 && static_cast<unsigned char>(json[i + 1]) < 0xa0) << "C1 at " << i;
    }
    // The whole document must be valid UTF-8, since every byte that is not UTF-8 went into a hex
    // object.
    EXPECT_TRUE(discovery::IsUtf8(std::string_view(json.constData(), size_t(json.size()))));
}

// Every string a JSON parser finds in a document, hex objects decoded.
void CollectStrings(const QJsonValue& value, std::vector<std::string>& strings) {
    if (value.isString()) {
        strings.push_back(value.toString().toStdString());
    } else if (value.isArray()) {
        for (const QJsonValue& item : value.toArray()) CollectStrings(item, strings);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.size() == 1 && object.contains(u"hex"_s))
            strings.push_back(
                QByteArray::fromHex(object[u"hex"_s].toString().toLatin1()).toStdString());
        for (const QJsonValue& member : object) CollectStrings(member, strings);
    }
}

// A document that fails to parse, or is not an object, gives an empty object and so an empty list.
// A test that expects a value then fails.
std::vector<std::string> StringsIn(const QByteArray& json) {
    std::vector<std::string> strings;
    CollectStrings(QJsonDocument::fromJson(json).object(), strings);
    return strings;
}

// U+FEFF at the start of a string is dropped by Qt's JSON parser when it is written as it is; a
// name that begins with it would come back from Save another name, and show as gone and new.
TEST(SweepJson, AByteOrderMarkSurvivesInEveryString) {
    // These are the UTF-8 bytes of U+FEFF. The setters place them in each string the writer emits,
    // one field at a time.
    const std::string bom = "\xEF\xBB\xBF";
    using Set = void (*)(SweepRecord&, const std::string&);
    const struct Field {
        const char* name;
        Set set;
    } fields[] = {
        {"service", [](SweepRecord& s, const std::string& v) { s.service = v; }},
        // QString::fromUtf8 would drop the mark itself.
        {"alert",
         [](SweepRecord& s, const std::string& v) {
             // ConvertInitialBom keeps a leading mark as a character in the QString. The alert
             // then really starts with U+FEFF.
             s.alerts = {QStringDecoder(
                 QStringDecoder::Utf8,
                 QStringDecoder::Flag::ConvertInitialBom)(QByteArray::fromStdString(v))};
         }},
        {"type", [](SweepRecord& s, const std::string& v) { s.types[0].name = v; }},
        {"instance",
         [](SweepRecord& s, const std::string& v) { s.types[0].instances[0].name = v; }},
        {"replyType",
         [](SweepRecord& s, const std::string& v) { s.types[0].instances[0].type = v; }},
        {"domain",
         [](SweepRecord& s, const std::string& v) { s.types[0].instances[0].domain = v; }},
        {"interface",
         [](SweepRecord& s, const std::string& v) {
             // Both the instance and its first answer get the name, so the name is written once
             // for the instance.
             s.types[0].instances[0].interfaceName = v;
             s.types[0].instances[0].resolved[0].interfaceName = v;
         }},
        {"host", [](SweepRecord& s,
                    const std::string& v) { s.types[0].instances[0].resolved[0].host = v; }},
        {"txt",
         [](SweepRecord& s, const std::string& v) {
             s.types[0].instances[0].resolved[0].txt = {"a=1", v};
         }},
        {"answerInterface",
         [](SweepRecord& s, const std::string& v) {
             // Only the answer's name is set, so it differs from the instance's veth-c and must be
             // written with the answer.
             s.types[0].instances[0].resolved[0].interfaceName = v;
         }},
        {"moreAnswers host",
         [](SweepRecord& s, const std::string& v) {
             // resolved[1] is written under moreAnswers, so these three setters reach strings
             // written in that list.
             s.types[0].instances[0].resolved[1].host = v;
         }},
        {"moreAnswers txt",
         [](SweepRecord& s, const std::string& v) {
             s.types[0].instances[0].resolved[1].txt = {v};
         }},
        {"moreAnswers interface",
         [](SweepRecord& s, const std::string& v) {
             s.types[0].instances[0].resolved[1].interfaceName = v;
         }},
    };
    // The mark appears at the start, alone, twice, at the end after text, and at the start of
    // bytes that are not UTF-8, which takes the hex route.
    const std::string values[] = {bom + "Printer", bom, bom + bom + "x", "Printer " + bom,
                                  bom + "\xff not UTF-8"};
    for (const Field& field : fields) {
        for (const std::string& value : values) {
            SCOPED_TRACE(std::string(field.name) + ": " +
                         QByteArray::fromStdString(value).toHex().toStdString());
            // Alerts are QStrings, which cannot hold bytes that are not UTF-8, so that value is
            // skipped for them.
            if (std::string(field.name) == "alert" && !discovery::IsUtf8(value)) continue;
            SweepRecord sweep;
            sweep.service = "avahi-daemon";
            sweep.started = At("2025-03-01T10:00:00.125Z");
            sweep.done = At("2025-03-01T10:00:01.500Z");
            // The record is rebuilt for each field and value. It has one instance with two
            // answers, the second on interface 3, so resolved[1] exists for the moreAnswers
            // setters.
            ServiceType ipp{.name = "_ipp._tcp", .browseEnded = true};
            ipp.instances.push_back(Service(
                "Printer",
                {Answer("printer.local.", 631, {"rp=lab"}, {{10, 0, 0, 1}}, LookupState::Ended),
                 Answer("printer-2.local.", 632, {"x=1"}, {}, LookupState::Ended)}));
            ipp.instances[0].resolved[1].interfaceIndex = 3;
            ipp.instances[0].resolved[1].interfaceName = "wlan0";
            sweep.types = {ipp};
            field.set(sweep, value);

            // Save, and Compare (in the window or with --compare) reading it back.
            const QByteArray saved = discovery::SweepToJson(sweep);
            // The raw mark bytes must never appear in the output. Each mark must be escaped or go
            // inside a hex object, where Qt's parser cannot drop it.
            EXPECT_FALSE(saved.contains(QByteArray::fromStdString(bom)));
            const std::vector<std::string> strings = StringsIn(saved);
            EXPECT_NE(std::find(strings.begin(), strings.end(), value), strings.end())
                << "a JSON parser reads it as written\n"
                << saved.toStdString();
            const SweepRecord back = ReadBack(saved);
            EXPECT_EQ(back, discovery::InTreeOrder(sweep));
            // Comparing the read-back record with the original must list nothing new, gone or
            // changed. A mark lost on reading would make a name differ.
            const QJsonObject same =
                QJsonDocument::fromJson(discovery::ChangesToJson(back, sweep)).object();
            for (const char* list : {"new", "gone", "changed"})
                EXPECT_TRUE(same[QLatin1StringView(list)].toArray().isEmpty())
                    << list << ": compared with itself, nothing changed";
            // What --compare prints keeps it too.
            const std::vector<std::string> printed = StringsIn(discovery::ChangesToJson({}, sweep));
            EXPECT_NE(std::find(printed.begin(), printed.end(), value), printed.end());
        }
    }
}

// What changed since a saved sweep, as a script reads it: each list in the tree's order, a changed
// service with what differs and both of its reports.
TEST(SweepJson, ChangesListWhatIsNewGoneAndChanged) {
    // The same record with a later start. Web, index 0 in build order, changes port and TXT. Index
    // 3 in build order is Moved.
    const SweepRecord before = Everything();
    SweepRecord after = before;
    after.started = At("2025-03-02T10:00:00.000Z");
    auto& http = after.types[1].instances;
    http[0].resolved[0].port = 8000;
    http[0].resolved[0].txt = {"path=/new"};
    http.erase(http.begin() + 3);  // Moved
    http.push_back(Service("Wiki", {Answer("wiki.local.", 80, {}, {}, LookupState::Ended)}));
    // Wiki is pushed before Another, but "new" must list Another first, in the tree's order.
    http.push_back(Service("Another", {}));

    // Each item becomes its type, a space and its name. A name written as hex would show as empty
    // here.
    const auto names = [](const QJsonValue& list) {
        QStringList out;
        for (const QJsonValue& item : list.toArray())
            out << item[u"type"_s].toString() + u' ' + item[u"name"_s].toString();
        return out;
    };
    const QJsonObject done =
        QJsonDocument::fromJson(discovery::ChangesToJson(before, after)).object();
    EXPECT_EQ(done[u"version"_s].toInt(), 2);
    // "since" carries the earlier sweep's start, and the top level carries the current one's.
    EXPECT_EQ(done[u"since"_s][u"started"_s].toString(), u"2025-03-01T10:00:00.125Z"_s);
    EXPECT_EQ(done[u"started"_s].toString(), u"2025-03-02T10:00:00.000Z"_s);
    EXPECT_EQ(names(done[u"new"_s]), (QStringList{u"_http._tcp Another"_s, u"_http._tcp Wiki"_s}));
    EXPECT_EQ(names(done[u"gone"_s]), QStringList{u"_http._tcp Moved"_s});
    EXPECT_EQ(names(done[u"changed"_s]), QStringList{u"_http._tcp Web"_s});
    const QJsonObject web = done[u"changed"_s][0].toObject();
    // The changes name the differing fields in this order, and the full report of the service is
    // given before and after.
    EXPECT_EQ(web[u"changes"_s].toArray(), (QJsonArray{u"port"_s, u"txt"_s}));
    EXPECT_EQ(web[u"before"_s][u"port"_s].toInt(), 80);
    EXPECT_EQ(web[u"after"_s][u"port"_s].toInt(), 8000);
    EXPECT_EQ(web[u"interface"_s][u"name"_s].toString(), u"veth-c"_s);

    // Until the sweep is done nothing is known to be gone.
    after.done.reset();
    const QJsonObject running =
        QJsonDocument::fromJson(discovery::ChangesToJson(before, after)).object();
    EXPECT_FALSE(running[u"done"_s].toBool());
    EXPECT_TRUE(running[u"gone"_s].toArray().isEmpty());
    EXPECT_EQ(names(running[u"new"_s]).size(), 2);
}

// Each case pairs bytes with whether they are well-formed UTF-8. A mismatch prints the bytes in
// hex.
TEST(SweepJson, Utf8IsTakenAsRfc3629DefinesIt) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {std::string("a\0b", 3), true},
        {"Caf\xc3\xa9 \xe5\x90\x8d \xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xef\xbf\xbf", true},       // U+FFFF, a noncharacter
        {"\x80", false},              // a continuation byte alone
        {"\xc3", false},              // cut short
        {"\xe5\x90", false},          // cut short
        {"\xc0\x80", false},          // overlong NUL
        {"\xc1\xbf", false},          // overlong
        {"\xe0\x9f\xbf", false},      // overlong
        {"\xf0\x8f\xbf\xbf", false},  // overlong
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xed\xbf\xbf", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xff", false},
        {"\xc3\x28", false},  // a lead byte, then ASCII
    };
    for (const auto& [bytes, utf8] : cases)
        EXPECT_EQ(discovery::IsUtf8(bytes), utf8)
            << QByteArray::fromStdString(bytes).toHex().data();
}

// A valid file, then the same with one thing wrong.
QByteArray Saved() {
    return discovery::SweepToJson(Everything());
}

// Only the first occurrence of from is replaced. A from that is not found is reported as a
// failure.
QByteArray Replaced(const char* from, const char* to) {
    QByteArray json = Saved();
    const qsizetype at = json.indexOf(from);
    EXPECT_GE(at, 0) << from;
    return json.replace(at, qsizetype(strlen(from)), to);
}

TEST(SweepJson, WhatIsNotASavedSweepIsRefusedNamingWhatIsWrong) {
    // 20 levels passes Qt's parser but exceeds the reader's own limit of 16. 2000 levels is
    // refused by Qt itself, and the message still begins "nested deeper".
    const QByteArray deep = QByteArray(20, '[') + QByteArray(20, ']');
    const QByteArray qtDeep = QByteArray(2000, '[') + QByteArray(2000, ']');
    // The loop adds 4200000 zeros and the closing line one more, so 4200001 values, just past the
    // 4194304 limit.
    QByteArray manyValues = "[";
    for (int i = 0; i < 4200000; ++i) manyValues += "0,";
    manyValues += "0]";
    const struct Case {
        const char* what;
        QByteArray json;
        QString error;  // the whole message, or its start when it ends with "..."
    } cases[] = {
        {"empty", "", u"not JSON: illegal value at byte 0"_s},
        {"text", "Dromlet sweep", u"not JSON: illegal value at byte 1"_s},
        {"truncated", Saved().left(Saved().size() / 2), u"not JSON: ..."_s},
        {"garbage after", Saved() + "x", u"not JSON: garbage at the end of the document..."_s},
        {"a list", "[]", u"not a saved sweep: a list, not an object"_s},
        {"an object", "{}", u"no \"version\": not a saved sweep"_s},
        {"a later version", Replaced("\"version\": 2", "\"version\": 3"),
         u"version 3; this program reads versions 1 to 2"_s},
        {"a version in words", Replaced("\"version\": 2", "\"version\": \"2\""),
         u"version: not a whole number from 0 to 2147483647"_s},
        {"deep", deep, u"not a saved sweep: nested deeper than a saved sweep is (16 levels)"_s},
        {"deeper than Qt reads", qtDeep, u"not a saved sweep: nested deeper..."_s},
        {"too many values", manyValues,
         u"not a saved sweep: more than 4194304 values, far more than a saved sweep of its size"_s},
        {"no types", Replaced("\"types\"", "\"typos\""), u"no \"types\""_s},
        {"a member of its own", Replaced("\"alerts\"", "\"alerts\": [], \"extra\""),
         u"unknown member \"extra\""_s},
        {"finished but not done", Replaced("\"done\": true", "\"done\": false"),
         u"\"finished\" but \"done\" is false"_s},
        {"not a time", Replaced("\"2025-03-01T10:00:00.125Z\"", "\"yesterday\""),
         u"started: \"yesterday\" is not a date and time"_s},
        {"a port too big", Replaced("\"port\": 80,", "\"port\": 70000,"),
         u"types[0].instances[5].port: not a whole number from 0 to 65535"_s},
        {"a negative port", Replaced("\"port\": 80,", "\"port\": -1,"),
         u"types[0].instances[5].port: not a whole number from 0 to 65535"_s},
        {"a port in parts", Replaced("\"port\": 80,", "\"port\": 80.5,"),
         u"types[0].instances[5].port: not a whole number from 0 to 65535"_s},
        {"an absurd port", Replaced("\"port\": 80,", "\"port\": 1e300,"),
         u"types[0].instances[5].port: not a whole number from 0 to 65535"_s},
        {"a number past doubles", Replaced("\"port\": 80,", "\"port\": 1e999,"),
         u"not JSON: ..."_s},
        {"an absurd interface", Replaced("\"index\": 2", "\"index\": 4294967296"),
         u"types[0].instances[0].interface.index: not a whole number from 0 to 4294967295"_s},
        {"odd hex", Replaced("\"hex\": \"fffe\"", "\"hex\": \"fff\""),
         u"types[0].instances[5].txt[3].hex: not pairs of hex digits"_s},
        {"not hex", Replaced("\"hex\": \"fffe\"", "\"hex\": \"ffgg\""),
         u"types[0].instances[5].txt[3].hex: not pairs of hex digits"_s},
        {"hex and more", Replaced("\"hex\": \"fffe\"", "\"hex\": \"fffe\", \"utf8\": \"\""),
         u"types[0].instances[5].txt[3]: unknown member \"utf8\""_s},
        {"a number for a name", Replaced("\"name\": \"Web\"", "\"name\": 5"),
         u"types[0].instances[5].name: not a string or {\"hex\": \"...\"}"_s},
        {"a lone surrogate", Replaced("\"???\"", "\"\\ud800\""),
         u"alerts[1]: holds a lone surrogate"_s},
        {"an octal address", Replaced("\"10.0.0.1\"", "\"010.0.0.1\""),
         u"types[0].instances[5].addresses[1]: not an IPv4 address"_s},
        {"a short address", Replaced("\"10.0.0.1\"", "\"10.1\""),
         u"types[0].instances[5].addresses[1]: not an IPv4 address"_s},
        {"an address and more", Replaced("\"10.0.0.1\"", "\"10.0.0.1\\u0000x\""),
         u"types[0].instances[5].addresses[1]: not an IPv4 address"_s},
        {"an IPv6 address where only IPv4 was asked for", Replaced("\"10.0.0.1\"", "\"::1\""),
         u"types[0].instances[5].addresses[1]: not an IPv4 address"_s},
        {"an address with a zone where only IPv4 was asked for",
         Replaced("\"10.0.0.1\"", R"({"address": "fe80::1", "zone": {"index": 2, "name": null}})"),
         u"types[0].instances[5].addresses[1]: not an IPv4 address"_s},
        {"no families", Replaced("\"families\": [\"ipv4\"],", ""), u"no \"families\""_s},
        {"families without IPv4", Replaced("\"families\": [\"ipv4\"]", "\"families\": [\"ipv6\"]"),
         u"families: without \"ipv4\""_s},
        {"a family twice",
         Replaced("\"families\": [\"ipv4\"]", "\"families\": [\"ipv4\", \"ipv4\"]"),
         u"families[1]: named twice"_s},
        {"a family of its own", Replaced("\"families\": [\"ipv4\"]", "\"families\": [\"ipx\"]"),
         u"families[0]: not one of ipv4, ipv6"_s},
        {"a type asked for that was not",
         Replaced("\"type\": \"_ssh._tcp\",", "\"type\": \"_ssh._tcp\", \"asked\": false,"),
         u"types[3].asked: false"_s},
        {"a state of its own", Replaced("\"resolve\": \"open\"", "\"resolve\": \"maybe\""),
         u"types[0].instances[2].resolve: not one of failed, open, ended"_s},
        {"half an answer", Replaced("\"port\": 80,", ""), u"types[0].instances[5]: no \"port\""_s},
        {"types not a list",
         R"({"version": 1, "service": "", "started": null, "done": false, "startFailed": false,
             "types": {}, "alerts": []})",
         u"types: not a list"_s},
        {"a comparison", discovery::ChangesToJson(Everything(), Everything()), u"no \"types\""_s},
    };
    // An expected message ending in "..." is matched as a prefix: chopped(3) drops the dots. Any
    // other message must match exactly.
    for (const Case& c : cases) {
        const discovery::SweepReading reading = discovery::SweepFromJson(c.json);
        EXPECT_FALSE(reading.sweep) << c.what;
        if (c.error.endsWith(u"..."_s)) {
            EXPECT_TRUE(reading.error.startsWith(c.error.chopped(3)))
                << c.what << ": " << reading.error.toStdString();
        } else {
            EXPECT_EQ(reading.error, c.error) << c.what;
        }
    }
}

TEST(SweepJson, AFileIsReadOnlyWhenItCanBeASavedSweep) {
    // SaveWhole returns nullopt on success and a message on failure. LoadSweep returns a
    // SweepReading, like SweepFromJson.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString saved = dir.filePath(u"sweep.json"_s);
    ASSERT_EQ(discovery::SaveWhole(saved, Saved()), std::nullopt);
    EXPECT_EQ(discovery::LoadSweep(saved).sweep, discovery::InTreeOrder(Everything()));

    // A gigabyte of garbage is refused by its size, before a byte of it is read.
    const QString huge = dir.filePath(u"huge.json"_s);
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 1 << 30 is 1073741824 bytes. The error gives that size and the 16777216-byte limit, and
        // is reported from the size alone.
        ASSERT_TRUE(file.resize(qint64(1) << 30));  // sparse: takes no room
    }
    const struct Case {
        QString path, error;
    } cases[] = {
        {huge, u"1073741824 bytes, more than a saved sweep may have (16777216)"_s},
        // A device has no size: what is read is capped.
        {u"/dev/zero"_s, u"more than a saved sweep may have (16777216 bytes)"_s},
        {dir.filePath(u"missing.json"_s), u"No such file or directory"_s},
        {dir.path(), u"..."_s},
    };
    // For the directory only a non-empty message is required, since its wording is the system's.
    // The other paths must match exactly.
    for (const Case& c : cases) {
        const discovery::SweepReading reading = discovery::LoadSweep(c.path);
        EXPECT_FALSE(reading.sweep) << c.path.toStdString();
        if (c.error != u"..."_s) {
            EXPECT_EQ(reading.error, c.error) << c.path.toStdString();
        }
        EXPECT_FALSE(reading.error.isEmpty()) << c.path.toStdString();
    }
}

TEST(SweepJson, AFileIsWrittenWholeOrNotAtAll) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"sweep.json"_s);
    // "old" is written first so the second save replaces an existing file. Afterwards the file
    // holds exactly the new bytes.
    ASSERT_EQ(discovery::SaveWhole(path, "old"), std::nullopt);
    ASSERT_EQ(discovery::SaveWhole(path, Saved()), std::nullopt);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), Saved());
    // The directory must hold only the target afterwards, with no other file left from writing it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"sweep.json"_s})
        << "no temporary file left";

    // Where it cannot be written, the system says why and nothing is left behind.
    const std::optional<QString> failed =
        discovery::SaveWhole(dir.filePath(u"no/such/dir/sweep.json"_s), Saved());
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->isEmpty());
}

}  // namespace
