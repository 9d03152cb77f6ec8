// Layout of the pixel buffer records shared with the host (32-bit target).
#include <cstddef>

#include "framework/host/ChannelRecords.h"
#include "pixel/RowIterator.h"

#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)
#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), "sizeof " #type)

// 32-bit enumerations, on both targets.
KFF_SIZE(EPixelFormat, 4);
// An enumeration of another width would shift what follows it in a record: in CRowIterator,
// m_eMode, m_eChannel and m_eAccessFormat stand 4 bytes apart at 92, 96 and 100.
KFF_SIZE(ERowAccessMode, 4);
KFF_SIZE(EChannelAccess, 4);
KFF_SIZE(EChannelSelect, 4);

#if __SIZEOF_POINTER__ == 4

KFF_SIZE(SPixelBuffer, 28);
KFF_OFFSET(SPixelBuffer, ePixelFormat, 0);
KFF_OFFSET(SPixelBuffer, nWidth, 4);
KFF_OFFSET(SPixelBuffer, nHeight, 8);
KFF_OFFSET(SPixelBuffer, pTopRow, 12);
KFF_OFFSET(SPixelBuffer, nStride, 16);
KFF_OFFSET(SPixelBuffer, nPaletteEntries, 20);
KFF_OFFSET(SPixelBuffer, pPalette, 24);

// The shared array's 8 bytes are part of CRowIterator's layout: m_aBands runs from 20 to 28, where
// m_aPalette starts, and m_aRowTable from 56 to 64, where m_rcImage starts.
KFF_SIZE(TSharedArray<SRowBand>, 8);

KFF_SIZE(SRowBand, 80);
KFF_OFFSET(SRowBand, m_pBlock, 0);
KFF_OFFSET(SRowBand, m_oLock, 4);
KFF_OFFSET(SRowBand, m_oPixels, 24);
// The lock offset and length have 8 bytes of room each, even on a 32-bit target.
KFF_OFFSET(SRowBand, m_nLockOffset, 56);
KFF_OFFSET(SRowBand, m_nLockLength, 64);
KFF_OFFSET(SRowBand, m_nLockCount, 72);

KFF_SIZE(SRowCopy, 16);
KFF_OFFSET(SRowCopy, pBuffer, 0);
KFF_OFFSET(SRowCopy, nByteOffset, 4);
KFF_OFFSET(SRowCopy, nPixels, 8);
KFF_OFFSET(SRowCopy, nHandOuts, 12);

// Other records embed 124-byte iterators by value, so a field added here moves whatever follows
// them, in this area and in the layer and composite records of records.cpp.
KFF_SIZE(CRowIterator, 124);
KFF_OFFSET(CRowIterator, m_eNativeFormat, 0);
KFF_OFFSET(CRowIterator, m_rcBands, 4);
KFF_OFFSET(CRowIterator, m_aBands, 20);
KFF_OFFSET(CRowIterator, m_aPalette, 28);
KFF_OFFSET(CRowIterator, m_nPaletteEntries, 36);
KFF_OFFSET(CRowIterator, m_nStorageWidth, 40);
KFF_OFFSET(CRowIterator, m_nStorageHeight, 44);
KFF_OFFSET(CRowIterator, m_pfnReadRow, 48);
KFF_OFFSET(CRowIterator, m_pfnWriteRow, 52);
KFF_OFFSET(CRowIterator, m_aRowTable, 56);
KFF_OFFSET(CRowIterator, m_rcImage, 64);
KFF_OFFSET(CRowIterator, m_ptOrigin, 80);
KFF_OFFSET(CRowIterator, m_nNativeBitsPerPixel, 88);
KFF_OFFSET(CRowIterator, m_eMode, 92);
KFF_OFFSET(CRowIterator, m_eChannel, 96);
KFF_OFFSET(CRowIterator, m_eAccessFormat, 100);
KFF_OFFSET(CRowIterator, m_pRowCopies, 104);
KFF_OFFSET(CRowIterator, m_dwUser, 108);
KFF_OFFSET(CRowIterator, m_dwReserved1, 112);
KFF_OFFSET(CRowIterator, m_nChannelOffset, 116);
KFF_OFFSET(CRowIterator, m_dwReserved2, 120);

// The parts add up as 4 + 256 for the name, + 124 for the iterator = 384, + 16 for the rectangle =
// 400; the flag and reserved bytes fill the rest to 404.
KFF_SIZE(SAlphaChannelData, 404);
KFF_OFFSET(SAlphaChannelData, dwSize, 0);
KFF_OFFSET(SAlphaChannelData, szName, 4);
KFF_OFFSET(SAlphaChannelData, itChannel, 260);
KFF_OFFSET(SAlphaChannelData, rcChannel, 384);
KFF_OFFSET(SAlphaChannelData, bChannelFlag, 400);
KFF_OFFSET(SAlphaChannelData, byReserved, 401);

// The iterator ends at 4 + 124 = 128 and the 16-byte rectangle at 144, with no padding.
KFF_SIZE(SSelectionData, 144);
KFF_OFFSET(SSelectionData, dwSize, 0);
KFF_OFFSET(SSelectionData, itSelection, 4);
KFF_OFFSET(SSelectionData, rcSelection, 128);

#endif
