// Layout of the gradient records shared with the host (32-bit target); the
// stop records hold no pointers and have their size on every target.
#include <cstddef>

#include "interchange/grd/GrdCodec.h"

// The stringized type and field become the compiler's message, so a failed check names the record
// and the field that moved.
#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)
#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), "sizeof " #type)

KFF_SIZE(SGradientColorStop, 12);
KFF_OFFSET(SGradientColorStop, crColor, 0);
KFF_OFFSET(SGradientColorStop, nType, 4);
KFF_OFFSET(SGradientColorStop, wLocation, 8);
KFF_OFFSET(SGradientColorStop, wMidpoint, 10);

// The 16-bit fields sit at the odd offsets 1 and 3, so the record must be packed to single bytes;
// default alignment would move wLocation to 2 and make the size 6.
KFF_SIZE(SGradientOpacityStop, 5);
KFF_OFFSET(SGradientOpacityStop, bOpacity, 0);
KFF_OFFSET(SGradientOpacityStop, wLocation, 1);
KFF_OFFSET(SGradientOpacityStop, wMidpoint, 3);

#if __SIZEOF_POINTER__ == 4
// Five 4-byte fields end at 20 and the 2-byte count ends at 22; without packing the size would
// round up to 24.
KFF_SIZE(SGradientRequest, 22);
KFF_OFFSET(SGradientRequest, dwSize, 0);
KFF_OFFSET(SGradientRequest, dwReserved4, 4);
KFF_OFFSET(SGradientRequest, pStatus, 8);
KFF_OFFSET(SGradientRequest, pFile, 12);
KFF_OFFSET(SGradientRequest, hGradients, 16);
KFF_OFFSET(SGradientRequest, wGradientCount, 20);

KFF_SIZE(SGradientInfo, 268);
KFF_OFFSET(SGradientInfo, szName, 0);
KFF_OFFSET(SGradientInfo, hColorStops, 256);
KFF_OFFSET(SGradientInfo, hOpacityStops, 260);
KFF_OFFSET(SGradientInfo, wColorStopCount, 264);
KFF_OFFSET(SGradientInfo, wOpacityStopCount, 266);
#endif
