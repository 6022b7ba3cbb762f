// SPDX-License-Identifier: MIT
// What every fuzz target shares: cutting an input into fields, and failing loudly when an
// invariant does not hold, so that libFuzzer keeps the input as a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Bytes as a C-escaped string, so a report shows exactly what went in and came out.
inline std::string Shown(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

[[noreturn]] inline void Fail(const char* invariant, const char* file, int line,
                              const std::string& detail) {
    std::fprintf(stderr, "\n%s:%d: invariant broken: %s\n%s\n", file, line, invariant,
                 detail.c_str());
    std::abort();
}

// `detail` is only built when the check fails.
#define FUZZ_CHECK(condition, detail)                                             \
    do {                                                                          \
        if (!(condition)) ::fuzz::Fail(#condition, __FILE__, __LINE__, (detail)); \
    } while (0)

// An input is one selector byte, then fields separated by zero bytes. The last field keeps the
// rest of the input, zero bytes included.
struct Fields {
    uint8_t selector = 0;
    std::vector<std::string_view> fields;

    std::string_view operator[](size_t i) const { return i < fields.size() ? fields[i] : ""; }
};

inline Fields Split(const uint8_t* data, size_t size, size_t maxFields) {
    Fields out;
    if (size == 0) return out;
    out.selector = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!rest.empty() && out.fields.size() + 1 < maxFields) {
        const size_t zero = rest.find('\0');
        if (zero == std::string_view::npos) break;
        out.fields.push_back(rest.substr(0, zero));
        rest.remove_prefix(zero + 1);
    }
    out.fields.push_back(rest);
    return out;
}

}  // namespace fuzz
