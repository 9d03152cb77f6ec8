// Layout of the drawing interface's records as callers and metafile records
// know them (32-bit widths; the display mode record on every target).
#include <cstddef>

#include "platform/gdi/Gdi.h"

#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)
#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), "sizeof " #type)

KFF_SIZE(XFORM, 24);
KFF_OFFSET(XFORM, eDy, 20);
KFF_SIZE(LOGPEN, 16);
KFF_OFFSET(LOGPEN, lopnColor, 12);
KFF_SIZE(DEVMODEA, 156);
KFF_OFFSET(DEVMODEA, dmSize, 36);
KFF_OFFSET(DEVMODEA, dmFields, 40);
KFF_OFFSET(DEVMODEA, dmLogPixels, 102);
KFF_OFFSET(DEVMODEA, dmBitsPerPel, 104);
KFF_OFFSET(DEVMODEA, dmPelsWidth, 108);
KFF_OFFSET(DEVMODEA, dmDisplayFrequency, 120);
KFF_OFFSET(DEVMODEA, dmPanningHeight, 152);

#if __SIZEOF_POINTER__ == 4
KFF_SIZE(LOGBRUSH, 12);
KFF_OFFSET(LOGBRUSH, lbHatch, 8);
KFF_SIZE(EXTLOGPEN, 28);
KFF_OFFSET(EXTLOGPEN, elpNumEntries, 20);
KFF_OFFSET(EXTLOGPEN, elpStyleEntry, 24);
KFF_SIZE(BITMAP, 24);
KFF_SIZE(DIBSECTION, 84);
KFF_OFFSET(DIBSECTION, dsBmih, 24);
KFF_OFFSET(DIBSECTION, dsBitfields, 64);
#else
KFF_SIZE(LOGBRUSH, 16);
KFF_SIZE(BITMAP, 32);
KFF_SIZE(DIBSECTION, 104);
#endif
