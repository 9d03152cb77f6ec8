/*
 * Stores an image in bands of 128 bottom-up rows and hands rows out directly or as converted
 * copies. Create locks the bands for the storage's lifetime and records each row's address; views
 * share bands, row table and palette but keep their own origin, access format and copies.
 * GetRowSpanImpl picks the stored address or a CRowCopyCache buffer, and the last ReleaseRow
 * converts a written copy back. Pending copies need the converters and height they were made with,
 * so a change of access or storage releases them first. Copy works band by band when neither side
 * converts.
 */
#include "pixel/RowIterator.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "pixel/RowCopyCache.h"
#include "pixel/BlitCopy.h"
#include "pixel/Palette.h"
#include "pixel/RowConverters.h"

namespace {

constexpr int kBandRows = CRowIterator::kBandRows;
// Band blocks come in whole multiples of this, so that rows stay 16-byte aligned.
constexpr uint64_t kBlockGranularity = 65536;

CQMemStats& Stats() {
    CQMemManager::GetMgr();
    return CQMemManager::m_oStatistics;
}

// Geometry of a storage, all in 64 bits so that no size wraps.
struct SGeometry {
    uint64_t nRowBytes;    // R: bits per pixel x width rounded up to 128, in bytes
    uint64_t nBlockBytes;  // S: 128 rows rounded up to 64 KB
    uint64_t nBands;       // N
};

// False for sizes the storage cannot describe: a row stride must fit its
// signed 32-bit field and a band block the memory manager's 32-bit lock length.
bool ComputeGeometry(int width, int height, int bitsPerPixel, SGeometry* geometry) {
    if (width < 1 || height < 1 || bitsPerPixel < 1) return false;
    // Widths round up to 128 pixels, so a row is a multiple of 16 bytes at any depth. 100 x 300
    // pixels of 24 bits give 128 x 3 = 384 bytes a row, 49152 a band, a 65536-byte block and 3
    // bands.
    const uint64_t roundedWidth = (uint64_t(width) + kBandRows - 1) / kBandRows * kBandRows;
    const uint64_t rowBytes = uint64_t(bitsPerPixel) * roundedWidth / 8;
    const uint64_t bandBytes = rowBytes * kBandRows;
    const uint64_t blockBytes = (bandBytes + kBlockGranularity - 1) / kBlockGranularity * kBlockGranularity;
    if (rowBytes > uint64_t(INT32_MAX) || blockBytes > uint64_t(UINT32_MAX)) return false;
    geometry->nRowBytes = rowBytes;
    geometry->nBlockBytes = blockBytes;
    geometry->nBands = (uint64_t(height) + kBandRows - 1) / kBandRows;
    return true;
}

// The pixel written by Fill, in the access format. For 1 and 4 bits it is a
// pattern byte; false when the colour cannot be expressed in the format.
bool BuildFillPixel(const CColorRef& colour, EPixelFormat format, const RGBQUAD* palette, int nColors, BYTE pixel[8],
                    int* bytes) {
    // The colour getters return nonzero when they fail, hence the returns of false. `pixel` must
    // hold 8 bytes whatever the format: some cases write beyond the *bytes they report, such as
    // the alpha of ePixelGrey8.
    int index = 0, alpha = 0;
    BYTE r = 0, g = 0, b = 0, a = 0;
    auto put16 = [&](int at, uint32_t v) {
        pixel[at] = static_cast<BYTE>(v);
        pixel[at + 1] = static_cast<BYTE>(v >> 8);
    };
    switch (format) {
        case ePixelIndexed1:
            if (colour.GetIndex(&index, nColors, palette)) return false;
            pixel[0] = index != 0 ? 0xFF : 0x00;
            *bytes = 1;
            return true;
        case ePixelIndexed4:
            if (colour.GetIndex(&index, nColors, palette)) return false;
            // The index goes into both nibbles, so the byte can be repeated at either phase: index
            // 5 gives 0x55.
            pixel[0] = static_cast<BYTE>(((index & 15) << 4) | (index & 15));
            *bytes = 1;
            return true;
        case ePixelIndexed8:
            if (colour.GetIndex(&index, nColors, palette)) return false;
            pixel[0] = static_cast<BYTE>(index);
            *bytes = 1;
            return true;
        case ePixelIndexedAlpha8:
            if (colour.GetIndexAlpha(&index, &alpha, nColors, palette)) return false;
            pixel[0] = static_cast<BYTE>(index);
            pixel[1] = static_cast<BYTE>(alpha);
            *bytes = 2;
            return true;
        case ePixelGrey8:
        case ePixelGreyAlpha8:
            if (colour.GetGreyAlpha(&g, &a)) return false;
            pixel[0] = g;
            pixel[1] = a;
            *bytes = format == ePixelGrey8 ? 1 : 2;
            return true;
        case ePixelRGB24:
        case ePixelRGBA32:
        case ePixelRGBA32Premultiplied:
            // Straight values, for the premultiplied format too.
            if (colour.GetRGBA(&r, &g, &b, &a, 0, nullptr)) return false;
            pixel[0] = b;
            pixel[1] = g;
            pixel[2] = r;
            pixel[3] = a;
            *bytes = format == ePixelRGB24 ? 3 : 4;
            return true;
        case ePixelGrey16:
        case ePixelGreyAlpha16:
        case ePixelRGB48:
        case ePixelRGBA64: {
            if (colour.GetRGBA(&r, &g, &b, &a, 0, nullptr)) return false;
            uint32_t r16, g16, b16, a16;
            colour.GetRGBA16(&r16, &g16, &b16, &a16);
            if (format == ePixelGrey16 || format == ePixelGreyAlpha16) {
                put16(0, colour.GetGrey16());
                put16(2, a16);
                *bytes = format == ePixelGrey16 ? 2 : 4;
            } else {
                put16(0, b16);
                put16(2, g16);
                put16(4, r16);
                put16(6, a16);
                *bytes = format == ePixelRGB48 ? 6 : 8;
            }
            return true;
        }
        default: return false;
    }
}

// Repeats the first `unit` bytes of `row` up to `total` bytes.
void Replicate(BYTE* row, size_t unit, size_t total) {
    // The filled part doubles with each copy and stays a whole number of units, so the pattern
    // keeps its phase; the last copy is cut to what is left. Unit 3 and total 10 fill 3, 6, then
    // 10 bytes. Source and target cannot overlap, as n is at most `filled`.
    size_t filled = unit;
    while (filled < total) {
        const size_t n = filled < total - filled ? filled : total - filled;
        std::memcpy(row + filled, row, n);
        filled += n;
    }
}

// Copies `bytes` bytes of a sub-byte row, merging the first and last bytes
// through their masks so that pixels outside the row keep their bits.
void MergeRow(BYTE* destination, const BYTE* source, size_t bytes, BYTE firstMask, BYTE lastMask) {
    // Set mask bits come from the source, clear ones stay. In a single byte both edges apply at
    // once, so the masks are combined. `bytes` must be at least 1, or the index of the last byte
    // wraps.
    if (bytes == 1) {
        const BYTE m = firstMask & lastMask;
        destination[0] = static_cast<BYTE>((destination[0] & ~m) | (source[0] & m));
        return;
    }
    destination[0] = static_cast<BYTE>((destination[0] & ~firstMask) | (source[0] & firstMask));
    if (bytes > 2) std::memcpy(destination + 1, source + 1, bytes - 2);
    destination[bytes - 1] = static_cast<BYTE>((destination[bytes - 1] & ~lastMask) | (source[bytes - 1] & lastMask));
}

bool FindRowIteratorConverters(EPixelFormat native, EPixelFormat access, SRowConverterPair* pair) {
    // The banded buffer also hands indexed-alpha rows out as plain indices.
    if (native == ePixelIndexedAlpha8 && access == ePixelIndexed8) {
        *pair = SRowConverterPair{ConvertDropAlpha8, ConvertAddOpaqueAlpha8};
        return true;
    }
    return FindPixelFormatConverters(native, access, pair);
}

}  // namespace

