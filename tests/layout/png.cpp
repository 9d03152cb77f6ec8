// The PNG writer's options among the format parameters shared with the host:
// they lie before the record's first pointer, so on every target.
#include <cstddef>

#include "framework/host/ImageRecords.h"

#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)

KFF_OFFSET(SEncodeParms, bInterlaced, 41);
KFF_OFFSET(SEncodeParms, bReducePalette, 132);
KFF_OFFSET(SEncodeParms, bAlphaFromChannel, 133);
KFF_OFFSET(SEncodeParms, dwGamma, 136);
KFF_OFFSET(SEncodeParms, dwNativeValue1, 140);
