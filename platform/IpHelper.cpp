// SPDX-License-Identifier: MIT
#include "platform/IpHelper.h"

#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {

platform::InterfaceTable& TestTable() {
    static platform::InterfaceTable table;
    return table;
}

std::optional<std::string> OsInterfaceDescription(DWORD index) {
    char name[IF_NAMESIZE] = {};
    if (index == 0 || !if_indextoname(index, name)) return std::nullopt;
    // An administrator's alias (ip link set DEV alias TEXT) is the closest Linux has to an
    // adapter description; the interface name is what users know otherwise.
    std::ifstream aliasFile(std::string("/sys/class/net/") + name + "/ifalias");
    std::string alias;
    if (aliasFile && std::getline(aliasFile, alias) && !alias.empty()) return alias;
    return std::string(name);
}

}  // namespace

DWORD GetIfEntry(MIB_IFROW* row) {
    if (!row) return ERROR_INVALID_DATA;
    const auto description =
        TestTable() ? TestTable()(row->dwIndex) : OsInterfaceDescription(row->dwIndex);
    if (!description) return ERROR_INVALID_DATA;
    const size_t length = std::min<size_t>(description->size(), MAXLEN_IFDESCR);
    std::memset(row->bDescr, 0, sizeof row->bDescr);
    std::memcpy(row->bDescr, description->data(), length);
    row->dwDescrLen = DWORD(length);
    return NO_ERROR;
}

namespace platform {
void SetInterfaceTableForTesting(InterfaceTable table) {
    TestTable() = std::move(table);
}
}  // namespace platform
