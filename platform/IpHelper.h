// SPDX-License-Identifier: MIT
// The interface table lookup by index, as IP Helper's GetIfEntry offers it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/Win.h"

constexpr DWORD MAXLEN_IFDESCR = 256;

struct MIB_IFROW {
    DWORD dwIndex = 0;
    DWORD dwDescrLen = 0;
    BYTE bDescr[MAXLEN_IFDESCR] = {};
};

// Fills bDescr with the descriptive text of interface dwIndex, from the OS's interface table in
// this network namespace. NO_ERROR on success; ERROR_INVALID_DATA when there is no such interface.
DWORD GetIfEntry(MIB_IFROW* row);

namespace platform {
// Replaces the OS's interface table, so tests can name interfaces; null restores the OS's.
using InterfaceTable = std::function<std::optional<std::string>(DWORD index)>;
void SetInterfaceTableForTesting(InterfaceTable table);
}  // namespace platform
