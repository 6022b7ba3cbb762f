// SPDX-License-Identifier: MIT
// The handful of Windows type names, constants and calls that the dialog and engine are written
// against, given their meaning over Qt and POSIX.
#pragma once

#include <QString>
#include <cstdint>

class QIcon;

namespace platform {
struct TreeNode;
}

using BOOL = int;
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
using UINT = unsigned int;
using DWORD = uint32_t;
using BYTE = uint8_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LPARAM = intptr_t;
using WPARAM = uintptr_t;

using HICON = const QIcon*;
using HCURSOR = HICON;

// A tree item handle is a node of the tree's model (platform/TreeItems.h); the special positions
// are never dereferenced.
using HTREEITEM = platform::TreeNode*;
inline const HTREEITEM TVI_ROOT = reinterpret_cast<HTREEITEM>(-0x10000);
inline const HTREEITEM TVI_FIRST = reinterpret_cast<HTREEITEM>(-0x0FFFF);
inline const HTREEITEM TVI_LAST = reinterpret_cast<HTREEITEM>(-0x0FFFE);
inline const HTREEITEM TVI_SORT = reinterpret_cast<HTREEITEM>(-0x0FFFD);
constexpr UINT TVIF_TEXT = 0x0001;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONEXCLAMATION = 0x30;

constexpr UINT SC_CLOSE = 0xF060;

constexpr UINT MF_STRING = 0x0;
constexpr UINT MF_SEPARATOR = 0x800;

constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_INVALID_DATA = 13;

// Code pages for Widen().
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;

struct RECT {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Decodes bytes leniently: malformed input never fails, it shows as replacement characters.
// CP_UTF8 is UTF-8; CP_THREAD_ACP is the locale's narrow encoding. A negative length reads up to
// the first zero byte.
QString Widen(UINT codePage, const char* bytes, int length = -1);

// Best effort counterpart of the heap-corruption setting: glibc is told to abort on a detected
// corruption (its default, made explicit).
void HeapSetInformation();
