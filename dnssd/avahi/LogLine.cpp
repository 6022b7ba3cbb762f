// SPDX-License-Identifier: MIT
#include "dnssd/avahi/LogLine.h"

#include "platform/Utf8.h"

namespace dnssd::avahi {

std::optional<std::string> LogLine(AvahiLogLevel level, std::string_view text) {
    if (level > AVAHI_LOG_WARN) return std::nullopt;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // Controls would act on the terminal; an escaped backslash keeps "\\x0a" in a name
            // from reading like an escaped newline.
            if (c < 0x20 || c == 0x7f || c == '\\') {
                escape(c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const size_t length = platform::Utf8SequenceLength(text.substr(i));
        // C1 controls (U+0080..U+009F, C2 80..C2 9F) include CSI; bytes that are not UTF-8 could
        // be read as C1 by a terminal in an 8-bit mode.
        if (length == 0 ||
            (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0)) {
            const size_t n = length == 0 ? 1 : length;
            for (size_t k = 0; k < n; ++k) escape(static_cast<unsigned char>(text[i + k]));
            i += n;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace dnssd::avahi
