// The shape of a row converter, which pixel buffers hold for the rows they
// hand out in another format (the converters themselves: RowConverters.h).
#pragma once

#include <cstdint>

#include "platform/windows/WinTypes.h"

// What a converter takes from the buffer it works for.
struct SRowConvertContext {
    const RGBQUAD* pPalette;  // colour table of an indexed buffer, or null
    int32_t nPaletteEntries;  // entries pPalette holds; indices at or above it read as black
    int32_t nChannelOffset;   // byte of the selected channel inside a stored pixel
};

using PFNROWCONVERTER = void (*)(BYTE* destination, const BYTE* source, int pixels, const SRowConvertContext& context);

// One converted row handed out, or, in the table's last record, the spare buffer.
struct SRowCopy {
    BYTE* pBuffer;        // null when the row is not out
    int32_t nByteOffset;  // of the covered part inside the stored row
    int32_t nPixels;      // covered (spare: how many its buffer holds)
    int32_t nHandOuts;
};
