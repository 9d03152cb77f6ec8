// The options of the older raster formats among the format parameters shared
// with the host: they lie before the record's first pointer, so on every target.
#include <cstddef>

#include "framework/host/ImageRecords.h"

#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)

KFF_OFFSET(SEncodeParms, nColorModel, 36);
KFF_OFFSET(SEncodeParms, nVersion, 44);
KFF_OFFSET(SEncodeParms, bMacBinary, 134);
KFF_OFFSET(SEncodeParms, byReserved135, 135);
KFF_OFFSET(SEncodeParms, dwGamma, 136);
