// One-bit output by ordered dithering with the 8 x 8 Bayer matrix.
#pragma once

#include "platform/progress/StatusControl.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"

// Dithers an uncompressed 4-, 8- or 24-bit packed DIB into a new 1-bit one
// (black and white palette) in `destination`. Grey by mode: 0 weighted
// (59 G + 30 R + 11 B) / 100, 1 red, 2 green, 3 blue, anything else 0.
// 101 for an empty or inconsistent source, other depths and sides above 32767.
KFF_API CErrorAutoThrow OrderedDither2(CStatusControl* status, CComQIPtr<IBinAccessor>& source,
                                       CComQIPtr<IBinAccessor>& destination, unsigned char mode);
