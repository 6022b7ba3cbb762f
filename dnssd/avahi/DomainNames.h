// SPDX-License-Identifier: MIT
// Domain names in the two presentations the backend stands between. Avahi writes '.' and '\' in a
// label as \. and \\, and every other byte but letters, digits, '-' and '_' as \DDD
// ("K\195\188che-Drucker.local"); dns_sd.h escapes only '.' and '\' (as \. and \\) and bytes up
// to 0x20 and 0x7F (as \DDD), and passes every other byte, UTF-8 included, as it is
// ("Küche-Drucker.local."). Every name the engine is handed is in the second; every name Avahi is
// asked for, in the first. Avahi's own reader refuses a label holding a zero byte or bytes that
// are not UTF-8: such a name is still shown as sent, but Avahi cannot be asked for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dnssd::avahi {

// One label, its bytes as they are on the wire, as dns_sd.h writes it.
std::string DnsSdLabel(std::string_view label);

// The labels of a name in Avahi's presentation, every byte as it was sent (\000 and bytes that are
// not UTF-8 included); "" and "." have none. Null for text Avahi does not write: an empty label,
// one of more than 63 bytes, an escape other than \. \\ and \DDD up to 255, a raw zero byte.
std::optional<std::vector<std::string>> AvahiLabels(std::string_view avahiName);

// The labels of a name in dns_sd.h's presentation, with or without its root dot, every byte as it
// was sent; "" and "." have none. Null when a backslash escapes nothing, a \DDD lacks digits or
// exceeds 255, or a label is empty. Labels of any length are kept: the caller sets the limit.
std::optional<std::vector<std::string>> DnsSdLabels(std::string_view dnsSdName);

// Labels in dns_sd.h's presentation, each with its dot; no labels is the root, ".".
std::string DnsSdName(const std::vector<std::string>& labels);

// A name in Avahi's presentation, with or without its root dot, in dns_sd.h's, with it. Null
// as AvahiLabels.
std::optional<std::string> DnsSdName(std::string_view avahiName);

// A name in dns_sd.h's presentation, with or without its root dot, in Avahi's, without it and
// exactly as Avahi itself writes it: a name that came from Avahi goes back as the same text.
// Null when a backslash escapes nothing, a \DDD lacks digits or exceeds 255, or a label is
// empty or one Avahi cannot take (a zero byte, more than 63 bytes, not UTF-8).
std::optional<std::string> AvahiName(std::string_view dnsSdName);

// A browse's service type as dns_sd.h takes it, in Avahi's presentation: a type as AvahiName
// gives it, or one in dns_sd.h's subtype form, the type, a comma and one subtype label
// ("_http._tcp,_printer"; a comma inside a label is escaped, "\,"), as Avahi's name of the
// subtype ("_printer._sub._http._tcp"). Null as AvahiName, and for a subtype form whose subtype
// is not one label or that names more than one.
std::optional<std::string> AvahiBrowseType(std::string_view dnsSdRegtype);

}  // namespace dnssd::avahi
