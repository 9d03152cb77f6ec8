// Between contiguous images and the graphics interface: a logical palette
// for drawing an image on palette devices, and a packed DIB captured from a
// device-dependent bitmap.
#pragma once

#include "pixel/DibIterator.h"
#include "platform/errors/QuorErrors.h"
#include "platform/gdi/Gdi.h"

// A new palette owned by the caller: the image's colours, or for images
// without a palette an 8 x 8 x 4 colour cube. 102 when none can be made.
CErrorAutoThrow CreatePaletteFromDib(const CDibIterator* pImage, HPALETTE* pPalette);
// The bitmap's pixels as a new packed DIB of 1, 4, 8 or 24 bits in an empty
// iterator, the colours of indexed bitmaps taken from hPalette, or without
// one from the screen (its system palette on a 256-colour display).
CErrorAutoThrow GetDibFromBitmap(HBITMAP hBitmap, HPALETTE hPalette, CDibIterator* pImage);
