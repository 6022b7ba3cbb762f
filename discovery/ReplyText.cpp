// SPDX-License-Identifier: MIT
#include "discovery/ReplyText.h"

#include <algorithm>
#include <cstring>

namespace discovery {

namespace {
void CutAtLastDot(std::string& text) {
    if (const auto dot = text.rfind('.'); dot != std::string::npos) text.erase(dot);
}
}  // namespace

std::string DeriveTypeName(const char* serviceName, const char* type) {
    std::string cut = type ? type : "";
    CutAtLastDot(cut);
    CutAtLastDot(cut);
    return std::string(serviceName ? serviceName : "") + "." + cut;
}

std::vector<std::string_view> TxtEntries(const unsigned char* record, size_t length) {
    std::vector<std::string_view> entries;
    if (!record) return entries;
    size_t position = 0;
    while (position < length) {
        const size_t entryLength = record[position++];
        if (entryLength == 0) break;
        const size_t available = std::min(entryLength, length - position);
        // A length byte with nothing of its entry inside the record has nothing to show.
        if (available == 0) break;
        const char* bytes = reinterpret_cast<const char*>(record + position);
        const void* zero = std::memchr(bytes, 0, available);
        entries.emplace_back(bytes,
                             zero ? size_t(static_cast<const char*>(zero) - bytes) : available);
        position += entryLength;
    }
    return entries;
}

QString Format(const char* pattern, std::initializer_list<QString> args) {
    QString result;
    auto next = args.begin();
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && next != args.end()) {
            result += *next++;
            ++p;
        } else {
            result += QLatin1Char(*p);
        }
    }
    return result;
}

}  // namespace discovery
