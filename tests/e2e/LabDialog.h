// SPDX-License-Identifier: MIT
// What the end-to-end dialog tests share: the backend the program would choose, checked against
// the one the test expects, and the tree one sweep of the small fixture network shows.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "dnssd/Backend.h"
#include "tests/backend/OwnNamespace.h"
#include "tests/support/DialogHarness.h"

namespace lab_dialog {

inline std::string ExpectedBackend() {
    const char* name = std::getenv("DROMLET_EXPECT_BACKEND");
    return name && *name ? name : "avahi-daemon";
}

// Address nodes stand in the order the network answered; put each host's in order so the
// outline can be compared whole.
inline QString WithAddressesSorted(const QString& outline) {
    QStringList lines = outline.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].trimmed().startsWith(QStringLiteral("Host name: "))) continue;
        qsizetype end = i + 1;
        const qsizetype depth = lines[i].indexOf(u'H') + 2;
        while (end < lines.size() && lines[end].size() > depth && lines[end][depth - 1] == u' ' &&
               lines[end][depth] != u' ')
            ++end;
        std::sort(lines.begin() + i + 1, lines.begin() + end);
    }
    return lines.join(u'\n');
}

inline std::unique_ptr<dnssd::Backend> RealBackend() {
    if (!testing_support::InOwnNetworkNamespace()) {
        ADD_FAILURE()
            << "not in a namespace of its own: run inside the lab (tests/lab/lab.sh exec)";
        return nullptr;
    }
    auto backend = dnssd::ChooseBackend();
    const std::string chosen = backend ? backend->Name() : "nothing";
    if (chosen != ExpectedBackend()) {
        ADD_FAILURE() << "wanted DNS-SD through " << ExpectedBackend() << ", got " << chosen;
    }
    return backend;
}

// Every service of fixtures/small.json with its details, addresses sorted.
inline QString SmallNetworkTree() {
    return QString::fromUtf8(R"(_http._tcp
  Café Web
    Host name: nas-2.local.
      169.254.10.21
    Host port: 8080
    Network interface: veth-c
    path=/
    lang=fr
  Printer Setup
    Host name: printer-1.local.
      169.254.10.11
      169.254.10.12
    Host port: 80
    Network interface: veth-c
    path=/setup
_ipp._tcp
  Lab Printer
    Host name: printer-1.local.
      169.254.10.11
      169.254.10.12
    Host port: 631
    Network interface: veth-c
    txtvers=1
    rp=printers/lab
    note=zeta
    adminurl=http://x/
    ty=Lab Printer
_ssh._tcp
  nas-2
    Host name: nas-2.local.
      169.254.10.21
    Host port: 2222
    Network interface: veth-c
  printer-1
    Host name: printer-1.local.
      169.254.10.11
      169.254.10.12
    Host port: 22
    Network interface: veth-c
)");
}

}  // namespace lab_dialog
