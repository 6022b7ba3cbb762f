// SPDX-License-Identifier: MIT
#include "dnssd/avahi/UdpPorts.h"

#include <exception>
#include <fstream>
#include <sstream>
#include <string>

namespace dnssd::avahi {

bool UdpTableHasLocalPort(std::string_view table, uint16_t port) {
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        if (!(fields >> slot >> local)) continue;
        const size_t colon = local.rfind(':');
        if (colon == std::string::npos || colon + 1 >= local.size()) continue;
        unsigned long value = 0;
        try {
            size_t used = 0;
            value = std::stoul(local.substr(colon + 1), &used, 16);
            if (used != local.size() - colon - 1) continue;
        } catch (const std::exception&) {
            continue;
        }
        if (value == port) return true;
    }
    return false;
}

std::optional<bool> UdpPortTaken(uint16_t port) {
    bool readAny = false;
    for (const char* path : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream file(path);
        if (!file) continue;
        readAny = true;
        std::stringstream text;
        text << file.rdbuf();
        if (UdpTableHasLocalPort(text.str(), port)) return true;
    }
    if (!readAny) return std::nullopt;
    return false;
}

}  // namespace dnssd::avahi
