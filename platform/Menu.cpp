// SPDX-License-Identifier: MIT
#include "platform/Menu.h"

// The call always reports success; items keep their order of appending.
BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const QString& text) {
    m_items.push_back(Item{flags, id, text});
    return TRUE;
}
