// The PNG codec's working record and scanline engine: Adam7 pass geometry,
// the work buffers, the five row filters both ways with the writer's filter
// choice, and the mapping between scanlines and bottom-up packed DIBs (the
// colour image in one DIB, transparency in an 8-bit DIB).
#pragma once

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "platform/memory/LockedBlock.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"
#include "framework/host/ImageRecords.h"

class CDecodeWarnings;
class CStatusControl;
class vcQFile;

// The unit in which compressed data is read and written.
constexpr uint32_t kPngStreamBufferSize = 32767;
constexpr uint32_t kAdam7PassCount = 7;
// Zero bytes kept in front of every row buffer: pixels left of the first read as 0.
constexpr uint32_t kPngRowLead = 8;
// Room behind every row buffer for the wide loads and stores of the filter kernels.
constexpr uint32_t kPngRowTail = 32;

enum EPngColorType : uint8_t {
    ePngColorGrey = 0,
    ePngColorRGB = 2,
    ePngColorIndexed = 3,
    ePngColorGreyAlpha = 4,
    ePngColorRGBA = 6,
};

enum EPngFilterType : uint8_t {
    ePngFilterNone = 0,
    ePngFilterSub = 1,
    ePngFilterUp = 2,
    ePngFilterAverage = 3,
    ePngFilterPaeth = 4,
};
// Filter mode of the writer that lets `PngChooseFilter` decide per row.
constexpr uint8_t kPngFilterAdaptive = 5;

struct SPaletteRemapEntry {
    int32_t nNewIndex;  // -1 until a pixel uses the entry
    RGBQUAD rgbColor;   // as the DIB holds it
};

struct SPaletteRemap {
    uint32_t nEntryCount = 0;  // 1 shifted left by the DIB bit count
    uint32_t nUsedCount = 0;
    CLockedBlock oEntries;     // SPaletteRemapEntry per palette index, locked while the writer runs
    SPaletteRemapEntry* pEntries = nullptr;  // its data
};

// One per call of DecodePNG or EncodePNG; everything it holds is released
// with it, whatever path the call takes.
struct SPngState {
    SPngState() = default;
    ~SPngState();
    SPngState(const SPngState&) = delete;
    SPngState& operator=(const SPngState&) = delete;

    CStatusControl* pStatus = nullptr;  // null: no progress reports
    uint8_t bWantImage = 0;             // reader: allocate and fill the DIBs
    uint8_t bKeepAlpha = 0;             // reader: hand the transparency DIB on
    uint8_t bRemapPalette = 0;          // writer: indices go through the palette remap
    uint16_t wInterlaced = 0;           // reader: 1 for Adam7
    int32_t nImageWidth = 0;
    int32_t nImageHeight = 0;
    uint16_t wDibBitCount = 0;  // reader: 1, 4, 8 or 24
    uint16_t wPlanes = 0;
    uint32_t dwColorCount = 0;
    uint32_t dwDibImageSize = 0;
    vcQFile* pFile = nullptr;  // writer: destination of the compressed data

    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    uint8_t nBitDepth = 0;
    uint8_t nColorType = 0;
    uint8_t nFilterMethod = 0;
    uint8_t nInterlaceMethod = 0;
    int32_t nTransparentColor = -1;
    uint8_t nBitsPerPixel = 0;
    uint32_t nPassWidth[kAdam7PassCount] = {};
    uint32_t nPassRowBytes[kAdam7PassCount] = {};
    uint32_t nPassHeight[kAdam7PassCount] = {};
    uint32_t nRowBytes = 0;
    uint32_t nRowFill = 0;

    QmmHandle hColorDib;
    QmmHandle hAlphaDib;
    CLockedBlock oInputBuffer;
    CLockedBlock oOutputBuffer;
    CLockedBlock oRowA;
    CLockedBlock oRowB;
    CLockedBlock oRowC;
    // The DIBs' locks, held while the engine works on their rows.
    CLockedBlock oColorLock;
    CLockedBlock oAlphaLock;
    uint8_t* pInput = nullptr;
    uint8_t* pOutput = nullptr;
    // Rows by role; the roles move between the three blocks as rows complete.
    uint8_t* pRowA = nullptr;
    uint8_t* pRowB = nullptr;
    uint8_t* pRowC = nullptr;
    uint8_t* pWritePos = nullptr;
    uint8_t* pResultRow = nullptr;
    // Wide counter: a 16-bit one wraps at row 32768, within what IHDR allows.
    uint32_t nRowInPass = 0;
    uint8_t bExpectFilterByte = 0;
    BITMAPINFOHEADER* pColorHeader = nullptr;
    BITMAPINFOHEADER* pAlphaHeader = nullptr;
    uint8_t nFilterType = 0;
    uint16_t nPaletteCount = 0;
    uint32_t nPassCount = 0;
    uint32_t nCurrentPass = 0;
    uint32_t dwIdatLength = 0;
    uint32_t dwCrc = 0;

    SCreatorData oCreator;
    SResolution oResolution{};
    SPaletteRemap oRemap;

