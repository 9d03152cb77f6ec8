// Packed DIBs: the check every DIB from outside passes, normalisation into
// the library's normal form (40-byte header, no compression, full colour
// table, bottom-up DWORD-aligned rows with zeroed ends), RLE expansion, new
// DIBs and image information.
#pragma once

#include <cstdint>

#include "pixel/ColorRef.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinDefs.h"
#include "platform/windows/WinTypes.h"

class CDibIterator;
class CRowIterator;
class CStatusControl;

// How a consumer reads the colour table of a packed DIB.
enum EDibTableRule : int32_t {
    // Windows: biClrUsed entries, or 2^bits up to 8 bits; any compression the format allows.
    eDibTableWindows,
    // The contiguous buffer: as Windows, but 16 bits (the library's index or
    // grey plus alpha) counts as 8; uncompressed only.
    eDibTableIterator,
    // A normalised DIB: always the full table of 2^bits up to 16 bits (256 at
    // 16), none above, whatever biClrUsed says; uncompressed only.
    eDibTableFull,
};

// Where the parts of a checked packed DIB lie, offsets from the header's start.
struct SPackedDibInfo {
    uint32_t nHeaderBytes;  // biSize
    uint32_t nMaskBytes;    // 12 when bit-field masks follow a 40-byte header
    uint32_t nTableEntries;
    uint64_t nTableOffset;
    uint64_t nBitsOffset;
    uint64_t nStride;
    uint64_t nDataBytes;  // pixel data present: the rows, or the compressed stream
    int32_t nWidth;
    int32_t nHeight;  // rows, always positive
    bool bTopDown;
};

// Block size meaning "not known": only the header's own consistency is checked.
constexpr uint64_t kUnknownDibBlockBytes = UINT64_MAX;
// Flag of ValidatePackedDib: bit-field masks are given by the caller, not stored.
constexpr uint32_t kDibMasksNotStored = 1;

// Checks a packed DIB against the block that holds it, in overflow-checked
// arithmetic: header size (40 to 124), width, height, planes, bit count,
// compression, colour count against the depth, image size, and that header,
// masks, colour table and pixels lie inside the block; 101 when any does not
// hold. The block must hold at least the 40 header bytes when its size is known.
CErrorAutoThrow ValidatePackedDib(const BITMAPINFOHEADER* header, uint64_t blockBytes, EDibTableRule rule,
                                  SPackedDibInfo* info, uint32_t flags = 0);

// Brings a packed DIB into the normal form; *destination may be the source
// block itself (normalised in place) or a new block (16 and 32 bits, RLE).
// The masks are those of a bit-field DIB that does not store them; all three
// 0: read from the block when needed.
CErrorAutoThrow FixDib(CComQIPtr<IBinAccessor>& source, CComQIPtr<IBinAccessor>* destination, DWORD redMask,
                       DWORD greenMask, DWORD blueMask);
// A 16- or 32-bit DIB to a new 24-bit one.
CErrorAutoThrow ConvertDibTo24Bit(CComQIPtr<IBinAccessor>& source, CComQIPtr<IBinAccessor>* destination, DWORD redMask,
                                  DWORD greenMask, DWORD blueMask);
// What an RLE stream did besides drawing, as flags: it stopped before its end
// code with rows still to come, or its runs and moves reached outside the image.
enum ERleDamage : uint32_t { eRleIntact = 0, eRleEndsEarly = 1, eRleOutsideImage = 2 };

// An RLE8 or RLE4 DIB to a new uncompressed DIB of the same bit count, with a
// 40-byte header. A stream that ends early leaves the remaining pixels 0, and
// what falls outside the image is dropped; `damage` (optional) says which happened.
CErrorAutoThrow ExpandRleDib(CStatusControl* status, CComQIPtr<IBinAccessor>& source,
                             CComQIPtr<IBinAccessor>* destination, uint32_t* damage = nullptr);

// A new zero-filled packed DIB in the normal form, with its colour table and
// an optional fill colour.
CErrorAutoThrow NewDib(CComQIPtr<IBinAccessor>* out, int width, int height, int bitCount, bool grey,
                       const CColorRef* fill, const RGBQUAD* palette, int colors);

// Width, height and bit count (each cut to 16 bits) and greyness of the
// access format; every output may be null.
CErrorAutoThrow GetImageInfo(const CRowIterator* iterator, WORD* width, WORD* height, WORD* bitCount, BOOL* isGrey);
CErrorAutoThrow GetImageInfo(const CDibIterator* iterator, WORD* width, WORD* height, WORD* bitCount, BOOL* isGrey);
