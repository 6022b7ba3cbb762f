// SPDX-License-Identifier: MIT
// A service type a user asks for by name, checked as RFC 6335 names services: "_ipp._tcp",
// "_name._udp", or one of its subtypes, "_printer._sub._http._tcp" (RFC 6763, section 7.1).
#pragma once

#include <QString>
#include <string>
#include <variant>

namespace discovery {

struct AskedType {
    // As shown and kept: "_printer._sub._http._tcp".
    std::string name;
    // As DNSServiceBrowse takes it: the type, then a comma and the subtype ("_http._tcp,_printer").
    std::string regtype;

    friend bool operator==(const AskedType&, const AskedType&) = default;
};

// The type `text` names (blanks around it, and a ".local." domain after it, are let go), or what
// is wrong with it, in a sentence for the user.
std::variant<AskedType, QString> ParseServiceType(const QString& text);

// The regtype DNSServiceBrowse takes for a type name as shown: the name itself, or for a
// subtype "_printer._sub._http._tcp" the dns_sd.h form "_http._tcp,_printer".
std::string BrowseRegtype(const std::string& name);

}  // namespace discovery