    // Pixel rows of the locked DIBs (row 0 is the bottom image row).
    uint8_t* pColorBits = nullptr;
    uint8_t* pAlphaBits = nullptr;
    uint32_t nColorStride = 0;
    uint32_t nAlphaStride = 0;
    // Reader: every row of every pass has arrived.
    bool bImageComplete = false;
    // Reader: the image's zlib stream has ended (or is past use).
    bool bStreamEnded = false;
    // Reader: the stream went on after the last row; the rest is not inflated.
    bool bDataAfterImage = false;
    // Reader: the stream could not be inflated before the last row.
    bool bDamagedData = false;
    // Reader: rows placed; with none there is nothing to show.
    uint32_t nRowsDelivered = 0;
    // Reader: the decode report the warnings go to; none, they are not kept.
    CDecodeWarnings* pWarnings = nullptr;
    // Writer: widen 1- and 4-bit grey samples to 8 bits (grey with alpha).
    uint8_t nGreySourceBits = 0;
    // The DIB blocks are the state's own (the reader's) and die with it; the
    // writer's belong to the host.
    bool bOwnsDibs = true;
};

// Bytes per complete pixel as the filters see them: 1 for every depth below 8.
inline uint32_t PngFilterBpp(const SPngState& state) { return (state.nBitsPerPixel + 7u) / 8u; }

// The pass geometry from width, height, bits per pixel and interlace method;
// false when a row does not fit the 32-bit sizes of the engine.
bool PngSetPassGeometry(SPngState& state);
// Image row and column of a pass's row r and column i.
uint32_t PngImageRow(const SPngState& state, uint32_t pass, uint32_t passRow);

CErrorAutoThrow PngAllocBuffers(SPngState& state);
// Unlocks and frees the stream and row buffers.
void PngFreeBuffers(SPngState& state);
// Locks a packed DIB held in the state and notes where its rows lie: 102 when
// the block cannot be locked, 101 when its header does not describe the block
// (an uncompressed, bottom-up DIB whose rows lie inside it).
QuorErrorCode PngLockDib(SPngState& state, bool alpha);
// Colour-table entries in front of a packed DIB's pixels: colours used, or
// 2 to the bit count when that is 0 (none at 16 bits and more).
uint32_t PngDibTableEntries(const BITMAPINFOHEADER& header);
// The first pixel row of a packed DIB whose header PngLockDib accepted.
uint8_t* PngDibPixels(BITMAPINFOHEADER* header);
void PngUnlockDibs(SPngState& state);
// Reader: the DIB bit count, colour count and image size for the header.
void PngDescribeDibs(SPngState& state);
// Reader: builds the colour DIB (and the transparency DIB for colour types 4
// and 6) for the header in the state, zero-filled, locked, with its grey
// entries; throws 102 when a block cannot be had.
void PngCreateDibs(SPngState& state);
// Unlocks and frees the remap block.
void PngFreeRemap(SPngState& state);

// Reader: the first `produced` bytes of the output buffer, as rows. Bytes
// after the last row set bDataAfterImage and are dropped.
CErrorAutoThrow PngConsumeInflated(SPngState& state, uint32_t produced);
CErrorAutoThrow PngDeliverRow(SPngState& state);
CErrorAutoThrow PngUnfilterRow(SPngState& state);

// Writer.
CErrorAutoThrow PngFetchRow(SPngState& state, uint8_t filterMode);
uint8_t PngChooseFilter(SPngState& state);
CErrorAutoThrow PngFilterRow(SPngState& state, uint8_t filterType);
// Every row of every pass through PngFetchRow into one zlib stream, written as
// IDAT data: the rows are compressed in slices of at most 4 MiB, each by
// libdeflate or zlib's run strategy, so a writer holds a slice and its output
// beside the image, not a second copy of it.
CErrorAutoThrow PngCompressRows(SPngState& state, uint8_t filterMode);
// Bytes of every filtered row of every pass, each with its filter byte.
uint64_t PngFilteredSize(const SPngState& state);
// Images whose filtered rows fit this are compressed in one piece, larger ones
// in slices (PngCompressRows): the piece and its output are held beside the
// image, so only a small image may take that path and a writer holds one copy
// of a large image plus a slice.
constexpr uint64_t kPngWholeImageLimit = uint64_t(4) << 20;
// Every row of every pass through PngFetchRow into one block, compressed as
// one zlib stream (by libdeflate, or zlib's run strategy where samples of the
// rows say it packs them smaller) and written as IDAT data; 101 above
// kPngWholeImageLimit.
CErrorAutoThrow PngCompressImage(SPngState& state, uint8_t filterMode);
CErrorAutoThrow PngRemapRow(SPngState& state, uint32_t count, const uint8_t* source, uint8_t* destination);

// A chunk or bytes left out, into the decode report when there is one.
void PngNote(SPngState& state, QuorErrorCode code);
// Damage worked around, the same way.
void PngDamage(SPngState& state, QuorErrorCode code);

// Progress of the current row; throws 100 when the user cancelled.
void PngTickProgress(SPngState& state);

namespace png_detail {
// The row filters on raw memory, for the engine and its tests. `row` and
// `prev` have kPngRowLead zero bytes in front and kPngRowTail bytes of room
// behind; `prev` is all zeros in the first row of a pass.
void UnfilterRow(uint8_t type, uint8_t* row, const uint8_t* prev, size_t count, uint32_t bpp);
void FilterRow(uint8_t type, const uint8_t* raw, const uint8_t* prev, uint8_t* out, size_t count, uint32_t bpp);
// Sum of the filtered bytes taken as signed magnitudes; stops once it reaches `limit`.
uint64_t FilterCost(uint8_t type, const uint8_t* raw, const uint8_t* prev, size_t count, uint32_t bpp,
                    uint64_t limit);
}  // namespace png_detail
