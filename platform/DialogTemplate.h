// SPDX-License-Identifier: MIT
// Dialog layouts kept as data, in dialog units, and their conversion to pixels.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <vector>

#include "platform/Win.h"

// Window and control styles that the layouts use and the shell honours.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
// On a dialog, the bit that is WS_TABSTOP on a control.
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD DS_SETFONT = 0x40;
constexpr DWORD DS_FIXEDSYS = 0x08;
constexpr DWORD DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD TVS_HASBUTTONS = 0x1;
constexpr DWORD TVS_HASLINES = 0x2;
constexpr DWORD TVS_LINESATROOT = 0x4;
constexpr DWORD ES_AUTOHSCROLL = 0x80;
constexpr DWORD ES_READONLY = 0x800;
constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_ICON = 0x3;
constexpr DWORD SS_NOPREFIX = 0x80;

enum class ControlKind { PushButton, TreeView, Edit, StaticText, StaticIcon };

// How a control follows a resizable dialog (WS_THICKFRAME) grown past its layout's size: it
// moves by, and grows by, these percentages of the growth in each direction.
struct DialogAnchor {
    int moveX = 0, moveY = 0, sizeX = 0, sizeY = 0;
};

struct DialogControl {
    int id;  // -1: no id
    ControlKind kind;
    QString text;
    int x, y, cx, cy;  // dialog units
    DWORD style;
    int iconId = 0;  // StaticIcon: the icon resource
    // What a screen reader announces for a control whose text does not say what it is.
    QString accessibleName = {};
    DialogAnchor anchor = {};
};

struct DialogTemplate {
    UINT id;
    QString caption;
    int x, y, cx, cy;  // dialog units
    DWORD style;
    DWORD exStyle;
    std::vector<DialogControl> controls;
};

// Converts dialog units to pixels from the dialog font's metrics: horizontal units are a quarter
// of the average character width, vertical units an eighth of the character height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseX, int baseY) : m_baseX(baseX), m_baseY(baseY) {}
    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int cx, int cy) const;
    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }

private:
    int m_baseX;
    int m_baseY;
};

// Where a control laid out at `rect` goes in a dialog grown by `growth` over its layout's size.
QRect Anchored(const QRect& rect, const DialogAnchor& anchor, const QSize& growth);

// The font every layout is drawn in (their DS_SHELLFONT): the desktop's own dialog font.
QFont DialogFont();
