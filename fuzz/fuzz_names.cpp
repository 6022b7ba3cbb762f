// SPDX-License-Identifier: MIT
// Domain names between Avahi's presentation and dns_sd.h's: each read as the other, and raw
// labels through both and back, exactly.
// Input: a selector byte (unused), then fields separated by zero bytes: a name, read in either
// presentation, then up to three raw labels (the last keeps any zero bytes).
#include <avahi-common/domain.h>

#include <optional>
#include <string>
#include <vector>

#include "dnssd/avahi/DomainNames.h"
#include "fuzz/FuzzSupport.h"

namespace {

using fuzz::Shown;
namespace av = dnssd::avahi;

bool Plain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// How Avahi writes a label, by its documented rule: letters, digits, '-' and '_' as they are,
// '.' and '\' after a backslash, every other byte as \DDD.
std::string AvahiWritten(const std::vector<std::string>& labels) {
    std::string out;
    for (const std::string& label : labels) {
        if (!out.empty()) out += '.';
        for (unsigned char c : label) {
            if (Plain(c)) {
                out += static_cast<char>(c);
            } else if (c == '.' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else {
                out += '\\';
                out += static_cast<char>('0' + c / 100);
                out += static_cast<char>('0' + c / 10 % 10);
                out += static_cast<char>('0' + c % 10);
            }
        }
    }
    return out;
}

// dns_sd.h's: only '.', '\', bytes up to 0x20 and 0x7F escaped, with the root dot.
std::string DnsSdWritten(const std::vector<std::string>& labels) {
    if (labels.empty()) return ".";
    std::string out;
    for (const std::string& label : labels) {
        for (unsigned char c : label) {
            if (c == '.' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c <= ' ' || c == 0x7f) {
                out += '\\';
                out += static_cast<char>('0' + c / 100);
                out += static_cast<char>('0' + c / 10 % 10);
                out += static_cast<char>('0' + c % 10);
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '.';
    }
    return out;
}

// UTF-8 that any reader takes: ASCII, and two- and three-byte forms below the surrogates.
bool PlainlyUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        size_t more = 0;
        unsigned value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEC) {
            more = 2;
            value = c & 0x0F;
        } else {
            return false;
        }
        if (s.size() - i <= more) return false;
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char next = s[i + k];
            if ((next & 0xC0) != 0x80) return false;
            value = value << 6 | (next & 0x3F);
        }
        if (more == 2 && value < 0x800) return false;
        i += more + 1;
    }
    return true;
}

// Bytes no UTF-8 text holds.
bool PlainlyNotUtf8(const std::string& s) {
    for (unsigned char c : s)
        if (c == 0xC0 || c == 0xC1 || c >= 0xF5) return true;
    return false;
}

enum class Readable { Yes, No, Unsure };

// Whether Avahi's reader takes these labels: not one that is empty, too long, holds a zero byte
// or bytes no UTF-8 holds; yes to plain UTF-8; unsure of the rest.
Readable AvahiReads(const std::vector<std::string>& labels) {
    bool holdable = true, refused = false;
    for (const std::string& label : labels) {
        holdable = holdable && label.size() < AVAHI_LABEL_MAX && PlainlyUtf8(label) &&
                   label.find('\0') == std::string::npos;
        refused = refused || label.empty() || label.size() >= AVAHI_LABEL_MAX ||
                  label.find('\0') != std::string::npos || PlainlyNotUtf8(label);
    }
    return refused ? Readable::No : holdable ? Readable::Yes : Readable::Unsure;
}

// What Avahi is asked for a name of `labels`: as Avahi writes them, or nothing when its reader
// refuses them.
void CheckAsked(const std::optional<std::string>& asked, const std::vector<std::string>& labels,
                const std::string& context) {
    const Readable readable = AvahiReads(labels);
    if (readable == Readable::No) FUZZ_CHECK(!asked, context + ": Avahi cannot hold these");
    if (readable == Readable::Yes) FUZZ_CHECK(asked, context + ": refused");
    if (asked) FUZZ_CHECK(*asked == AvahiWritten(labels), context + ": not as Avahi writes them");
}

// Whatever the text, a name that converts is in the form its writer would give; one Avahi wrote
// converts whether or not Avahi can read it back.
void CheckBothWays(const std::string& text) {
    if (const auto dnsSd = av::DnsSdName(text)) {
        const std::string context = "as Avahi's \"" + Shown(text) + "\": \"" + Shown(*dnsSd) + "\"";
        const auto labels = av::AvahiLabels(text);
        FUZZ_CHECK(labels && *dnsSd == DnsSdWritten(*labels), context + ": not as dns_sd.h writes");
        CheckAsked(av::AvahiName(*dnsSd), *labels, context + ", going back");
        FUZZ_CHECK(av::DnsSdName(*dnsSd) == *dnsSd, context + ": reads otherwise as Avahi's");
        FUZZ_CHECK(
            av::AvahiName(text) == av::AvahiName(*dnsSd),
            context + ": Avahi's presentation reads otherwise as dns_sd.h's than as Avahi's");
    }
    if (const auto avahi = av::AvahiName(text)) {
        const std::string context =
            "as dns_sd.h's \"" + Shown(text) + "\": \"" + Shown(*avahi) + "\"";
        const auto labels = av::AvahiLabels(*avahi);
        FUZZ_CHECK(labels && *avahi == AvahiWritten(*labels),
                   context + ": not as Avahi writes, or Avahi cannot read it");
        FUZZ_CHECK(av::DnsSdName(*avahi) == DnsSdWritten(*labels),
                   context + ": does not go back as dns_sd.h writes it");
        FUZZ_CHECK(av::AvahiName(*avahi) == *avahi, context + ": reads otherwise as dns_sd.h's");
    }
}

// Labels written in dns_sd.h's presentation reach Avahi as themselves, or not at all when
// Avahi cannot hold them.
void CheckLabels(const std::vector<std::string>& labels) {
    const std::string written = DnsSdWritten(labels);
    const auto avahi = av::AvahiName(written);
    std::string context = "labels";
    for (const std::string& label : labels) context += " \"" + Shown(label) + "\"";
    context +=
        " written \"" + Shown(written) + "\" became \"" + Shown(avahi.value_or("(none)")) + "\"";

    CheckAsked(avahi, labels, context);
    if (!avahi) return;
    FUZZ_CHECK(av::AvahiLabels(*avahi) == labels, context + ": other labels");
    FUZZ_CHECK(av::DnsSdName(*avahi) == written, context + ": does not come back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto input = fuzz::Split(data, size, 4);
    CheckBothWays(std::string(input[0]));
    std::vector<std::string> labels;
    for (size_t i = 1; i < input.fields.size(); ++i) labels.emplace_back(input[i]);
    // One empty label is written as the root, which has none.
    if (labels.size() == 1 && labels[0].empty()) labels.clear();
    CheckLabels(labels);
    return 0;
}
