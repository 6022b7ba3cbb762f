// SPDX-License-Identifier: MIT
#include "dnssd/avahi/DomainNames.h"

#include <avahi-common/domain.h>

namespace dnssd::avahi {
namespace {

// This tests only the ASCII range '0' to '9', whatever the locale.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The byte of a \DDD escape whose digits start `digits`; null unless three digits up to 255.
std::optional<unsigned char> EscapedByte(std::string_view digits) {
    // Fewer than three characters, or a non-digit among them, is refused. For example, "\12" at
    // the end of a name is refused.
    if (digits.size() < 3 || !IsDigit(digits[0]) || !IsDigit(digits[1]) || !IsDigit(digits[2]))
        return std::nullopt;
    // For example, "065" gives 65, while "256" gives 256 and is refused below.
    const int value = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
    if (value > 255) return std::nullopt;
    return static_cast<unsigned char>(value);
}

// Whether Avahi's own reader takes a name it wrote: it refuses a zero byte, and a label that is
// not UTF-8.
bool AvahiReads(const std::string& avahiName) {
    const char* at = avahiName.c_str();
    while (*at) {
        char label[AVAHI_LABEL_MAX];
        // The buffer holds one label. A label that unescapes to nothing, as one starting with a
        // zero byte would, counts as refused.
        if (!avahi_unescape_label(&at, label, sizeof label) || !*label) return false;
    }
    return true;
}

}  // namespace

// RFC 1035's master-file rules: \DDD is a byte, a backslash before anything else takes that
// character literally.
std::optional<std::vector<std::string>> DnsSdLabels(std::string_view name) {
    std::vector<std::string> labels;
    // Both "" and "." mean the root and give no labels.
    if (name.empty() || name == ".") return labels;
    std::string label;
    for (size_t i = 0; i < name.size();) {
        const char c = name[i];
        if (c == '.') {
            // An empty label, as in "a..b" or ".a", is refused.
            if (label.empty()) return std::nullopt;
            labels.push_back(std::move(label));
            label.clear();
            ++i;
            continue;
        }
        if (c != '\\') {
            label += c;
            ++i;
            continue;
        }
        // A backslash at the very end is refused.
        if (i + 1 == name.size()) return std::nullopt;
        // A non-digit escape takes its character literally: "\." puts a dot inside the label.
        if (!IsDigit(name[i + 1])) {
            label += name[i + 1];
            i += 2;
            continue;
        }
        // A digit after a backslash commits to a full \DDD, so "\1x" is refused rather than read
        // as '1'.
        const auto byte = EscapedByte(name.substr(i + 1));
        if (!byte) return std::nullopt;
        label += static_cast<char>(*byte);
        i += 4;
    }
    // A name given without its root dot.
    if (!label.empty()) labels.push_back(std::move(label));
    return labels;
}

// A label is written so that DnsSdLabels reads it back. Dots and backslashes get a backslash;
// space, control bytes and DEL become \DDD; bytes above 0x7f pass unchanged. For example, byte 10
// becomes "\010".
std::string DnsSdLabel(std::string_view label) {
    std::string out;
    out.reserve(label.size() + 8);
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
    return out;
}

// Avahi's escaping is narrower than DNS-SD's. Only "\." and "\\" are literal; every other
// backslash must start a \DDD.
std::optional<std::vector<std::string>> AvahiLabels(std::string_view avahiName) {
    std::vector<std::string> labels;
    if (avahiName.empty() || avahiName == ".") return labels;
    std::string label;
    const auto end = [&] {
        // An empty label, or one of AVAHI_LABEL_MAX bytes or more, refuses the whole name.
        if (label.empty() || label.size() >= AVAHI_LABEL_MAX) return false;
        labels.push_back(std::move(label));
        label.clear();
        return true;
    };
    for (size_t i = 0; i < avahiName.size();) {
        const char c = avahiName[i];
        // Avahi writes a zero byte as \000; a raw one would have ended its C string.
        if (c == '\0') return std::nullopt;
        if (c == '.') {
            if (!end()) return std::nullopt;
            ++i;
        } else if (c != '\\') {
            label += c;
            ++i;
        } else if (i + 1 < avahiName.size() &&
                   (avahiName[i + 1] == '.' || avahiName[i + 1] == '\\')) {
            label += avahiName[i + 1];
            i += 2;
        } else {
            // A backslash followed by anything else, as in "\a", finds no digits and is refused.
            const auto byte = EscapedByte(avahiName.substr(i + 1));
            if (!byte) return std::nullopt;
            label += static_cast<char>(*byte);
            i += 4;
        }
    }
    // A name given without its root dot.
    if (!label.empty() && !end()) return std::nullopt;
    return labels;
}

std::string DnsSdName(const std::vector<std::string>& labels) {
    if (labels.empty()) return ".";
    std::string out;
    // Each label is followed by a dot, so the result always ends in one: "a" and "local" give
    // "a.local.".
    for (const std::string& label : labels) {
        out += DnsSdLabel(label);
        out += '.';
    }
    return out;
}

std::optional<std::string> DnsSdName(std::string_view avahiName) {
    const auto labels = AvahiLabels(avahiName);
    if (!labels) return std::nullopt;
    return DnsSdName(*labels);
}

// A DNS-SD name becomes Avahi's form, with its labels escaped by Avahi and no trailing dot.
std::optional<std::string> AvahiName(std::string_view dnsSdName) {
    const auto labels = DnsSdLabels(dnsSdName);
    if (!labels) return std::nullopt;
    std::string out;
    for (const std::string& label : *labels) {
        // Avahi writes at most four characters a byte; a label it can take has at most 63.
        char escaped[4 * AVAHI_LABEL_MAX];
        char* end = escaped;
        size_t room = sizeof escaped;
        // The length is checked first, so a label of at most 63 bytes cannot outgrow four
        // characters per byte.
        if (label.size() >= AVAHI_LABEL_MAX ||
            !avahi_escape_label(label.data(), label.size(), &end, &room))
            return std::nullopt;
        if (!out.empty()) out += '.';
        out.append(escaped, end);
    }
    // A name that Avahi's own reader would refuse is refused here, rather than failing later
    // inside Avahi.
    if (!AvahiReads(out)) return std::nullopt;
    return out;
}

// A backslash skips the next character, so an escaped comma is not a separator. For example,
// "_http._tcp,_printer" becomes "_printer._sub._http._tcp".
std::optional<std::string> AvahiBrowseType(std::string_view dnsSdRegtype) {
    std::vector<size_t> commas;
    for (size_t i = 0; i < dnsSdRegtype.size(); ++i) {
        if (dnsSdRegtype[i] == '\\') {
            ++i;
        } else if (dnsSdRegtype[i] == ',') {
            commas.push_back(i);
        }
    }
    if (commas.empty()) return AvahiName(dnsSdRegtype);
    // Only one subtype is taken; two commas are refused.
    if (commas.size() > 1) return std::nullopt;
    const auto type = AvahiName(dnsSdRegtype.substr(0, commas[0]));
    const std::string_view subtype = dnsSdRegtype.substr(commas[0] + 1);
    const auto subtypeLabels = DnsSdLabels(subtype);
    // An empty type, as in ",_printer", and a subtype of more than one label are refused.
    if (!type || type->empty() || !subtypeLabels || subtypeLabels->size() != 1) return std::nullopt;
    const auto avahiSubtype = AvahiName(subtype);
    if (!avahiSubtype) return std::nullopt;
    return *avahiSubtype + "._sub." + *type;
}

}  // namespace dnssd::avahi
