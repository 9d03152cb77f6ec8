/*
 * Checks the header and layout of a device-independent bitmap held in one block, builds new ones,
 * and reports the size, depth and greyness of images. Such a block is laid out as header, optional
 * colour masks, colour table and then rows of pixels. The checker derives these offsets from the
 * header with 64-bit sums and returns them, while the builder writes the same layout with a
 * 40-byte header, no masks and a table sized by the depth. In both, the total has to fit 32 bits.
 */
#include "pixel/PackedDib.h"

#include <cstring>

#include "platform/limits/CheckedSize.h"
#include "pixel/DibIterator.h"
#include "pixel/Palette.h"
#include "pixel/RowIterator.h"
#include "platform/memory/LockedBlock.h"

namespace {

constexpr uint32_t kHeaderBytes = 40;
// The largest header Windows defines (BITMAPV5HEADER).
constexpr uint32_t kMaxHeaderBytes = 124;

// GetMgr is called for its effect alone, before the static statistics are touched.
CQMemStats& Stats() {
    CQMemManager::GetMgr();
    return CQMemManager::m_oStatistics;
}

bool IsValidBitCount(int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// Repeats the first `unit` bytes of `area` up to `total` bytes, doubling the filled part each step.
void Replicate(BYTE* area, uint64_t unit, uint64_t total) {
    // The unit must not be 0, or the loop would never end. The copied ranges cannot overlap,
    // because n is at most what is already filled: unit 3 and total 10 fill 3, 6, then 10 bytes.
    uint64_t filled = unit;
    while (filled < total) {
        const uint64_t n = filled < total - filled ? filled : total - filled;
        std::memcpy(area + filled, area, static_cast<size_t>(n));
        filled += n;
    }
}

}  // namespace

// Refuses a header that contradicts itself, the table rule or the block's size. With an unknown
// block size the layout is still computed, but nothing is compared with the block.
CErrorAutoThrow ValidatePackedDib(const BITMAPINFOHEADER* header, uint64_t blockBytes, EDibTableRule rule,
                                  SPackedDibInfo* info, uint32_t flags) {
    if (!header) return eErrInvalidParameter;
    const bool known = blockBytes != kUnknownDibBlockBytes;
    if (known && blockBytes < kHeaderBytes) return eErrInvalidParameter;
    // The header is copied out, so it may lie at any alignment and all tests see the same values.
    BITMAPINFOHEADER h;
    std::memcpy(&h, header, sizeof h);

    if (h.biSize < kHeaderBytes || h.biSize > kMaxHeaderBytes || (known && h.biSize > blockBytes))
        return eErrInvalidParameter;
    if (h.biPlanes != 1 || !IsValidBitCount(h.biBitCount)) return eErrInvalidParameter;
    const int bits = h.biBitCount;
    // A negative height marks rows stored top-down. The negation is done in 64 bits because the
    // smallest 32-bit value has no positive counterpart.
    const int64_t rows = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
    if (!IsImageSizeAllowed(h.biWidth, rows, static_cast<uint32_t>(bits))) return eErrInvalidParameter;
    const bool topDown = h.biHeight < 0;

    bool compressed = false;
    switch (h.biCompression) {
        case BI_RGB: break;
        case BI_RLE8:
        case BI_RLE4:
            // Run-length data is accepted only bottom-up and only at its own depth, 8 bits for
            // RLE8 and 4 for RLE4.
            if (rule != eDibTableWindows || topDown) return eErrInvalidParameter;
            if (bits != (h.biCompression == BI_RLE8 ? 8 : 4)) return eErrInvalidParameter;
            compressed = true;
            break;
        case BI_BITFIELDS:
            if (rule != eDibTableWindows || (bits != 16 && bits != 32)) return eErrInvalidParameter;
            break;
        default: return eErrInvalidParameter;
    }
    // Three 4-byte masks follow a 40-byte header; a longer header has them inside its own size, so
    // they add nothing there.
    const uint32_t maskBytes =
        (h.biCompression == BI_BITFIELDS && h.biSize == kHeaderBytes && !(flags & kDibMasksNotStored)) ? 12 : 0;

    // A table beyond what the depth can index is hostile; above 8 bits an
    // optional table of at most 256 entries is allowed.
    const uint32_t bound = bits <= 8 ? (1u << bits) : 256u;
    if (h.biClrUsed > bound) return eErrInvalidParameter;
    uint32_t entries = 0;
    switch (rule) {
        // The rules differ in what a count of 0 means and in whether the count is used. For 16
        // bits and biClrUsed = 0 this rule gives no entries and the other two give 256; for 8 bits
        // and biClrUsed = 16 the full rule still gives 256, the others 16.
        case eDibTableWindows: entries = h.biClrUsed ? h.biClrUsed : (bits <= 8 ? 1u << bits : 0); break;
        case eDibTableIterator:
            entries = h.biClrUsed ? h.biClrUsed : (bits <= 16 ? 1u << (bits > 8 ? 8 : bits) : 0);
            break;
        case eDibTableFull: entries = bits <= 16 ? 1u << (bits > 8 ? 8 : bits) : 0; break;
    }

    const uint64_t tableOffset = uint64_t(h.biSize) + maskBytes;
    // An 8-bit image with a 40-byte header and 256 entries has its pixels at 40 + 1024 = 1064.
    const uint64_t bitsOffset = tableOffset + 4 * uint64_t(entries);
    const uint64_t stride = AlignedRowBytes(h.biWidth, static_cast<uint32_t>(bits));
    uint64_t rowBytes;
    if (stride == 0 || !CheckedMul(stride, static_cast<uint64_t>(rows), &rowBytes)) return eErrInvalidParameter;
    // A DIB's sizes are 32-bit fields: the whole DIB, expanded, must fit them.
    uint64_t total;
    if (!CheckedAdd(bitsOffset, rowBytes, &total) || total > UINT32_MAX) return eErrInvalidParameter;

    uint64_t dataBytes = rowBytes;
    if (compressed) {
        // The length of run-length data does not follow from the image's size, so it is
        // biSizeImage or, if that is 0, the rest of the block. bitsOffset is compared first, or
        // the subtraction would wrap.
        if (known) {
            if (bitsOffset > blockBytes) return eErrInvalidParameter;
            const uint64_t available = blockBytes - bitsOffset;
            if (h.biSizeImage > available) return eErrInvalidParameter;
            dataBytes = h.biSizeImage ? h.biSizeImage : available;
        } else {
            // Without a block size there is nothing to fall back on, so the header has to state
            // the length.
            if (h.biSizeImage == 0) return eErrInvalidParameter;
            dataBytes = h.biSizeImage;
        }
    } else if (known) {
        // The rows must fit whole. A larger biSizeImage is tolerated up to the end of the block,
        // but nDataBytes stays the size of the rows.
        if (!FitsIn(bitsOffset, rowBytes, blockBytes)) return eErrInvalidParameter;
        if (h.biSizeImage > blockBytes - bitsOffset) return eErrInvalidParameter;
    }

    // Written only after every check has passed; on failure the caller's structure is unchanged.
    if (info) {
        info->nHeaderBytes = h.biSize;
        info->nMaskBytes = maskBytes;
        info->nTableEntries = entries;
        info->nTableOffset = tableOffset;
        info->nBitsOffset = bitsOffset;
        info->nStride = stride;
        info->nDataBytes = dataBytes;
        info->nWidth = h.biWidth;
        info->nHeight = static_cast<int32_t>(rows);
        info->bTopDown = topDown;
    }
    return eErrNone;
}

// ---------------------------------------------------------------------------
// New DIBs

CErrorAutoThrow NewDib(CComQIPtr<IBinAccessor>* out, int width, int height, int bitCount, bool grey,
                       const CColorRef* fill, const RGBQUAD* palette, int colors) {
    // Builds the block in a fixed order: header, colour table, first pixel, first row, all rows.
    // The fill colour is looked up in the table, so the table has to be complete before it.
    if (width < 1 || height < 1) return eErrInvalidParameter;
    if (grey && bitCount != 8 && bitCount != 16) return eErrInvalidParameter;
    if (!IsValidBitCount(bitCount)) return eErrInvalidParameter;
    if (!IsImageSizeAllowed(width, height, static_cast<uint32_t>(bitCount))) return eErrInvalidParameter;

    // Indexed images with alpha have 16 bits and still index a table of 256 entries.
    const int n = bitCount <= 8 ? 1 << bitCount : (bitCount == 16 ? 256 : 0);
    // A count outside 1 to n means the full table.
    const int c = (colors >= 1 && colors <= n) ? colors : n;
    const uint64_t stride = AlignedRowBytes(width, static_cast<uint32_t>(bitCount));
    const uint64_t imageBytes = stride * uint64_t(height);
    const uint64_t bitsOffset = kHeaderBytes + 4 * uint64_t(n);
    const uint64_t total = bitsOffset + imageBytes;
    if (total > UINT32_MAX) return eErrInvalidParameter;

    // GHND asks for zeroed memory. Unwritten table entries, row padding and an image without a
    // fill rely on that.
    QmmHandle block = _QMM_GlobalAlloc(GHND, static_cast<size_t>(total), QMM_HERE);
    if (!block) return eErrOutOfMemory;
    Stats().LogNewDibEx(total);
    CLockedBlock locked(block.Get());
    if (!locked) return eErrOutOfMemory;
    BYTE* base = locked.Data();

    BITMAPINFOHEADER header{};
    header.biSize = kHeaderBytes;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(bitCount);
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(imageBytes);
    // The table keeps its full n entries, since the pixels are placed behind n; the smaller count
    // c is recorded only as biClrImportant.
    header.biClrUsed = static_cast<DWORD>(n);
    header.biClrImportant = static_cast<DWORD>(c);
    std::memcpy(base, &header, sizeof header);

    RGBQUAD* table = reinterpret_cast<RGBQUAD*>(base + kHeaderBytes);
    if (n > 0) {
        const RGBQUAD* from;
        int written = c;
        if (grey) {
            from = GetGreyRampPalette();
        } else if (palette) {
            // The caller's palette must hold at least c entries, as that many are read.
            from = palette;
        } else if (c == 2) {
            from = GetDefaultPalette(2, ePixelIndexed1);
        } else if (c <= 16) {
            from = GetDefaultPalette(16, ePixelIndexed4);
        } else {
            // The cube is written whole whatever the count.
            from = GetDefaultPalette(256, ePixelIndexed8);
            // Writing 216 entries cannot overrun the table: c above 16 occurs only when n is 256.
            written = 216;
        }
        std::memcpy(table, from, sizeof(RGBQUAD) * size_t(written));
        for (int i = 0; i < written; ++i) table[i].rgbReserved = 0;
    }

    // Only the first pixel is set here, or the first byte at 1 and 4 bits. A colour that cannot be
    // converted leaves it zero, and the image stays zeroed.
    if (fill) {
        BYTE* pixel = base + bitsOffset;
        int index = 0, alpha = 0;
        BYTE r = 0, g = 0, b = 0, a = 0;
        switch (bitCount) {
            case 1:
                if (!fill->GetIndex(&index, c, table)) pixel[0] = index != 0 ? 0xFF : 0x00;
                break;
            case 4:
                // Both halves of the byte get the index, so it holds two equal pixels: index 5
                // gives 0x55.
                if (!fill->GetIndex(&index, c, table)) pixel[0] = static_cast<BYTE>(((index & 15) << 4) | (index & 15));
                break;
            case 8:
                // Entry i of the grey ramp is grey i: a grey DIB's index is the colour's grey.
                if (grey) {
                    if (!fill->GetGreyAlpha(&g, &a)) pixel[0] = g;
                } else if (!fill->GetIndex(&index, c, table)) {
                    pixel[0] = static_cast<BYTE>(index);
                }
                break;
            case 16:
                if (grey) {
                    if (!fill->GetGreyAlpha(&g, &a)) {
                        pixel[0] = g;
                        pixel[1] = a;
                    }
                } else if (!fill->GetIndexAlpha(&index, &alpha, c, table)) {
                    pixel[0] = static_cast<BYTE>(index);
                    pixel[1] = static_cast<BYTE>(alpha);
                }
                break;
            default:
                if (!fill->GetRGBA(&r, &g, &b, &a)) {
                    pixel[0] = b;
                    pixel[1] = g;
                    pixel[2] = r;
                    if (bitCount == 32) pixel[3] = a;
                }
                break;
        }
        // The block is already zero, so an all-zero pixel needs no copying. At 1 to 3 bytes per
        // pixel, the remaining bytes tested are still zero.
        if (pixel[0] | pixel[1] | pixel[2] | pixel[3]) {
            // The first row is filled without its padding, then copied whole. Five pixels of 24
            // bits fill 15 bytes of a 16-byte row, and the last byte stays 0.
            const uint64_t rowPixels = (uint64_t(width) * bitCount + 7) / 8;
            Replicate(pixel, (uint64_t(bitCount) + 7) / 8, rowPixels);
            Replicate(pixel, stride, imageBytes);
        }
    }
    // The lock is given up before the block passes to the caller, who gets it unlocked.
    locked.Reset();
    if (out) *out = block;
    return eErrNone;
}

// ---------------------------------------------------------------------------
// Image information

CErrorAutoThrow GetImageInfo(const CRowIterator* iterator, WORD* width, WORD* height, WORD* bitCount, BOOL* isGrey) {
    // Each output may be null and is then skipped. This overload takes the size from the image
    // rectangle, and greyness from the access format.
    if (!CRowIterator::IsValid(iterator)) return eErrInvalidParameter;
    if (isGrey) *isGrey = CPixelFormat(iterator->m_eAccessFormat).IsGrey() ? TRUE : FALSE;
    if (width) *width = static_cast<WORD>(iterator->m_rcImage.right - iterator->m_rcImage.left);
    if (height) *height = static_cast<WORD>(iterator->m_rcImage.bottom - iterator->m_rcImage.top);
    if (bitCount) *bitCount = static_cast<WORD>(iterator->GetBitsPerPixel());
    return eErrNone;
}

// Works as for a banded iterator, except that the size comes from the iterator's own GetWidth and
// GetHeight. On an invalid iterator no output is written.
CErrorAutoThrow GetImageInfo(const CDibIterator* iterator, WORD* width, WORD* height, WORD* bitCount, BOOL* isGrey) {
    if (!CDibIterator::IsValid(iterator)) return eErrInvalidParameter;
    if (isGrey) *isGrey = CPixelFormat(iterator->m_eAccessFormat).IsGrey() ? TRUE : FALSE;
    if (width) *width = static_cast<WORD>(iterator->GetWidth());
    if (height) *height = static_cast<WORD>(iterator->GetHeight());
    if (bitCount) *bitCount = static_cast<WORD>(iterator->GetBitsPerPixel());
    return eErrNone;
}