// ---------------------------------------------------------------------------
// Bands

SRowBand::SRowBand() noexcept
    : m_oPixels{ePixelNone, 0, 0, nullptr, 0, 0, nullptr},
      m_dwUnused(0),
      m_nLockOffset(0),
      m_nLockLength(0),
      m_nLockCount(0),
      m_dwUnused2(0) {}

// Maps the block on the first lock only; nested calls just raise the count. The result is eErrNone
// even when the mapping fails, so callers test m_oPixels.pTopRow, which is then null with the
// count still 0. For 100 rows with a stride of -384 the top row lies 99 x 384 = 38016 bytes into
// the block.
CErrorAutoThrow SRowBand::Lock() {
    if (m_nLockCount <= 0) {
        BYTE* address = static_cast<BYTE*>(m_oLock.Lock(m_pBlock.Get(), static_cast<unsigned>(m_nLockOffset),
                                                        static_cast<unsigned>(m_nLockLength), QMM_HERE));
        // Rows lie bottom-up: the top row is the block's last.
        if (address && m_oPixels.nStride < 0 && m_oPixels.nHeight > 0)
            address += int64_t(m_oPixels.nHeight - 1) * -int64_t(m_oPixels.nStride);
        m_oPixels.pTopRow = address;
        m_nLockCount = 0;
    }
    if (m_oPixels.pTopRow) ++m_nLockCount;
    return eErrNone;
}

