// SPDX-License-Identifier: MIT
// What "Open" opens for a service: the standard URL of its type, built from what the tree shows
// of the service. Its scheme, host and port come from the type and the resolve, and a TXT entry
// gives at most its path; only a printer's `adminurl`, by design, names a page of its own, which
// may be on any host.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "discovery/SweepRecord.h"

namespace service_url {

struct Details {
    QString type;     // "_http._tcp", as the type's row shows it
    QString host;     // the host name as shown, "printer-1.local."
    QString address;  // the first address under the host name, or empty
    int port = 0;
    QStringList txt;  // the TXT entries as shown, "key=value"
};

// The URL a service of that type opens; nothing for a type without one, or details that make
// none: no port, no host a URL names as itself, or a URL whose text reads back as anything else.
std::optional<QUrl> Of(const Details& service);

// The details of the service a row of the sweep stands for, as its rows show them: the answer
// the row lies under, or the instance's first; nothing for a type's row, or an instance without
// an answer.
std::optional<Details> DetailsOf(const discovery::SweepRecord& sweep, const discovery::RowRef& row);

// The menu item: "&Open " and the URL in full, an & in it doubled so that it shows.
QString ItemText(const QUrl& url);

}  // namespace service_url
