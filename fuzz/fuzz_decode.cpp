// SPDX-License-Identifier: MIT
// Lenient decoding of network bytes: every well-formed character comes through, in order,
// a byte-order mark included; each malformed stretch shows as replacement characters and
// swallows nothing after it.
// Input: a selector byte (bit 0: CP_UTF8, else CP_THREAD_ACP; bit 1: length -1, read up to the
// first zero byte, else an explicit length), then the bytes.
#include <QString>
#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Win.h"

namespace {

constexpr char32_t kBad = 0xFFFD;

// UTF-8 the way Unicode recommends replacing it: each maximal ill-formed stretch is one kBad.
// A replacement character in the input counts as kBad too, so that how many of them a decoder
// writes for one stretch does not matter.
std::vector<char32_t> Expected(std::string_view bytes) {
    std::vector<char32_t> out;
    auto bad = [&out] {
        if (out.empty() || out.back() != kBad) out.push_back(kBad);
    };
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char b = bytes[i];
        size_t need = 0;
        char32_t cp = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            need = 1, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2, cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3, cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            bad();
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j <= need && i + j < bytes.size(); ++j) {
            const unsigned char c = bytes[i + j];
            if (c < lo || c > hi) break;
            cp = (cp << 6) | (c & 0x3F);
            lo = 0x80, hi = 0xBF;
        }
        if (j <= need) {
            bad();
            i += j;
        } else {
            if (cp == kBad) {
                bad();
            } else {
                out.push_back(cp);
            }
            i += j;
        }
    }
    return out;
}

std::vector<char32_t> Decoded(const QString& text, bool& wellFormed) {
    std::vector<char32_t> out;
    wellFormed = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        char32_t cp = u;
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            cp = QChar::surrogateToUcs4(u, text[++i].unicode());
        } else if (QChar::isSurrogate(u)) {
            wellFormed = false;
        }
        if (cp == kBad) {
            if (out.empty() || out.back() != kBad) out.push_back(kBad);
        } else {
            out.push_back(cp);
        }
    }
    return out;
}

std::string Shown(const std::vector<char32_t>& text) {
    std::string out;
    for (char32_t c : text) {
        char hex[16];
        std::snprintf(hex, sizeof hex, c == kBad ? "<bad> " : "U+%04X ", unsigned(c));
        out += hex;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The thread's narrow encoding is the locale's; Debian desktops use UTF-8.
    std::setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const UINT codePage = data[0] & 1 ? CP_UTF8 : CP_THREAD_ACP;
    const bool toZero = data[0] & 2;
    const size_t length = size - 1;

    // Exact-size heap copies, so that AddressSanitizer sees any read past the end; a length of
    // -1 reads up to the terminating zero.
    const size_t room = toZero ? length + 1 : length;
    const auto bytes = std::make_unique<char[]>(room);
    if (length) std::memcpy(bytes.get(), data + 1, length);
    if (toZero) bytes[length] = '\0';
    const QString text = Widen(codePage, bytes.get(), toZero ? -1 : int(length));

    std::string_view input(bytes.get(), length);
    if (toZero) input = input.substr(0, input.find('\0'));
    bool wellFormed = false;
    const auto got = Decoded(text, wellFormed);
    const auto expected = Expected(input);
    const std::string context = std::string(codePage == CP_UTF8 ? "CP_UTF8" : "CP_THREAD_ACP") +
                                (toZero ? ", length -1" : "") + ": \"" + fuzz::Shown(input) +
                                "\"\ngave     " + Shown(got) + "\nexpected " + Shown(expected);
    FUZZ_CHECK(wellFormed, context + "\nnot valid UTF-16");
    FUZZ_CHECK(input.empty() || !text.isEmpty(), context);
    FUZZ_CHECK(got == expected, context);
    FUZZ_CHECK(Widen(codePage, nullptr, int(length)).isEmpty(), "no bytes, yet text");
    return 0;
}
