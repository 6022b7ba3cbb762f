// SPDX-License-Identifier: MIT
// The shell's resources: the dialog layouts, the string table and the main icon, by id.
#pragma once

constexpr int IDR_MAINFRAME = 128;
constexpr unsigned IDS_ABOUTBOX = 101;
constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDD_DROMLET_DIALOG = 102;

// Registers them once; safe to call again.
void RegisterDromletResources();
