// Layout of the records of the pixel operations and the graphics stand-in.
#include <cstddef>

#include "pixel/BlitCopy.h"
#include "platform/gdi/Gdi.h"

#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)
#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), "sizeof " #type)

// The processor-capability record: two bytes on every target.
KFF_SIZE(SProcessorFeatures, 2);
KFF_OFFSET(SProcessorFeatures, bMMX, 0);
KFF_OFFSET(SProcessorFeatures, bSSE, 1);

// The graphics interface's palette records (a LOGPALETTE of n entries is 4 + 4n bytes).
KFF_SIZE(PALETTEENTRY, 4);
KFF_OFFSET(LOGPALETTE, palNumEntries, 2);
KFF_OFFSET(LOGPALETTE, palPalEntry, 4);

#if __SIZEOF_POINTER__ == 4
KFF_SIZE(SBlitBuffer, 16);
KFF_OFFSET(SBlitBuffer, pBits, 8);
KFF_OFFSET(SBlitBuffer, nStride, 12);
#endif
