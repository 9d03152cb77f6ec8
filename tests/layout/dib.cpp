// Layout of the contiguous pixel buffer, its row-walking record and the
// memory wrapper (32-bit target): the field order is fixed.
#include <cstddef>

#include "pixel/DibIterator.h"
#include "pixel/MemoryWrapper.h"

#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)
#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), "sizeof " #type)

#if __SIZEOF_POINTER__ == 4

KFF_SIZE(SRowLayout, 28);
KFF_OFFSET(SRowLayout, pCurrentRow, 0);
KFF_OFFSET(SRowLayout, nCurrentRow, 4);
KFF_OFFSET(SRowLayout, pFirstRow, 8);
KFF_OFFSET(SRowLayout, pLastRow, 12);
KFF_OFFSET(SRowLayout, nPixelStep, 16);
KFF_OFFSET(SRowLayout, nRowBytes, 20);
KFF_OFFSET(SRowLayout, nStride, 24);

// A class with virtual operations: offsets after the table pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
KFF_OFFSET(CDibIterator, m_pfnReadRow, 4);
KFF_OFFSET(CDibIterator, m_pfnWriteRow, 8);
KFF_OFFSET(CDibIterator, m_oPixels, 12);
KFF_OFFSET(CDibIterator, m_pBlock, 40);
KFF_OFFSET(CDibIterator, m_rcView, 44);
KFF_OFFSET(CDibIterator, m_nNativeBitsPerPixel, 60);
KFF_OFFSET(CDibIterator, m_nBitPhase, 64);
KFF_OFFSET(CDibIterator, m_nPaletteEntries, 68);
KFF_OFFSET(CDibIterator, m_pPalette, 72);
KFF_OFFSET(CDibIterator, m_bFlip, 76);
KFF_OFFSET(CDibIterator, m_bDirect, 77);
KFF_OFFSET(CDibIterator, m_eMode, 80);
KFF_OFFSET(CDibIterator, m_eChannel, 84);
KFF_OFFSET(CDibIterator, m_eAccessFormat, 88);
KFF_OFFSET(CDibIterator, m_nChannelOffset, 92);
KFF_OFFSET(CDibIterator, m_pRowCopies, 96);
#pragma GCC diagnostic pop

// Table pointer, block size, base address, reference count, lock count.
KFF_SIZE(CMemoryWrapper, 20);

#endif
