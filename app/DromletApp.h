// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Afx.h"

// InitInstance shows the dialog modally, then returns FALSE, ending the program.
class CDromletApp : public CWinApp {
public:
    CDromletApp();
    BOOL InitInstance() override;
};
