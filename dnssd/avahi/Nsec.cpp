// SPDX-License-Identifier: MIT
#include "dnssd/avahi/Nsec.h"

#include <avahi-common/defs.h>

#include <algorithm>

namespace dnssd::avahi {

namespace {

// The windows from `at` on, each with a `fieldSize`-byte number and length, to the RDATA's end.
bool ReadNsecWindows(const unsigned char* rdata, size_t size, size_t at, size_t fieldSize,
                     std::vector<uint16_t>& types) {
    // Cleared first, so types read by a failed one-byte attempt do not stay behind for the
    // two-byte one.
    types.clear();
    if (at >= size) return false;
    int lastWindow = -1;
    while (at < size) {
        if (size - at < 2 * fieldSize) return false;
        size_t window = 0, length = 0;
        for (size_t i = 0; i < fieldSize; ++i) {
            window = window << 8 | rdata[at + i];
            length = length << 8 | rdata[at + fieldSize + i];
        }
        at += 2 * fieldSize;
        // Windows must rise strictly and hold 1 to 32 bitmap bytes, 32 bytes covering a window's
        // 256 types; any break rejects the whole layout.
        if (window > 255 || int(window) <= lastWindow || length < 1 || length > 32 ||
            size - at < length)
            return false;
        lastWindow = int(window);
        // Bit 0 of each byte is its high bit: in window 0, byte 0 of 0x40 gives type 1 (A), and
        // byte 3 of 0x08 gives 3*8+4 = 28 (AAAA).
        for (size_t byte = 0; byte < length; ++byte)
            for (int bit = 0; bit < 8; ++bit)
                if (rdata[at + byte] & (0x80 >> bit))
                    types.push_back(uint16_t(window * 256 + byte * 8 + size_t(bit)));
        at += length;
    }
    return true;
}

}  // namespace

std::vector<uint16_t> NsecTypes(const unsigned char* rdata, size_t size) {
    if (!rdata) return {};
    // The next name: labels up to the root, or up to a compression pointer.
    size_t at = 0;
    while (true) {
        if (at >= size) return {};
        const unsigned char length = rdata[at];
        if (length == 0) {
            ++at;
            break;
        }
        // A pointer's two bytes end the name; where it points is not read.
        if ((length & 0xC0) == 0xC0) {
            at += 2;
            break;
        }
        if (length > 63) return {};
        at += 1 + length;
    }
    std::vector<uint16_t> types;
    // The standard one-byte layout is tried first, then the two-byte one.
    for (size_t fieldSize : {1, 2})
        if (ReadNsecWindows(rdata, size, at, fieldSize, types)) return types;
    return {};
}

bool NsecDeniesOneFamily(const std::vector<uint16_t>& types) {
    const bool a = std::find(types.begin(), types.end(), AVAHI_DNS_TYPE_A) != types.end();
    const bool aaaa = std::find(types.begin(), types.end(), AVAHI_DNS_TYPE_AAAA) != types.end();
    // True when exactly one of the two is listed; both or neither gives false.
    return a != aaaa;
}

}  // namespace dnssd::avahi