void SRowBand::Unlock() {
    if (m_nLockCount <= 0) return;
    if (--m_nLockCount == 0) {
        m_oLock.Unlock();
        m_oPixels.pTopRow = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Construction, sharing and freeing

CRowIterator::CRowIterator() : m_pRowCopies(nullptr) { ResetFields(); }

CRowIterator::CRowIterator(const CRowIterator& other) : CRowIterator() { *this = other; }

CRowIterator::~CRowIterator() { Destroy(); }

uint64_t CRowIterator::StorageBytes(int width, int height, int bitsPerPixel) {
    SGeometry geometry;
    if (!ComputeGeometry(width, height, bitsPerPixel, &geometry)) return 0;
    return geometry.nBands * geometry.nBlockBytes;
}

void CRowIterator::ResetFields() {
    m_eNativeFormat = ePixelNone;
    m_rcBands = RECT{0, 0, 0, 0};
    m_nPaletteEntries = 0;
    m_nStorageWidth = 0;
    m_nStorageHeight = 0;
    m_pfnReadRow = nullptr;
    m_pfnWriteRow = nullptr;
    m_rcImage = RECT{0, 0, 0, 0};
    m_ptOrigin = POINT{0, 0};
    m_nNativeBitsPerPixel = 0;
    m_eMode = eAccessReadWrite;
    m_eChannel = eChannelNone;
    m_eAccessFormat = ePixelNone;
    m_dwUser = 0;
    m_dwReserved1 = 0;
    m_nChannelOffset = 0;
    m_dwReserved2 = 0;
}

// Must run while GetHeight() still gives the height the table was made for and the old converters
// are installed, because pending copies are written back here. Without a table it does nothing.
void CRowIterator::ReleaseCopyTable() {
    CRowCopyCache::DeleteTable(m_pRowCopies, GetHeight(),
                               [this](int row, const SRowCopy& copy) { WriteBackCopy(row, copy); });
}

void CRowIterator::Destroy() { FreeStorage(); }

void CRowIterator::FreeStorage() {
    // Pending copies go back to the storage before it goes.
    ReleaseCopyTable();
    // The last view holding the row table drops the lock that creation took.
    if (m_aRowTable.UseCount() == 1 && m_aBands.Get()) {
        for (int k = 0; k < m_rcBands.bottom; ++k) m_aBands[k].Unlock();
    }
    // Comes after the unlocking loop, which reads m_rcBands.bottom: with that bound already 0 the
    // bands would stay locked.
    ResetFields();
    m_aBands.Release();
    m_aRowTable.Release();
    m_aPalette.Release();
}

// Makes this view another holder of the source's storage, handing out native rows for reading and
// writing. Converters and copies are not taken over; operator= sets them up again itself. No band
// is locked here, as the lock taken by Create serves all holders.
CErrorAutoThrow CRowIterator::ShareStorage(const CRowIterator& source) {
    if (&source == this) {
        // Only the view's own conversion state is reset.
        ReleaseCopyTable();
        m_pfnReadRow = m_pfnWriteRow = nullptr;
        m_eAccessFormat = m_eNativeFormat;
        m_eMode = eAccessReadWrite;
        m_eChannel = eChannelNone;
        m_nChannelOffset = 0;
        m_dwUser = 0;
        m_dwReserved1 = 0;
        return eErrNone;
    }
    // References first, in case the source's storage is what this view frees.
    const TSharedArray<SRowBand> bands = source.m_aBands;
    const TSharedArray<BYTE*> rows = source.m_aRowTable;
    const TSharedArray<RGBQUAD> palette = source.m_aPalette;
    // With `rows` held above, the use count stays over 1 if both views already share the storage,
    // so the bands keep their lock.
    FreeStorage();
    m_aBands = bands;
    m_aRowTable = rows;
    m_aPalette = palette;
    m_eNativeFormat = source.m_eNativeFormat;
    m_rcBands = source.m_rcBands;
    m_nPaletteEntries = source.m_nPaletteEntries;
    m_nStorageWidth = source.m_nStorageWidth;
    m_nStorageHeight = source.m_nStorageHeight;
    m_rcImage = source.m_rcImage;
    m_ptOrigin = source.m_ptOrigin;
    m_nNativeBitsPerPixel = GetFormatBitsPerPixel(m_eNativeFormat);
    m_eAccessFormat = m_eNativeFormat;
    return eErrNone;
}

// Sharing comes first, so that freeing the source is not the last release and the creation lock
// passes to this view. Copies still out in the source are written back into the shared storage on
// the way; its access format, channel and mode are not carried over.
void CRowIterator::MoveFrom(CRowIterator& source) {
    if (&source == this) return;
    ShareStorage(source);
    source.FreeStorage();
}

// Ends with a view on the same storage that has its own converters and copy table. Copies the
// other view still has out are not written back first, so this view reads the storage as it
// stands. The mode is carried over only together with a conversion.
CRowIterator& CRowIterator::operator=(const CRowIterator& other) {
    if (&other == this) return *this;
    FreeStorage();
    if (!other.HasStorage()) return *this;
    ShareStorage(other);
    if (other.m_eChannel != eChannelNone) {
        SetChannelAccess(other.m_eChannel, other.m_eMode);
    } else if (other.m_eAccessFormat != other.m_eNativeFormat) {
        SetAccessPixelFormat(other.m_eAccessFormat, other.m_eMode);
    }
    m_dwUser = other.m_dwUser;
    return *this;
}

// ---------------------------------------------------------------------------
// Creation

CErrorAutoThrow CRowIterator::Create(int width, int height, EPixelFormat format, const CColorRef* fill,
                                     const RGBQUAD* palette, int paletteEntries) {
    // The old storage goes before the checks, so a refused call leaves the view empty. `palette`
    // must therefore not point into this view's own palette, which may be freed here. The new
    // storage is built in locals and taken over only when it is complete.
    FreeStorage();
    if (format < ePixelIndexed1 || format > ePixelRGBA64Premultiplied) return eErrInvalidParameter;
    const CPixelFormat descriptor(format);
    const int bits = descriptor.GetBitsPerPixel();
    SGeometry geometry;
    if (!ComputeGeometry(width, height, bits, &geometry)) return eErrInvalidParameter;
    const int32_t rowBytes = static_cast<int32_t>(geometry.nRowBytes);
    const int bandCount = static_cast<int>(geometry.nBands);
    Stats().LogNewDibEx(geometry.nBands * geometry.nBlockBytes);

    TSharedArray<RGBQUAD> newPalette;
    int entries = 0;
    if (descriptor.IsIndexed()) {
        // The array has room for each index the depth can express, with unused entries zero: 10
        // entries for ePixelIndexed4 still allocate 16. A negative or too large count means the
        // full size, and a given palette must then hold that many.
        const int size = 1 << descriptor.GetBitsPerChannel();
        if (!newPalette.Attach(new (std::nothrow) RGBQUAD[size]())) return eErrOutOfMemory;
        entries = (paletteEntries < 0 || paletteEntries > size) ? size : paletteEntries;
        const RGBQUAD* from = palette ? palette : GetDefaultPalette(entries, format);
        if (entries > 0) std::memcpy(newPalette.Get(), from, sizeof(RGBQUAD) * size_t(entries));
    }

    TSharedArray<BYTE*> newRows;
    TSharedArray<SRowBand> newBands;
    if (!newRows.Attach(new (std::nothrow) BYTE*[size_t(height)]())) return eErrOutOfMemory;
    if (!newBands.Attach(new (std::nothrow) SRowBand[size_t(bandCount)])) return eErrOutOfMemory;

    for (int k = bandCount - 1; k >= 0; --k) {
        SRowBand& band = newBands[k];
        // The stride is negative because rows lie bottom-up. The palette pointer is a plain one,
        // so the band relies on m_aPalette being held along with m_aBands.
        band.m_oPixels = SPixelBuffer{format, width, kBandRows, nullptr, -rowBytes, entries, newPalette.Get()};
        band.m_nLockOffset = 0;
        band.m_nLockLength = static_cast<int64_t>(geometry.nBlockBytes);
        band.m_nLockCount = 0;
        // Always zeroed: a fill may write nothing (a colour the format cannot
        // hold), and the padding beyond the width is never written at all.
        band.m_pBlock = _QMM_AllocEX(geometry.nBlockBytes, true, eQmmMethodGrowable, QMM_HERE);
        if (!band.m_pBlock) return eErrOutOfMemory;
    }
    // Has to precede Lock, which derives the top row's address from nHeight: for 300 rows the last
    // band has 44, and its top row lies 43 strides into the block.
    if (height % kBandRows) newBands[bandCount - 1].m_oPixels.nHeight = height % kBandRows;

    // This lock is held until the last view frees the storage, which keeps the addresses in the
    // row table valid. Row 130 is found as band 1, row 2.
    for (int k = 0; k < bandCount; ++k) {
        SRowBand& band = newBands[k];
        band.Lock();
        if (!band.m_oPixels.pTopRow) return eErrOutOfMemory;
        for (int i = 0; i < band.m_oPixels.nHeight; ++i)
            newRows[size_t(k) * kBandRows + i] = band.m_oPixels.pTopRow + int64_t(i) * band.m_oPixels.nStride;
    }

    m_aBands = newBands;
    m_aRowTable = newRows;
    m_aPalette = newPalette;
    m_eNativeFormat = format;
    m_eAccessFormat = format;
    m_nNativeBitsPerPixel = bits;
    m_rcBands = RECT{0, 0, 1, bandCount};
    m_nPaletteEntries = entries;
    m_nStorageWidth = width;
    m_nStorageHeight = height;
    m_rcImage = RECT{0, 0, width, height};
    m_ptOrigin = POINT{0, 0};
    m_eMode = eAccessReadWrite;
    m_eChannel = eChannelNone;
    // Fill works through the row access methods, so the members above must be set by now.
    if (fill) Fill(*fill);
    return eErrNone;
}

CErrorAutoThrow CRowIterator::CreateMask(int width, int height, const CColorRef* fill) {
    // The test is on the access format, so a view that converts its rows to grey is refilled too
    // instead of getting new storage. Without a colour it is set to black, as fresh storage would
    // be zero.
    if (HasStorage() && m_eAccessFormat == ePixelGrey8 && GetWidth() == width && GetHeight() == height) {
        Fill(fill ? *fill : CColorRef(0, 0, 0, 255));
        return eErrNone;
    }
    FreeStorage();
    return Create(width, height, ePixelGrey8, fill, nullptr, -1);
}

// ---------------------------------------------------------------------------
// Palette

int CRowIterator::PaletteArraySize() const {
    const CPixelFormat native(m_eNativeFormat);
    return native.IsIndexed() ? 1 << native.GetBitsPerChannel() : 0;
}

// Goes with GetPalette: a view handing out grey rows reports the 256-entry ramp even when the
// storage has a palette of its own.
int CRowIterator::GetPaletteEntryCount() const {
    if (m_eAccessFormat == ePixelGrey8 || m_eAccessFormat == ePixelGreyAlpha8) return 256;
    return m_nPaletteEntries;
}

const RGBQUAD* CRowIterator::GetPalette() const {
    if (m_eAccessFormat == ePixelGrey8 || m_eAccessFormat == ePixelGreyAlpha8) return GetGreyRampPalette();
    return m_aPalette.Get();
}

// Overwrites the array in place, because the bands and other views hold pointers to it. Those
// views see the new colours but keep their own entry count. Views whose rows are not handed out as
// indices ignore the call.
void CRowIterator::SetPalette(const RGBQUAD* palette, int count) {
    if (!CPixelFormat(m_eAccessFormat).IsIndexed() || !m_aPalette.Get() || !palette) return;
    const int size = PaletteArraySize();
    if (count < 0 || count > size) count = size;
    RGBQUAD* array = m_aPalette.Get();
    // memmove, as the caller may pass this view's own GetPalette(). The rest is cleared so that
    // indices past `count` find zero entries: 4 colours in a 16-entry array clear 12.
    std::memmove(array, palette, sizeof(RGBQUAD) * size_t(count));
    std::memset(array + count, 0, sizeof(RGBQUAD) * size_t(size - count));
    m_nPaletteEntries = count;
    for (int k = 0; k < m_rcBands.bottom; ++k) m_aBands[k].m_oPixels.nPaletteEntries = count;
}

// ---------------------------------------------------------------------------
// Filling

void CRowIterator::Fill(const CColorRef& colour) {
    // Builds row 0 once and copies it to the others. Going through GetRowSpan in the access format
    // lets a converting view store the colour through its write converter.
    const int width = GetWidth();
    const int height = GetHeight();
    if (!HasStorage() || width < 1 || height < 1) return;
    BYTE pixel[8] = {};
    int pixelBytes = 0;
    if (!BuildFillPixel(colour, m_eAccessFormat, GetPalette(), GetPaletteEntryCount(), pixel, &pixelBytes)) return;

    BYTE* first = nullptr;
    if (GetRowSpan(&first, 0, 0, -1)) return;
    const int bits = GetBitsPerPixel();
    size_t rowBytes;
    BYTE firstMask = 0xFF, lastMask = 0xFF;
    if (bits < 8) {
        // Sub-byte rows are only handed out directly: pixel 0 may lie inside its byte.
        const int phase = static_cast<int>((int64_t(m_nNativeBitsPerPixel) * m_ptOrigin.x) % 8);
        // Counted in bits: 10 one-bit pixels from origin x = 3 have phase 3 and endBit 13, so
        // rowBytes is 2, firstMask 0xFF >> 3 = 0x1F and, with a tail of 5, lastMask 0xF8.
        const int64_t endBit = phase + int64_t(width) * bits;
        rowBytes = static_cast<size_t>((endBit + 7) / 8);
        firstMask = static_cast<BYTE>(0xFF >> phase);
        const int tail = static_cast<int>(endBit % 8);
        lastMask = tail ? static_cast<BYTE>(0xFF00 >> tail) : 0xFF;
        const BYTE pattern = pixel[0];
        if (rowBytes == 1) {
            const BYTE m = firstMask & lastMask;
            first[0] = static_cast<BYTE>((first[0] & ~m) | (pattern & m));
        } else {
            first[0] = static_cast<BYTE>((first[0] & ~firstMask) | (pattern & firstMask));
            std::memset(first + 1, pattern, rowBytes - 2);
            first[rowBytes - 1] = static_cast<BYTE>((first[rowBytes - 1] & ~lastMask) | (pattern & lastMask));
        }
    } else {
        rowBytes = size_t(width) * size_t(pixelBytes);
        std::memcpy(first, pixel, size_t(pixelBytes));
        Replicate(first, size_t(pixelBytes), rowBytes);
    }

    for (int row = 1; row < height; ++row) {
        BYTE* target = nullptr;
        if (!GetRowSpan(&target, row, 0, -1)) {
            if (bits < 8) {
                MergeRow(target, first, rowBytes, firstMask, lastMask);
            } else {
                std::memcpy(target, first, rowBytes);
            }
        }
        ReleaseRow(row);
    }
    // Row 0 is the source of the loop, so it goes back last. Released earlier, its copy would
    // become the spare and HandOut would zero it for the next row.
    ReleaseRow(0);
}

// ---------------------------------------------------------------------------
// Band-as-tile view

CErrorAutoThrow CRowIterator::PointToTile(const POINT& point, POINT* tile) const {
    // Bands count from the top of the storage, not of the view: with the origin at y = 100, view
    // row 50 is storage row 150 and lies in band 1. A band spans the full width, so the tile's x
    // is 0.
    if (point.x < 0 || point.x >= GetWidth() || point.y < 0 || point.y >= GetHeight()) {
        if (tile) *tile = POINT{INT32_MIN, INT32_MIN};
        return eErrInvalidParameter;
    }
    if (tile) *tile = POINT{0, static_cast<LONG>((int64_t(point.y) + m_ptOrigin.y) / kBandRows)};
    return eErrNone;
}

CErrorAutoThrow CRowIterator::RectToTileRect(const RECT& rect, RECT* tiles) const {
    // The right and bottom edges are exclusive, so the last pixel is looked up and 1 added back:
    // rows 0 to 300 from origin 0 give tiles 0 to 3. *tiles is written on errors too, and the
    // first error is the one returned.
    POINT topLeft, bottomRight;
    CErrorAutoThrow result = PointToTile(POINT{rect.left, rect.top}, &topLeft);
    const CErrorAutoThrow second = PointToTile(
        POINT{static_cast<LONG>(int64_t(rect.right) - 1), static_cast<LONG>(int64_t(rect.bottom) - 1)}, &bottomRight);
    if (!result) result = second;
    if (tiles) *tiles = RECT{topLeft.x, topLeft.y, bottomRight.x + 1, bottomRight.y + 1};
    return result;
}

// Gives the part of a band the view shows, in view coordinates. With origin y = 100 and 300 rows,
// band 0 covers storage rows 100 to 128 and gives 0 to 28, and band 3 gives 284 to 300. A band
// outside the view is an error with a zero rectangle.
CErrorAutoThrow CRowIterator::GetTileRect(const POINT& tile, RECT* rect) const {
    RECT zero{0, 0, 0, 0};
    if (tile.x != 0) {
        if (rect) *rect = zero;
        return eErrInvalidParameter;
    }
    // Storage coordinates, in 64 bits: 128 x tile.y may exceed 32 bits.
    const int64_t left = m_ptOrigin.x;
    const int64_t right = left + GetWidth();
    const int64_t top = std::max<int64_t>(int64_t(tile.y) * kBandRows, m_ptOrigin.y);
    const int64_t bottom =
        std::min<int64_t>(int64_t(tile.y) * kBandRows + kBandRows, int64_t(m_ptOrigin.y) + GetHeight());
    if (right <= left || bottom <= top) {
        if (rect) *rect = zero;
        return eErrInvalidParameter;
    }
    if (rect) {
        *rect = RECT{0, static_cast<LONG>(top - m_ptOrigin.y), static_cast<LONG>(right - left),
                     static_cast<LONG>(bottom - m_ptOrigin.y)};
    }
    return eErrNone;
}

// Hands out the native memory of one band, clipped to the view and without any conversion. Each
// success needs one UnlockTile, on top of the lock that Create holds.
CErrorAutoThrow CRowIterator::LockTile(const POINT& tile, SPixelBuffer* pixels) const {
    if (!HasStorage()) return eErrAlreadyOpen;
    if (!pixels) return eErrInvalidParameter;
    *pixels = SPixelBuffer{ePixelNone, 0, 0, nullptr, 0, 0, nullptr};
    if (tile.x != 0 || tile.y < 0 || tile.y >= m_rcBands.bottom) return eErrInvalidParameter;
    RECT visible;
    CErrorAutoThrow result = GetTileRect(tile, &visible);
    if (result) return result;
    if (visible.right <= visible.left || visible.bottom <= visible.top) return eErrInvalidParameter;
    SRowBand& band = m_aBands[size_t(tile.y)];
    band.Lock();
    const SPixelBuffer& record = band.m_oPixels;
    if (record.ePixelFormat == ePixelNone || record.nWidth < 1 || record.nHeight < 1 || record.nStride == 0 ||
        !record.pTopRow) {
        return eErrAlreadyOpen;
    }
    const int64_t storageTop = int64_t(visible.top) + m_ptOrigin.y;
    const int64_t storageLeft = int64_t(visible.left) + m_ptOrigin.x;
    *pixels = record;
    pixels->nWidth = visible.right - visible.left;
    pixels->nHeight = visible.bottom - visible.top;
    // The stride is negative, so this goes down from the band's top row: storage row 150 is 22
    // strides below it. Below 8 bits the address is that of the byte holding the first pixel, and
    // the caller has to work out the bit position itself.
    pixels->pTopRow =
        record.pTopRow + (storageTop % kBandRows) * record.nStride + int64_t(m_nNativeBitsPerPixel) * storageLeft / 8;
    if (CPixelFormat(m_eNativeFormat).IsIndexed()) {
        pixels->nPaletteEntries = GetPaletteEntryCount();
        pixels->pPalette = const_cast<RGBQUAD*>(GetPalette());
    }
    return eErrNone;
}

CErrorAutoThrow CRowIterator::UnlockTile(const POINT& tile) const {
    if (!HasStorage() || tile.x != 0 || tile.y < 0 || tile.y >= m_rcBands.bottom) return eErrInvalidParameter;
    SRowBand& band = m_aBands[size_t(tile.y)];
    // The storage's own lock keeps every row address valid: an unlock without
    // a matching LockTile must not drop it.
    if (band.m_nLockCount <= 1) return eErrInvalidParameter;
    band.Unlock();
    return eErrNone;
}

// ---------------------------------------------------------------------------
// Row access

SRowConvertContext CRowIterator::ConvertContext() const {
    // The full array size is passed instead of the entries in use, so an index past the used ones
    // still falls inside the zero-filled array.
    return SRowConvertContext{m_aPalette.Get(), PaletteArraySize(), m_nChannelOffset};
}

// Gives the stored bytes of a view row, whatever the access format. The origin is applied in bits
// and rounded down to a byte: x = 3 at 4 bits gives byte 1. Each success counts as a row access in
// the statistics, calls from WriteBackCopy included.
CErrorAutoThrow CRowIterator::GetRowAddress(BYTE** address, int row) const {
    if (address) *address = nullptr;
    if (!HasStorage() || !m_aRowTable.Get()) return eErrAlreadyOpen;
    if (!address || row < 0 || row >= GetHeight()) return eErrInvalidParameter;
    const int64_t storageRow = int64_t(m_ptOrigin.y) + row;
    if (storageRow < 0 || storageRow >= m_nStorageHeight) return eErrInvalidParameter;
    BYTE* stored = m_aRowTable[size_t(storageRow)];
    if (!stored) return eErrOutOfMemory;
    *address = stored + int64_t(m_nNativeBitsPerPixel) * m_ptOrigin.x / 8;
    Stats().LogIteratorGetRowEx();
    return eErrNone;
}

// Without a copy table this gives the stored address itself, for 1 and 4 bits that of the byte
// holding pixel x. Otherwise the cache supplies a buffer, converted from the stored row only when
// it is new. Each successful call needs one ReleaseRow.
CErrorAutoThrow CRowIterator::GetRowSpanImpl(BYTE** pixels, int row, int x, int count, int* position) const {
    if (!pixels) return eErrInvalidParameter;
    *pixels = nullptr;
    const int width = GetWidth();
    const int height = GetHeight();
    if (count == -1) count = width - x;
    if (!HasStorage()) return eErrAlreadyOpen;
    if (row < 0 || row >= height || x < 0 || count < 1 || int64_t(x) + count > width) return eErrInvalidParameter;
    BYTE* stored = nullptr;
    GetRowAddress(&stored, row);
    const int64_t bitOffset = int64_t(m_nNativeBitsPerPixel) * x;

    if (!m_pRowCopies) {
        if (stored) *pixels = stored + bitOffset / 8;
        return *pixels ? eErrNone : eErrOutOfMemory;
    }

    if (position) *position = 0;
    // A copy covers whole stored bytes; for 1- and 4-bit rows pixel x may lie
    // `phase` pixels into its byte, and the span handed out starts there.
    const int32_t byteOffset = static_cast<int32_t>(bitOffset / 8);
    // One-bit pixels from x = 10, count 5, as 32-bit rows: byteOffset is 1, phase 2, covered 7,
    // and the span starts 32 x 2 / 8 = 8 bytes into the buffer.
    const int phase = m_nNativeBitsPerPixel < 8 ? static_cast<int>((bitOffset % 8) / m_nNativeBitsPerPixel) : 0;
    const int32_t covered = phase + count;
    const int accessBits = GetBitsPerPixel();
    const size_t spanOffset = size_t(accessBits) * size_t(phase) / 8;
    BYTE* buffer = nullptr;
    bool fresh = false;
    // The cache identifies a copy by byteOffset and covered. With 1-bit pixels, x = 8 with count 7
    // also gives byte 1 and 7 pixels, and so shares the copy of the example above.
    CErrorAutoThrow result =
        CRowCopyCache(m_pRowCopies, height).HandOut(row, byteOffset, covered, accessBits, &buffer, &fresh);
    if (result) return result;
    *pixels = buffer + spanOffset;
    // A copy already out holds what its users have written, and converting the stored row again
    // would lose it.
    if (!fresh) return eErrNone;
    // A write-only view has no read converter and keeps the zero-filled buffer. The write-back
    // covers the whole span, so pixels the caller leaves unwritten go back as zero values.
    if (m_pfnReadRow) {
        if (stored) m_pfnReadRow(buffer, stored + byteOffset, covered, ConvertContext());
        Stats().LogIteratorGetRowCopyBytesEx(uint64_t(covered));
    } else if (phase > 0 && stored && accessBits == 8) {
        // Written back from the byte's first pixel: the pixels before x, which
        // the caller does not write, keep their stored values.
        const int bits = m_nNativeBitsPerPixel;
        const unsigned mask = (1u << bits) - 1;
        // The leftmost pixel sits in the high bits: a 4-bit byte 0xB5 with phase 1 gives buffer[0]
        // = 0xB, and a 1-bit byte 0xA0 with phase 3 gives 1, 0, 1.
        for (int i = 0; i < phase; ++i)
            buffer[i] = static_cast<BYTE>((stored[byteOffset] >> (8 - bits * (i + 1))) & mask);
    }
    return eErrNone;
}

// On a converting view the last of the row's hand-outs triggers the write-back, and earlier ones
// only count down. The cache ignores a row that isn't out, yet the statistics still count the
// release.
void CRowIterator::ReleaseRow(int row) const {
    if (row < 0 || row >= GetHeight()) return;
    if (m_pRowCopies) ReleaseRowCopy(row);
    Stats().LogIteratorReleaseRowEx();
}

void CRowIterator::ReleaseRowCopy(int row) const {
    CRowCopyCache(m_pRowCopies, GetHeight()).Release(row, [this](int r, const SRowCopy& copy) {
        WriteBackCopy(r, copy);
    });
}

// Runs from the cache just before a buffer is retired, so copy.pBuffer is still valid. nByteOffset
// counts from the address GetRowAddress returns. Read-only access has no write converter, so
// changes made to its copies are dropped.
void CRowIterator::WriteBackCopy(int row, const SRowCopy& copy) const {
    if (!m_pfnWriteRow) return;
    BYTE* stored = nullptr;
    GetRowAddress(&stored, row);
    Stats().LogIteratorReleaseRowCopyBytesEx(uint64_t(copy.nPixels));
    if (stored) m_pfnWriteRow(stored + copy.nByteOffset, copy.pBuffer, copy.nPixels, ConvertContext());
    LogReleaseRow(row);
}

void CRowIterator::LogReleaseRow(int row) const {
    if (row >= 0 && row < GetHeight()) Stats().LogIteratorReleaseRowEx();
}

// Ends all hand-outs at once, however often a row was taken, so pointers to the copies must not be
// used afterwards. The table stays, and the view goes on converting.
void CRowIterator::ReleaseAllRows() const {
    CRowCopyCache(m_pRowCopies, GetHeight()).ReleaseAll([this](int row, const SRowCopy& copy) {
        WriteBackCopy(row, copy);
    });
}

// ---------------------------------------------------------------------------
// Access state

CErrorAutoThrow CRowIterator::SetMode(ERowAccessMode mode) {
    if (mode != m_eMode) Stats().LogIteratorModeChangeEx();
    m_eMode = mode;
    return eErrNone;
}

// Installs a view's conversion, or returns it to direct rows when no converter is left. Read mode
// drops the write converter, so copies are not written back; write mode drops the read converter,
// so copies start zeroed.
CErrorAutoThrow CRowIterator::SetRowConverters(PFNROWCONVERTER read, PFNROWCONVERTER write, ERowAccessMode mode) {
    if (mode == eAccessRead) write = nullptr;
    if (mode == eAccessWrite) read = nullptr;
    SRowCopy* table = nullptr;
    if (read || write) {
        // Allocated before the old table goes, so that a failure changes nothing.
        table = CRowCopyCache::NewTable(GetHeight());
        if (!table) return eErrOutOfMemory;
    }
    // Pending copies go back through the old converters, and so before the new ones are stored.
    // SetChannelAccess likewise changes m_nChannelOffset only after this method, because
    // ConvertContext passes it to the write converter.
    ReleaseCopyTable();
    m_pfnReadRow = read;
    m_pfnWriteRow = write;
    m_pRowCopies = table;
    return SetMode(mode);
}

CErrorAutoThrow CRowIterator::SetAccessPixelFormat(EPixelFormat target, ERowAccessMode mode) {
    // Asking for the native format takes a conversion off. On a channel view the request succeeds
    // without effect and the channel stays.
    if (target == ePixelNone || target == m_eNativeFormat) {
        if (m_eChannel != eChannelNone) return eErrNone;
        CErrorAutoThrow result = SetRowConverters(nullptr, nullptr, mode);
        if (!result) m_eAccessFormat = m_eNativeFormat;
        return result;
    }
    if (m_eChannel != eChannelNone) return eErrInvalidParameter;
    SRowConverterPair pair;
    if (!FindRowIteratorConverters(m_eNativeFormat, target, &pair)) return eErrInvalidParameter;
    if (!pair.pfnWrite && mode != eAccessRead) return eErrInvalidParameter;
    Stats().LogIteratorPixelFormatChangeEx();
    CErrorAutoThrow result = SetRowConverters(pair.pfnRead, pair.pfnWrite, mode);
    if (!result) m_eAccessFormat = target;
    return result;
}

// The new state is taken over only when SetRowConverters has succeeded, so a failed allocation
// leaves the view's format, channel and copies as they were.
CErrorAutoThrow CRowIterator::SetChannelAccess(EChannelAccess channel, ERowAccessMode mode) {
    const SChannelAccessPlan plan = PlanChannelAccess(m_eNativeFormat, m_eAccessFormat, m_eChannel, channel);
    if (plan.eResult != eErrNone) return plan.eResult;
    if (plan.bUnchanged) return eErrNone;
    if (plan.bChannelView) Stats().LogIteratorChannelAccessChangeEx();
    CErrorAutoThrow result = SetRowConverters(plan.oConverters.oPair.pfnRead, plan.oConverters.oPair.pfnWrite, mode);
    if (!result) {
        m_eAccessFormat = plan.oConverters.eAccessFormat;
        m_nChannelOffset = plan.oConverters.nChannelOffset;
        m_eChannel = plan.eChannel;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Copies

namespace {

// One side of the band-wise copy: the band it is in and its current row.
class CBandCursor {
public:
    explicit CBandCursor(const CRowIterator& iterator) : m_rIterator(iterator) {}
    ~CBandCursor() { Leave(); }
    CBandCursor(const CBandCursor&) = delete;
    CBandCursor& operator=(const CBandCursor&) = delete;

    void Begin() {
        RECT tiles{0, 0, 0, 0};
        m_rIterator.RectToTileRect(RECT{0, 0, m_rIterator.GetWidth(), m_rIterator.GetHeight()}, &tiles);
        m_oTile = POINT{0, tiles.top};
        Enter();
    }
    // The next band is locked before the used-up one is unlocked.
    void Advance() {
        const POINT previous = m_oTile;
        // Enter overwrites m_bLocked, and the old value decides whether the previous band has a
        // lock to drop.
        const bool wasLocked = m_bLocked;
        ++m_oTile.y;
        Enter();
        if (wasLocked) m_rIterator.UnlockTile(previous);
    }
    void Leave() {
        if (m_bLocked) m_rIterator.UnlockTile(m_oTile);
        m_bLocked = false;
    }
    void Skip(int64_t rows) {
        if (m_pRow) m_pRow += rows * m_nStride;
    }

    BYTE* m_pRow = nullptr;  // null while the band could not be locked
    int32_t m_nStride = 0;
    int64_t m_nBandEnd = 0;  // the view row where the current band ends

private:
    void Enter() {
        RECT visible{0, 0, 0, 0};
        m_rIterator.GetTileRect(m_oTile, &visible);
        // The ends add up over the bands: a view of 300 rows from origin y = 100 ends at 28, 156,
        // 284 and 300. The end moves on even if the lock then fails, so Copy can skip the band's
        // rows and stay in step.
        m_nBandEnd += visible.bottom - visible.top;
        SPixelBuffer pixels;
        m_bLocked = !m_rIterator.LockTile(m_oTile, &pixels);
        m_pRow = m_bLocked ? pixels.pTopRow : nullptr;
        m_nStride = m_bLocked ? pixels.nStride : 0;
    }

    const CRowIterator& m_rIterator;
    POINT m_oTile{0, 0};
    bool m_bLocked = false;
};

}  // namespace

CErrorAutoThrow CRowIterator::Copy(CRowIterator* destination, const CRowIterator* source) {
    if (!destination || !source) return eErrInvalidParameter;
    const int width = source->GetWidth();
    const int height = source->GetHeight();
    if (width < 1 || height < 1 || destination->GetWidth() != width || destination->GetHeight() != height ||
        destination->m_eAccessFormat != source->m_eAccessFormat) {
        return eErrInvalidParameter;
    }
    const int bits = source->GetBitsPerPixel();
    const int64_t rowBits = int64_t(bits) * width;

    // LockTile gives native memory, so the band path needs equal native formats and no conversion
    // on either side.
    const bool bandPath = destination->m_eNativeFormat == source->m_eNativeFormat &&
                          destination->m_eAccessFormat == destination->m_eNativeFormat &&
                          source->m_eAccessFormat == source->m_eNativeFormat &&
                          destination->m_eChannel == eChannelNone && source->m_eChannel == eChannelNone &&
                          !destination->m_pRowCopies && !source->m_pRowCopies;
    if (bandPath) {
        const int64_t rowBytes = rowBits / 8;
        // Packed pixels: the bits of a partly used last byte, and views that
        // start inside a byte, are copied bit-exactly row by row.
        const int destinationPhase = static_cast<int>((int64_t(bits) * destination->m_ptOrigin.x) % 8);
        const int sourcePhase = static_cast<int>((int64_t(bits) * source->m_ptOrigin.x) % 8);
        const bool byteAligned = destinationPhase == 0 && sourcePhase == 0;
        const int tailBits = static_cast<int>(rowBits % 8);
        CBandCursor to(*destination), from(*source);
        to.Begin();
        from.Begin();
        int64_t row = 0;
        while (row < height) {
            if (row >= to.m_nBandEnd) to.Advance();
            if (row >= from.m_nBandEnd) from.Advance();
            // A run ends at the nearer band end of the two. With 300 rows, a destination origin of
            // y = 100 and a source origin of 0, the runs are 28, 100, 28, 100, 28 and 16 rows.
            const int64_t end = std::min<int64_t>({to.m_nBandEnd, from.m_nBandEnd, height});
            const int64_t run = end - row;
            // A tile that isn't there adds nothing to its band end; without this exit the loop
            // would not advance.
            if (run <= 0) break;
            if (to.m_pRow && from.m_pRow) {
                if (byteAligned && rowBytes > 0) {
                    const SBlitBuffer d{static_cast<int32_t>(rowBytes), static_cast<int32_t>(run), to.m_pRow,
                                        to.m_nStride};
                    const SBlitBuffer s{static_cast<int32_t>(rowBytes), static_cast<int32_t>(run), from.m_pRow,
                                        from.m_nStride};
                    const EBlitKernel kernel = ChooseBlitKernel(g_oProcessorFeatures, rowBytes, height, d.pBits,
                                                                d.nStride, s.pBits, s.nStride);
                    const SIZE size{static_cast<LONG>(rowBytes), static_cast<LONG>(run)};
                    if (blit_test::PFNBLITOBSERVER observer = blit_test::GetObserver()) observer(kernel, size);
                    GetBlitKernel(kernel)(d, s, POINT{0, 0}, POINT{0, 0}, size);
                }
                if (!byteAligned || tailBits) {
                    // For 20 one-bit pixels on byte-aligned views the kernel has copied 2 bytes,
                    // and the 4 remaining bits are copied here at offset 2. If either view starts
                    // inside a byte, the kernel was not used and all 20 bits go through
                    // CopyBitSpan.
                    const int64_t skip = byteAligned ? rowBytes : 0;
                    const int64_t count = byteAligned ? tailBits : rowBits;
                    for (int64_t i = 0; i < run; ++i) {
                        CopyBitSpan(to.m_pRow + i * to.m_nStride + skip, destinationPhase,
                                    from.m_pRow + i * from.m_nStride + skip, sourcePhase, count);
                    }
                }
            }
            to.Skip(run);
            from.Skip(run);
            row = end;
        }
        to.Leave();
        from.Leave();
    } else {
        for (int row = 0; row < height; ++row) {
            BYTE* target = nullptr;
            BYTE* pixels = nullptr;
            if (destination->GetRow(&target, row)) continue;
            if (!source->GetRowConst(&pixels, row)) {
                if (bits >= 8) {
                    std::memcpy(target, pixels, size_t(rowBits / 8));
                } else {
                    CopyBitSpan(target, 0, pixels, 0, rowBits);
                }
                // Releasing is what converts the pixels into a destination with a write converter;
                // until then they exist only in its copy.
                destination->ReleaseRow(row);
                source->ReleaseRow(row);
            } else {
                destination->ReleaseRow(row);
            }
        }
    }
    Stats().LogIteratorCopyEx(uint64_t(rowBits) * uint64_t(height) / 8);
    return eErrNone;
}

CErrorAutoThrow CRowIterator::CreateCopy(const CRowIterator& source) {
    if (&source == this) return eErrNone;
    Destroy();
    if (!source.HasStorage()) return eErrNone;
    // The copy takes the access format as its native one, so a converting or channel view becomes
    // plain storage of the rows it hands out. Create uses the palette chosen below only if that
    // format is indexed.
    const EPixelFormat format = source.m_eAccessFormat;
    const bool grey = format == ePixelGrey8 || format == ePixelGreyAlpha8;
    const RGBQUAD* palette = grey ? GetGreyRampPalette() : source.m_aPalette.Get();
    const int entries = grey ? 256 : source.m_nPaletteEntries;
    if (Create(source.GetWidth(), source.GetHeight(), format, nullptr, palette, entries)) return eErrNone;
    Copy(this, &source);
    const LONG left = source.m_rcImage.left;
    const LONG top = source.m_rcImage.top;
    // Moves the rectangle to the source's position without changing its size. m_ptOrigin stays at
    // 0,0, so row addresses are not affected.
    m_rcImage = RECT{m_rcImage.left + left, m_rcImage.top + top, m_rcImage.right + left, m_rcImage.bottom + top};
    return eErrNone;
}

bool IsGreyImage(const CRowIterator* iterator) {
    return CRowIterator::IsValid(iterator) && CPixelFormat(iterator->m_eAccessFormat).IsGrey();
}

// ---------------------------------------------------------------------------
// Scoped rows

namespace {
// The address of a row for a scoped lock, null when the row cannot be had.
BYTE* HandOutRow(const CRowIterator* iterator, int row) {
    if (!iterator || row < 0 || row >= iterator->GetHeight()) return nullptr;
    BYTE* address = nullptr;
    return iterator->GetRowConst(&address, row).IsError() ? nullptr : address;
}
}  // namespace

// m_pRow doubles as the sign that a row is held: it is null after a failed hand-out, and Release
// then has nothing to do.
template <class TIterator>
TLockedRow<TIterator>::TLockedRow(TIterator* iterator, int row)
    : m_pRow(HandOutRow(iterator, row)), m_nRow(row), m_pIterator(iterator) {}

template <class TIterator>
TLockedRow<TIterator>::~TLockedRow() {
    Release();
}

template <class TIterator>
void TLockedRow<TIterator>::Release() {
    if (m_pIterator && m_pRow) {
        m_pRow = nullptr;
        m_pIterator->ReleaseRow(m_nRow);
    }
}

// Takes a hand-out of its own instead of copying the pointer, so that both objects can release
// independently. For a converted row the two share one buffer, which is written back on the last
// release.
template <class TIterator>
TLockedRow<TIterator>& TLockedRow<TIterator>::operator=(const TLockedRow& other) {
    if (&other == this) return *this;
    Release();
    m_pIterator = other.m_pIterator;
    m_nRow = other.m_nRow;
    m_pRow = HandOutRow(m_pIterator, m_nRow);
    return *this;
}

// The temporary takes the row before the assignment releases the old one. If both are the same
// converted row, its hand-outs go 1, 2, 1, 2, 1, so the buffer is not written back in between. A
// row that cannot be had shows as a null m_pRow, not in the result.
template <class TIterator>
CErrorAutoThrow TLockedRow<TIterator>::Lock(TIterator* iterator, int row) {
    const TLockedRow other(iterator, row);
    *this = other;
    return eErrNone;
}

// The members are defined in this file, so the template can be used elsewhere only with the types
// instantiated here.
template class TLockedRow<CRowIterator>;
template class TLockedRow<const CRowIterator>;
