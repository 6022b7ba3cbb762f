// SPDX-License-Identifier: MIT
// Pure helpers that turn reply fields into what the tree shows.
#pragma once

#include <QString>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/SweepRecord.h"

namespace discovery {

// The type name of an enumeration reply: the service name, a dot, and the type cut twice at its
// last dot ("_ipp" + "_tcp.local." -> "_ipp._tcp").
std::string DeriveTypeName(const char* serviceName, const char* type);

// The entries of a TXT record in record order, every byte of each. The walk stops at an empty
// entry; an entry that claims more bytes than the record holds is cut at the record's end and is
// the last one (not shown if none of its bytes are there). Nothing at or past `length` is read.
std::vector<std::string_view> TxtRecordEntries(const unsigned char* record, size_t length);
// The same entries as their rows show them: each cut at its first zero byte.
std::vector<std::string_view> TxtEntries(const unsigned char* record, size_t length);

// Replaces each %s and %d of the pattern, in order, with the next argument, in one pass: the
// arguments come from the network and are never read as patterns themselves.
QString Format(const char* pattern, std::initializer_list<QString> args);

// The text of the row that shows `row` of the sweep: a type name, an instance name, "Host name: "
// and the host, "Host port: %d", "Network interface: %s", a TXT entry, or an address.
QString RowText(const SweepRecord& sweep, const RowRef& row);

}  // namespace discovery
