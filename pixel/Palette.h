// Palette services: the nearest entry to a colour, the shared grey ramp and
// the default colour tables of new indexed images.
#pragma once

#include <cstdint>

#include "pixel/PixelFormat.h"
#include "platform/windows/WinTypes.h"

// Index of the palette entry nearest to (r, g, b) in squared RGB distance; the
// lowest index wins a tie, an exact match ends the search; entries are
// entryBytes apart with blue, green, red first. nColors <= 0 gives 0.
int16_t FindNearestPaletteIndex(int r, int g, int b, const BYTE* palette, int nColors, int entryBytes);

// 256 entries, entry i = (i, i, i, 0); the table every grey buffer reports.
const RGBQUAD* GetGreyRampPalette();

// The colour table a new indexed image gets when none is given: by entry count
// first (2: black and white, 16: sixteen colours, 256: the 6 x 6 x 6 cube),
// else by format (1: black and white, 2: sixteen colours, 3 and 4: the cube).
// For a count no larger than the format's palette array the table has at
// least that many entries; null for formats that have no palette.
const RGBQUAD* GetDefaultPalette(int nEntries, EPixelFormat format);
