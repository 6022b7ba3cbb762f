// SPDX-License-Identifier: MIT
// A menu as a list of items; the dialog turns the system menu into a popup when it opens.
#pragma once

#include <QString>
#include <vector>

#include "platform/Win.h"

class CMenu {
public:
    struct Item {
        UINT flags;
        UINT_PTR id;
        QString text;
    };
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const QString& text = {});
    const std::vector<Item>& Items() const { return m_items; }

private:
    std::vector<Item> m_items;
};
