// Layout of what the PSD reader hands the host beside the shared records: the
// 12-byte guide entries of the extended information (32-bit target).
#include <cstddef>

#include "framework/host/ImageRecords.h"

#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)
#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), "sizeof " #type)

// No pointers: the same on every target.
KFF_SIZE(SExtendedEntry, 12);
KFF_OFFSET(SExtendedEntry, dwValue0, 0);  // reserved, 0
KFF_OFFSET(SExtendedEntry, dwValue1, 4);  // position in pixels
KFF_OFFSET(SExtendedEntry, dwValue2, 8);  // orientation: 1 vertical, 0 horizontal
