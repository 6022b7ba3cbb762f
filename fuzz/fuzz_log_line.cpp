// SPDX-License-Identifier: MIT
// Avahi's log lines can quote names from the network; what reaches the terminal must not be able
// to drive it (C0 and C1 controls, DEL) and must still say exactly what the text was.
// Input: a selector byte (the log level), then the text.
#include <avahi-core/log.h>

#include <string>

#include "dnssd/avahi/LogLine.h"
#include "fuzz/FuzzSupport.h"

namespace {

using fuzz::Shown;

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Every backslash starts an escape: \\, \xHH (a byte), \uHHHH (a character, in UTF-8), or one of
// C's \a \b \t \n \v \f \r and \e. Fails on anything else.
std::string Unescaped(const std::string& line) {
    static const std::string kShort = "abtnvfre";
    static const std::string kMeaning = "\a\b\t\n\v\f\r\x1b";
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            out += line[i];
            continue;
        }
        const auto context = [&] { return "\"" + Shown(line) + "\" at byte " + std::to_string(i); };
        FUZZ_CHECK(i + 1 < line.size(), context() + ": a backslash ends the line");
        const char kind = line[++i];
        const size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 0;
        if (kind == '\\') {
            out += '\\';
        } else if (digits) {
            char32_t value = 0;
            for (size_t d = 0; d < digits; ++d) {
                const int h = i + 1 + d < line.size() ? Hex(line[i + 1 + d]) : -1;
                FUZZ_CHECK(h >= 0, context() + ": an unescaped backslash");
                value = value << 4 | char32_t(h);
            }
            i += digits;
            if (kind == 'x') {
                out += static_cast<char>(value);
            } else {
                AppendUtf8(out, value);
            }
        } else {
            const size_t k = kShort.find(kind);
            FUZZ_CHECK(k != std::string::npos, context() + ": an unescaped backslash");
            out += kMeaning[k];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto level = static_cast<AvahiLogLevel>(data[0] % AVAHI_LOG_LEVEL_MAX);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto line = dnssd::avahi::LogLine(level, text);
    FUZZ_CHECK(line.has_value() == (level <= AVAHI_LOG_WARN),
               "level " + std::to_string(level) + " is shown or hidden wrongly");
    if (!line) return 0;
    const std::string context = "\"" + Shown(text) + "\" logged as \"" + Shown(*line) + "\"";
    for (size_t i = 0; i < line->size(); ++i) {
        const unsigned char c = (*line)[i];
        FUZZ_CHECK(c >= 0x20 && c != 0x7f,
                   context + ": a C0 control or DEL at byte " + std::to_string(i));
        const unsigned char next = i + 1 < line->size() ? (*line)[i + 1] : 0;
        FUZZ_CHECK(!(c == 0xC2 && next >= 0x80 && next <= 0x9F),
                   context + ": a C1 control at byte " + std::to_string(i));
    }
    FUZZ_CHECK(Unescaped(*line) == text,
               context + ": reads back as \"" + Shown(Unescaped(*line)) + "\"");
    return 0;
}
