// SPDX-License-Identifier: MIT
// What "Open" opens for a service: the standard URL of its type, built from the record of what
// the network sent for it, byte for byte. Its scheme, host and port come from the type and the
// resolve, and a TXT entry gives at most its path; only a printer's `adminurl`, by design, names a
// page of its own, which may be on any host.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>
#include <string>
#include <vector>

#include "discovery/SweepRecord.h"

namespace service_url {

struct Details {
    std::string type;  // the type name as received, "_http._tcp"
    std::string host;  // the host name as sent, "printer-1.local."
    // The host's addresses in the order the lookup gave them.
    std::vector<discovery::IpAddress> addresses = {};
    int port = 0;
    std::vector<std::string> txt = {};  // the TXT entries, every byte of each, "key=value"
};

// The URL a service of that type opens; nothing for a type without one, or details that make
// none: no port, no host a URL names as itself, or a URL whose text reads back as anything else.
// The host is the first IPv4 address, else the first IPv6 one a browser can open (not
// link-local: a zone index means nothing to it), else the host name.
std::optional<QUrl> Of(const Details& service);

// The details of the service a row of the sweep stands for: the answer the row lies under, or
// the instance's first; nothing for a type's row, or an instance without an answer.
std::optional<Details> DetailsOf(const discovery::SweepRecord& sweep, const discovery::RowRef& row);

// The menu item: "&Open " and the URL in full, an & in it doubled so that it shows.
QString ItemText(const QUrl& url);

}  // namespace service_url
