// SPDX-License-Identifier: MIT
// NSEC RDATA from the network, as Avahi hands it over, read for the record types it lists.
// Input: a selector byte, then either raw RDATA (selector even) or, to check the reading of
// well-formed records, a name prefix and a set of types that the target encodes itself in the
// standard layout (selector bit 1 clear) or python-zeroconf's older one (set, window 0 only).
#include <algorithm>
#include <set>
#include <vector>

#include "dnssd/avahi/Nsec.h"
#include "fuzz/FuzzSupport.h"

namespace {

namespace av = dnssd::avahi;

std::string Listed(const std::vector<uint16_t>& types) {
    std::string out;
    for (uint16_t type : types) out += std::to_string(type) + ' ';
    return out;
}

// The types from two bytes each; the name from the first byte's low bits: a pointer, the root,
// or a label.
std::vector<unsigned char> Encode(const uint8_t* data, size_t size, bool wideFields,
                                  std::set<uint16_t>& types) {
    std::vector<unsigned char> rdata;
    const uint8_t name = size ? data[0] % 3 : 0;
    if (name == 0) rdata = {0xc0, 0x0c};
    if (name == 1) rdata = {0x00};
    if (name == 2) rdata = {0x03, 'h', 'o', 'p', 0x00};
    // The older layout only ever carried address types, all in window 0; past it the two
    // layouts can read alike.
    for (size_t i = 1; i + 1 < size; i += 2)
        types.insert(uint16_t((wideFields ? 0 : data[i] << 8) | data[i + 1]));
    std::set<int> windows;
    for (uint16_t type : types) windows.insert(type >> 8);
    for (int window : windows) {
        unsigned char bitmap[32] = {};
        size_t length = 0;
        for (uint16_t type : types) {
            if ((type >> 8) != window) continue;
            const size_t byte = (type & 0xff) / 8;
            bitmap[byte] |= static_cast<unsigned char>(0x80 >> (type % 8));
            length = std::max(length, byte + 1);
        }
        if (wideFields) rdata.push_back(0);
        rdata.push_back(static_cast<unsigned char>(window));
        if (wideFields) rdata.push_back(0);
        rdata.push_back(static_cast<unsigned char>(length));
        rdata.insert(rdata.end(), bitmap, bitmap + length);
    }
    return rdata;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    if (selector % 2 == 0) {
        const auto types = av::NsecTypes(data + 1, size - 1);
        FUZZ_CHECK(std::is_sorted(types.begin(), types.end()) &&
                       std::adjacent_find(types.begin(), types.end()) == types.end(),
                   "types out of order or repeated: " + Listed(types));
        return 0;
    }
    std::set<uint16_t> types;
    const auto rdata = Encode(data + 1, size - 1, selector & 2, types);
    const auto read = av::NsecTypes(rdata.data(), rdata.size());
    FUZZ_CHECK(read == std::vector<uint16_t>(types.begin(), types.end()),
               "encoded " + Listed({types.begin(), types.end()}) + ", read " + Listed(read));
    return 0;
}
