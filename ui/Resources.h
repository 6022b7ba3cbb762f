// SPDX-License-Identifier: MIT
// The shell's resources: dialog layouts 100 and 102, the string table and icon 128.
#pragma once

constexpr int IDR_MAINFRAME = 128;
constexpr unsigned IDS_ABOUTBOX = 101;
constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDD_DROMLET_DIALOG = 102;

// Registers them once; safe to call again.
void RegisterDromletResources();
