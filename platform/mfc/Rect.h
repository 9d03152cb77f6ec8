// The rectangle class of the framework the library was written against: a
// RECT of four i32, with the little its callers use.
#pragma once

#include "platform/windows/WinTypes.h"

class CRect : public RECT {
public:
    CRect() noexcept : RECT{0, 0, 0, 0} {}
    CRect(LONG l, LONG t, LONG r, LONG b) noexcept : RECT{l, t, r, b} {}
    void SetRectEmpty() noexcept { left = top = right = bottom = 0; }
};
