// Field order of the tiled image's records (32-bit target). The classes have
// virtual destructors, so their table pointer comes first.
#include <cstddef>

#include "pixel/LmdTileImage.h"
#include "pixel/QTileImage.h"
#include "platform/render/HiResolutionTimer.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

// Pins the byte layout of the tile image, its tile records and the timer at compile time, so that
// a moved field or a changed size stops a build with 4-byte pointers; with other pointer sizes
// nothing is checked.
#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)
#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), "sizeof " #type)

#if __SIZEOF_POINTER__ == 4

KFF_SIZE(CLockAccessorEx, 20);
KFF_SIZE(CQTileImage::CTileRef, 8);
KFF_SIZE(CQTileImage::CTileRow, 8);

// m_oLock takes the 20 bytes from 8 to 28, so if it grows, both counts behind it move and the
// total of 36 no longer holds.
KFF_SIZE(CQTileImage::CTileData, 36);
KFF_OFFSET(CQTileImage::CTileData, m_pBlock, 4);
KFF_OFFSET(CQTileImage::CTileData, m_oLock, 8);
KFF_OFFSET(CQTileImage::CTileData, m_nLockCount, 28);
KFF_OFFSET(CQTileImage::CTileData, m_nShareCount, 32);

KFF_SIZE(CQTileImage, 52);
KFF_OFFSET(CQTileImage, m_ePixelFormat, 4);
KFF_OFFSET(CQTileImage, m_eMemMethod, 8);
KFF_OFFSET(CQTileImage, m_rcView, 12);
KFF_OFFSET(CQTileImage, m_aGrid, 28);
KFF_OFFSET(CQTileImage, m_aPalette, 36);
KFF_OFFSET(CQTileImage, m_nGridColumns, 44);
KFF_OFFSET(CQTileImage, m_nGridRows, 48);
// The native subclass adds operations, no fields.
KFF_SIZE(CLmdTileImage, 52);

// m_dSecondsPerTick starts at 4, off an 8-byte boundary, so this layout needs a target that aligns
// it to 4 bytes.
KFF_SIZE(CHiResolutionTimer, 32);
KFF_OFFSET(CHiResolutionTimer, m_dSecondsPerTick, 4);
KFF_OFFSET(CHiResolutionTimer, m_bPerformanceCounter, 12);
KFF_OFFSET(CHiResolutionTimer, m_dStart, 16);
KFF_OFFSET(CHiResolutionTimer, m_dCountsPerSecond, 24);

#endif
