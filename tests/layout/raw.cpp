// The RAW codec's layout options among the format parameters shared with the
// host: they lie before the record's first pointer, so on every target.
#include <cstddef>

#include "framework/host/ImageRecords.h"

#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)

KFF_OFFSET(SEncodeParms, nColorModel, 36);
KFF_OFFSET(SEncodeParms, nRawWidth, 112);
KFF_OFFSET(SEncodeParms, nRawHeight, 116);
KFF_OFFSET(SEncodeParms, nRawHeaderSize, 120);
KFF_OFFSET(SEncodeParms, bRawInterleaved, 124);
KFF_OFFSET(SEncodeParms, bRawBottomUp, 125);
KFF_OFFSET(SEncodeParms, bRawRgbOrder, 126);
KFF_OFFSET(SEncodeParms, abReserved127, 127);
KFF_OFFSET(SEncodeParms, bReducePalette, 132);
