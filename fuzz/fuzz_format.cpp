// SPDX-License-Identifier: MIT
// Status lines, alerts and tree texts: a fixed pattern whose placeholders take text from the
// network. Arguments must show literally ("%1", "%n", "%s" in a name included), in order.
// Input: a selector byte (bits 0-2: one of the program's patterns, or 6-7 for a pattern made of
// the first fields; bits 3-4: how many of those pattern pieces; bit 5: %d rather than %s; bit 6:
// arguments as raw UTF-16 rather than UTF-8), then fields separated by zero bytes.
#include <QByteArray>
#include <QString>
#include <string>
#include <vector>

#include "discovery/ReplyText.h"
#include "fuzz/FuzzSupport.h"

namespace {

// The program's patterns, as the literal pieces around their placeholders.
const std::vector<std::vector<const char*>> kPatterns = {
    {"Browsing for instances of ", ""},  {"Error trying to browse service type: ", ""},
    {"Resolving instance of ", " ", ""}, {"Error trying to browse service instance: ", ""},
    {"Looking up ", " on ", ""},         {"Error looking up address info for ", ""},
};

QString Format(const std::string& pattern, const std::vector<QString>& a) {
    switch (a.size()) {
        case 0:
            return discovery::Format(pattern.c_str(), {});
        case 1:
            return discovery::Format(pattern.c_str(), {a[0]});
        case 2:
            return discovery::Format(pattern.c_str(), {a[0], a[1]});
        default:
            return discovery::Format(pattern.c_str(), {a[0], a[1], a[2]});
    }
}

std::string Shown(const QString& text) {
    return fuzz::Shown(text.toUtf8().toStdString());
}

// A piece of a made-up pattern must not hold a placeholder of its own.
std::string Piece(std::string_view field) {
    std::string piece(field);
    for (size_t i = 0; i + 1 < piece.size(); ++i) {
        if (piece[i] == '%' && (piece[i + 1] == 's' || piece[i + 1] == 'd')) piece[i] = '#';
    }
    return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto input = fuzz::Split(data, size, 8);
    const unsigned choice = input.selector & 7;
    const char* placeholder = input.selector & 0x20 ? "%d" : "%s";

    std::vector<std::string> pieces;
    size_t used = 0;
    if (choice < kPatterns.size()) {
        for (const char* p : kPatterns[choice]) pieces.emplace_back(p);
    } else {
        const size_t count = 1 + ((input.selector >> 3) & 3);
        for (; used < count; ++used) pieces.push_back(Piece(input[used]));
    }
    std::vector<QString> args;
    for (size_t i = used; i < input.fields.size() && args.size() < 3; ++i) {
        const std::string_view f = input.fields[i];
        args.push_back(input.selector & 0x40
                           ? QString::fromUtf16(reinterpret_cast<const char16_t*>(
                                                    QByteArray(f.data(), f.size()).constData()),
                                                f.size() / 2)
                           : QString::fromUtf8(f.data(), f.size()));
    }

    // Pieces joined by placeholders; each placeholder takes the next argument, the ones without
    // an argument stay as written, arguments without a placeholder are not shown.
    std::string pattern = pieces[0];
    QString expected = QString::fromLatin1(pieces[0]);
    for (size_t i = 1; i < pieces.size(); ++i) {
        pattern += placeholder + pieces[i];
        expected += i - 1 < args.size() ? args[i - 1] : QString::fromLatin1(placeholder);
        expected += QString::fromLatin1(pieces[i]);
    }

    const QString shown = Format(pattern, args);
    std::string argsShown;
    for (const QString& a : args) argsShown += " \"" + Shown(a) + "\"";
    FUZZ_CHECK(shown == expected, "pattern \"" + fuzz::Shown(pattern) + "\" with" + argsShown +
                                      "\ngave      \"" + Shown(shown) + "\"\nnot       \"" +
                                      Shown(expected) + "\"");
    return 0;
}
