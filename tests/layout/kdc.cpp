// The camera driver's records, at the sizes and offsets the driver reads on a
// 32-bit target.
#include <cstddef>

#include "raster/kdc/kdcdriver.h"

#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)
#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), #type)

#if UINTPTR_MAX == 0xFFFFFFFFu
using namespace kdc;
KFF_SIZE(SDCDriverRecord, 20);
KFF_SIZE(SDCCameraRecord, 28);
KFF_SIZE(SDCSource, 16);
KFF_OFFSET(SDCSource, dwDataSize, 4);
KFF_OFFSET(SDCSource, pContext, 12);
// nThumbWidth has just the 2 bytes from 2 to 4; made 32 bits wide, it would push nThumbHeight and
// pPixels off 4 and 8.
KFF_SIZE(SDCPictInfo, 52);
KFF_OFFSET(SDCPictInfo, nThumbWidth, 2);
KFF_OFFSET(SDCPictInfo, nThumbHeight, 4);
KFF_OFFSET(SDCPictInfo, pPixels, 8);
KFF_OFFSET(SDCPictInfo, nWidth, 12);
KFF_OFFSET(SDCPictInfo, nHeight, 16);
// The bytes between nHeight at 16 and this field have no check by name, but a 4-byte field added
// or dropped there would move dwInputBytes off 24.
KFF_OFFSET(SDCPictInfo, dwInputBytes, 24);
KFF_OFFSET(SDCPictInfo, dwWorkBytes, 28);
KFF_SIZE(SDCWorkBuffer, 16);
KFF_OFFSET(SDCWorkBuffer, pfnData, 8);
KFF_SIZE(SDCProgress, 8);
#endif
