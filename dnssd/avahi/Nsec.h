// SPDX-License-Identifier: MIT
// Reading NSEC records (RFC 6762, section 6.1), which tell what records a host does not have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dnssd::avahi {

// Avahi has no name for it.
inline constexpr uint16_t kDnsTypeNsec = 47;

// The record types listed in an NSEC record's type bitmap, from its RDATA as Avahi hands it
// over: the next name first, possibly a compression pointer into a packet that is gone, then
// the windows. python-zeroconf releases before 2026 write each window's number and length in
// two bytes instead of one, and that layout is read too. Empty when the RDATA is neither.
std::vector<uint16_t> NsecTypes(const unsigned char* rdata, size_t size);

// Whether a host that has address records of one family (A for IPv4, AAAA for IPv6) has none of
// the other, going by an NSEC record of its name with these types. RFC 6762 lists the types that
// exist, and so denies A with a bitmap listing AAAA but not A; python-zeroconf releases before
// 2026 list the missing types instead, and send an NSEC only when one is missing: with AAAA
// present, a bitmap of A alone denies it too. Either way a bitmap of exactly one of the two denies
// the family the host has no records of; one of both, or of neither, denies nothing.
bool NsecDeniesOneFamily(const std::vector<uint16_t>& types);

}  // namespace dnssd::avahi
