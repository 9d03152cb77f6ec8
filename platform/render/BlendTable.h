// Stand-in for the render module's 64K blend table: entry n is n / 255, so
// that T[c * a + b * (255 - a)] blends two 8-bit values by an 8-bit weight.
#pragma once

#include <cstddef>

#include "platform/windows/WinTypes.h"

// Entries in the table; every weighted sum of two bytes (at most 65025) indexes it.
constexpr size_t kMask64KLUTEntries = 65536;

const BYTE* GetMask64KLUT();
