// Bitmaps: device-dependent bitmaps, DIB sections and reading their bits.
#include <cstdlib>
#include <cstring>

#include "platform/gdi/GdiRaster.h"
#include "platform/limits/CheckedSize.h"

namespace gdi {

namespace {

// The largest surface the interface makes: 2 GiB of pixels.
constexpr uint64_t kMaxSurfaceBytes = uint64_t(1) << 31;

// Splits a channel mask into the position of its lowest set bit and its run of ones: 0x07E0 gives
// shift 5 and width 6. Zero is refused first, because the scan for the lowest bit would otherwise
// never find one and would shift past the word. The outputs are written only on success.
bool MaskBits(uint32_t mask, int* shift, int* width) {
    if (!mask) return false;
    int s = 0;
    while (!(mask >> s & 1)) ++s;
    int w = 0;
    while (s + w < 32 && (mask >> (s + w) & 1)) ++w;
    // Testing s + w < 32 first avoids a shift by 32, which is undefined; a mask such as 0xFF000000
    // reaches that limit with s = 24 and w = 8. For 0x0F0F the run ends at bit 4 and the remaining
    // 0xF0 is non-zero, so the mask is refused.
    if (s + w < 32 && (mask >> (s + w)) != 0) return false;  // not contiguous
    *shift = s;
    *width = w;
    return true;
}

}  // namespace

SPixelFormat SPixelFormat::Indexed(int bits) {
    SPixelFormat f;
    f.nBits = bits;
    f.bIndexed = true;
    return f;
}

SPixelFormat SPixelFormat::Direct(int bits, uint32_t red, uint32_t green, uint32_t blue) {
    SPixelFormat f;
    f.nBits = bits;
    f.bIndexed = false;
    const uint32_t masks[3] = {red, green, blue};
    for (int i = 0; i < 3; ++i) {
        f.aMask[i] = masks[i];
        // A mask that cannot be used is stored as zero instead of being reported here. IsValid
        // rejects a zero mask, so callers that take masks from outside must check it.
        if (!MaskBits(masks[i], &f.aShift[i], &f.aWidth[i])) f.aMask[i] = 0;
    }
    return f;
}

// Direct formats need three non-zero masks that lie within the pixel and share no bit. At 16 bits
// the limit is 0xFFFF, so a red mask of 0xFF0000 fails. The limit is computed in 64 bits because 1
// << 32 would not fit at 32 bits a pixel.
bool SPixelFormat::IsValid() const {
    if (bIndexed) return nBits == 1 || nBits == 2 || nBits == 4 || nBits == 8;
    if (nBits != 16 && nBits != 24 && nBits != 32) return false;
    const uint64_t limit = (uint64_t(1) << nBits) - 1;
    uint32_t seen = 0;
    for (int i = 0; i < 3; ++i) {
        if (!aMask[i] || aMask[i] > limit || (seen & aMask[i])) return false;
        seen |= aMask[i];
    }
    return true;
}

// 32 bits is a case of its own because shifting a 32-bit value by 32 is undefined.
uint32_t SPixelFormat::ValueMask() const { return nBits >= 32 ? 0xFFFFFFFFu : (1u << nBits) - 1; }

// Frees the start of the allocation, never m_pTop, which points at the last stored row of a
// bottom-up bitmap.
CBitmap::~CBitmap() { std::free(m_pStorage); }

bool CBitmap::Allocate(int width, int height, int64_t rowBytes, bool bottomUp) {
    uint64_t bytes;
    // The product is checked for overflow before it is compared with the limit, so a wrapped size
    // cannot pass as a small one. All fields are set only after the allocation succeeds.
    if (width < 1 || height < 1 || rowBytes < 1 || !CheckedMul(uint64_t(rowBytes), uint64_t(height), &bytes) ||
        bytes > kMaxSurfaceBytes || Screen().bFailBitmapAllocation) {
        return false;
    }
    // Zeroed pages come from the system on first touch.
    m_pStorage = static_cast<uint8_t*>(std::calloc(size_t(bytes), 1));
    if (!m_pStorage) return false;
    m_nWidth = width;
    m_nHeight = height;
    // Row y lies at m_pTop + y * m_nStride in both orders, with y = 0 the top row. A bottom-up
    // bitmap of 3 rows of 8 bytes has stride -8 and m_pTop at byte 16, so row 2 is back at byte 0.
    m_nStride = bottomUp ? -rowBytes : rowBytes;
    m_pTop = bottomUp ? m_pStorage + size_t(rowBytes) * size_t(height - 1) : m_pStorage;
    return true;
}

// On success `out` owns the bitmap and the returned pointer merely borrows it; on failure `out` is
// left alone. The object is not in the handle table yet, so the caller still has to add it.
CBitmap* NewBitmapObject(int width, int height, int bits, std::unique_ptr<CBitmap>* out) {
    auto bitmap = std::make_unique<CBitmap>();
    bitmap->m_oFormat = bits <= 8     ? SPixelFormat::Indexed(bits)
                        : bits == 16 ? SPixelFormat::Direct(16, 0xF800, 0x07E0, 0x001F)
                                     : SPixelFormat::Direct(bits, 0xFF0000, 0xFF00, 0xFF);
    // Rounds up to whole 16-bit words: 3 pixels of 24 bits are 72 bits, (72 + 15) / 16 = 5 words,
    // so 10 bytes. DIB rows use AlignedRowBytes instead.
    const int64_t rowBytes = (int64_t(width) * bits + 15) / 16 * 2;
    if (!bitmap->m_oFormat.IsValid() || !IsImageSizeAllowed(width, height, uint32_t(bits)) ||
        !bitmap->Allocate(width, height, rowBytes, false)) {
        return nullptr;
    }
    bitmap->m_nPlanes = 1;
    bitmap->m_nBitsPixel = uint16_t(bits);
    bitmap->m_nWidthBytes = int32_t(rowBytes);
    *out = std::move(bitmap);
    return out->get();
}

const DWORD* DibMasks(const BITMAPINFO* info) {
    // Behind a 40-byte header, or inside a larger one: at byte 40 either way.
    return reinterpret_cast<const DWORD*>(reinterpret_cast<const uint8_t*>(info) + 40);
}

// Accepts a negative height, which marks a top-down DIB, but not zero. `masks` is read only for
// BI_BITFIELDS, so it may be null, in which case such headers are refused. Only those
// caller-supplied masks need the IsValid check; the other formats are fixed here.
bool DibFormat(const BITMAPINFOHEADER& h, const DWORD* masks, SPixelFormat* out) {
    if (h.biSize < 40 || h.biWidth < 1 || h.biHeight == 0 || h.biPlanes != 1) return false;
    const int bits = h.biBitCount;
    switch (bits) {
    case 1:
    case 4:
    case 8:
        if (h.biCompression != BI_RGB) return false;
        *out = SPixelFormat::Indexed(bits);
        return true;
    case 24:
        if (h.biCompression != BI_RGB) return false;
        *out = SPixelFormat::Direct(24, 0xFF0000, 0xFF00, 0xFF);
        return true;
    case 16:
    case 32:
        if (h.biCompression == BI_RGB) {
            *out = bits == 16 ? SPixelFormat::Direct(16, 0x7C00, 0x03E0, 0x001F)
                              : SPixelFormat::Direct(32, 0xFF0000, 0xFF00, 0xFF);
            return true;
        }
        if (h.biCompression != BI_BITFIELDS || !masks) return false;
        *out = SPixelFormat::Direct(bits, masks[0], masks[1], masks[2]);
        return out->IsValid();
    default:
        return false;
    }
}

// The result has 2^bits entries whatever biClrUsed says, so any pixel value can index it. A 4-bit
// DIB with biClrUsed 3 yields 16 entries, 3 read and 13 black; 0 or a count above 16 means all 16
// are read. Above 8 bits the table is empty.
std::vector<RGBQUAD> DibColourTable(const BITMAPINFO* info, UINT usage, const CPalette* palette) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    std::vector<RGBQUAD> table;
    if (h.biBitCount > 8) return table;
    const uint32_t full = 1u << h.biBitCount;
    const uint32_t count = h.biClrUsed && h.biClrUsed < full ? h.biClrUsed : full;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(info) + h.biSize;
    table.assign(full, RGBQUAD{0, 0, 0, 0});
    for (uint32_t i = 0; i < count; ++i) {
        if (usage == DIB_PAL_COLORS) {
            uint16_t index;
            // With DIB_PAL_COLORS the table holds 16-bit palette indices, 2 bytes apart, instead
            // of 4-byte colours. An index beyond the palette, or a null palette, leaves the entry
            // black.
            std::memcpy(&index, at + 2 * i, 2);
            if (palette && index < palette->m_aEntries.size()) {
                const PALETTEENTRY& e = palette->m_aEntries[index];
                table[i] = RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0};
            }
        } else {
            std::memcpy(&table[i], at + 4 * i, 4);
            table[i].rgbReserved = 0;
        }
    }
    return table;
}

}  // namespace gdi

using namespace gdi;

uint64_t DibImageBytes(const BITMAPINFOHEADER& header) {
    SPixelFormat format;
    // Masks are not known here: fields pass for 16 and 32 bits.
    const bool fields = header.biCompression == BI_BITFIELDS && (header.biBitCount == 16 || header.biBitCount == 32);
    // DibFormat refuses BI_BITFIELDS when it has no masks, so the second half repeats its header
    // checks for that case.
    if (!DibFormat(header, nullptr, &format) && !(fields && header.biSize >= 40 && header.biWidth > 0 &&
                                                  header.biHeight != 0 && header.biPlanes == 1)) {
        return 0;
    }
    // Widened before negating, since the most negative 32-bit height has no positive counterpart
    // in 32 bits.
    const int64_t height = header.biHeight < 0 ? -int64_t(header.biHeight) : header.biHeight;
    if (!IsImageSizeAllowed(header.biWidth, height, header.biBitCount)) return 0;
    return AlignedRowBytes(header.biWidth, header.biBitCount) * uint64_t(height);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    CGdiLock lock;
    // Bounding both factors by 32 keeps their product from wrapping round to an accepted depth.
    if (planes < 1 || bitsPerPixel < 1 || planes > 32 || bitsPerPixel > 32) return nullptr;
    const UINT total = planes * bitsPerPixel;
    if (total != 1 && total != 2 && total != 4 && total != 8 && total != 16 && total != 24 && total != 32) {
        return nullptr;
    }
    // An empty size gives the 1 x 1 monochrome stock bitmap.
    if (width == 0 || height == 0) return width < 0 || height < 0 ? nullptr : static_cast<HBITMAP>(Table().Stock(kDefaultBitmapStock));
    std::unique_ptr<CBitmap> bitmap;
    if (!NewBitmapObject(width, height, int(total), &bitmap)) return nullptr;
    // The pixels are stored packed at the total depth, while these fields keep the caller's split.
    // For 10 pixels in 4 planes of 1 bit, m_nWidthBytes is 2 but the stored stride is 6.
    bitmap->m_nPlanes = uint16_t(planes);
    bitmap->m_nBitsPixel = uint16_t(bitsPerPixel);
    bitmap->m_nWidthBytes = int32_t((int64_t(width) * bitsPerPixel + 15) / 16 * 2);
    // The source must hold stride times height bytes, laid out with the same word-aligned rows.
    // The stride is positive here because NewBitmapObject allocates top-down.
    if (bits) std::memcpy(bitmap->m_pStorage, bits, size_t(bitmap->m_nStride) * size_t(height));
    return static_cast<HBITMAP>(Table().Add(std::move(bitmap)));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    if (!dc || width < 0 || height < 0) return nullptr;
    if (width == 0 || height == 0) return static_cast<HBITMAP>(Table().Stock(kDefaultBitmapStock));
    // Only the depth is carried over: a context holding a 5-5-5 DIB section still gives a 5-6-5
    // bitmap.
    const int bits = dc->m_eKind == EDeviceKind::eScreen ? ScreenBitsPerPixel() : dc->Surface()->m_oFormat.nBits;
    std::unique_ptr<CBitmap> bitmap;
    if (!NewBitmapObject(width, height, bits, &bitmap)) return nullptr;
    return static_cast<HBITMAP>(Table().Add(std::move(bitmap)));
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
    CGdiLock lock;
    // Cleared before any check, so every failure leaves the caller with a null pointer.
    if (bits) *bits = nullptr;
    if (!info || section || (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) return nullptr;
    CDC* dc = hdc ? FindDC(hdc) : nullptr;
    if (hdc && !dc) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    SPixelFormat format;
    if (!DibFormat(h, DibMasks(info), &format)) return nullptr;
    const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    if (!IsImageSizeAllowed(h.biWidth, height, h.biBitCount)) return nullptr;
    const int64_t rowBytes = int64_t(AlignedRowBytes(h.biWidth, h.biBitCount));
    auto bitmap = std::make_unique<CBitmap>();
    bitmap->m_oFormat = format;
    if (!bitmap->Allocate(h.biWidth, int(height), rowBytes, h.biHeight > 0)) return nullptr;
    bitmap->m_bDibSection = true;
    bitmap->m_nPlanes = 1;
    bitmap->m_nBitsPixel = h.biBitCount;
    bitmap->m_nWidthBytes = int32_t(rowBytes);
    bitmap->m_oDibHeader = h;
    // The stored header is normalised: a 40-byte size and a positive height even for a top-down
    // section. The row order survives only in the sign of the bitmap's stride.
    bitmap->m_oDibHeader.biSize = sizeof(BITMAPINFOHEADER);
    bitmap->m_oDibHeader.biHeight = LONG(height);
    bitmap->m_oDibHeader.biSizeImage = DWORD(uint64_t(rowBytes) * uint64_t(height));
    // The section holds a whole table, whatever the header said.
    if (format.bIndexed) bitmap->m_oDibHeader.biClrUsed = 1u << h.biBitCount;
    if (format.bIndexed) {
        // The palette matters only for DIB_PAL_COLORS; without a context the stock palette
        // resolves the indices.
        const CPalette* palette = dc ? SelectedPalette(*dc) : Table().Find<CPalette>(Table().Stock(DEFAULT_PALETTE), OBJ_PAL);
        bitmap->m_aColours = DibColourTable(info, usage, palette);
    } else if (h.biCompression == BI_BITFIELDS) {
        std::memcpy(bitmap->m_aBitfields, DibMasks(info), sizeof bitmap->m_aBitfields);
    }
    // The caller gets the lowest address, which is the bottom scan line for a positive height. The
    // memory belongs to the bitmap and is freed with it, so the pointer must not be used after
    // that.
    if (bits) *bits = bitmap->m_pStorage;
    return static_cast<HBITMAP>(Table().Add(std::move(bitmap)));
}

int GetDIBits(HDC hdc, HBITMAP handle, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    CBitmap* bitmap = Table().Find<CBitmap>(handle, OBJ_BITMAP);
    if (Screen().bFailGetDIBits || !dc || !bitmap || !info || usage != DIB_RGB_COLORS) return 0;
    BITMAPINFOHEADER& header = info->bmiHeader;
    const int depth = header.biBitCount;
    // The header must describe the bitmap's own size, since nothing is scaled. The height is
    // negated in 64 bits.
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 || header.biCompression != BI_RGB ||
        (depth != 1 && depth != 4 && depth != 8 && depth != 24) || header.biWidth != bitmap->m_nWidth ||
        (header.biHeight != bitmap->m_nHeight && header.biHeight != -int64_t(bitmap->m_nHeight))) {
        return 0;
    }
    const int64_t width = bitmap->m_nWidth, height = bitmap->m_nHeight;
    const int64_t stride = int64_t(AlignedRowBytes(width, uint32_t(depth)));
    header.biSizeImage = DWORD(stride * height);

    CPalette& palette = *SelectedPalette(*dc);
    const CColourMapper mapper(*bitmap, palette);
    const SPixelFormat& source = bitmap->m_oFormat;
    // Indexed sources: their own table (DIB sections, black and white for
    // monochrome bitmaps) or the palette's logical entries.
    std::vector<PALETTEENTRY> sourceTable;
    if (source.bIndexed && (bitmap->m_bDibSection || bitmap->IsMonochromeDevice())) {
        sourceTable = mapper.IndexedColours();
    } else {
        sourceTable = palette.m_aEntries;
    }
    const uint32_t tableSize = depth <= 8 ? 1u << depth : 0;
    // The caller must leave room for 2^depth entries behind the header, even with null bits: the
    // table is written before `bits` and `start` are looked at.
    RGBQUAD* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(info) + header.biSize);
    for (uint32_t i = 0; i < tableSize; ++i) {
        const PALETTEENTRY e = i < sourceTable.size() ? sourceTable[i] : PALETTEENTRY{0, 0, 0, 0};
        table[i] = RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0};
    }
    // Nearest-colour searches cover only entries that exist in both tables. A 20-entry palette
    // read at 8 bits leaves entries 20 to 255 as black filler that is not searched; at 4 bits only
    // the first 16 count.
    const size_t tableEntries = tableSize < sourceTable.size() ? tableSize : sourceTable.size();

    if (start >= uint64_t(height)) return 0;
    const int64_t count = std::min<int64_t>(lines, height - start);
    if (!bits) return int(count);
    const bool topDown = header.biHeight < 0;
    const bool logicalIndices = source.bIndexed && !bitmap->m_bDibSection && !bitmap->IsMonochromeDevice();
    uint8_t* out = static_cast<uint8_t*>(bits);
    // Pixels of the true-colour screen to 24 bits: their bytes are the colours.
    const bool screenTo24 = depth == 24 && !source.bIndexed && source.nBits == 32 && source.aMask[0] == 0xFF0000u &&
                            source.aMask[1] == 0xFF00u && source.aMask[2] == 0xFFu;
    for (int64_t line = 0; line < count; ++line) {
        // Scan line `start + line` from the bottom.
        const int y = int(height - 1 - (int64_t(start) + line));
        // A top-down buffer takes the same lines in reverse: with 10 lines, the lowest goes to row
        // 9 of the output. The flip is within the lines requested, not the whole bitmap.
        uint8_t* target = out + (topDown ? count - 1 - line : line) * stride;
        // Needed because packed pixels are ORed in below; it also zeroes the row's padding.
        std::memset(target, 0, size_t(stride));
        if (screenTo24) {
            const uint8_t* row = bitmap->Row(y);
            for (int64_t x = 0; x < width; ++x) {
                uint32_t v;
                std::memcpy(&v, row + 4 * x, 4);
                target[3 * x] = uint8_t(v);
                target[3 * x + 1] = uint8_t(v >> 8);
                target[3 * x + 2] = uint8_t(v >> 16);
            }
            continue;
        }
        for (int x = 0; x < int(width); ++x) {
            const uint32_t pixel = ReadPixel(*bitmap, x, y);
            int index = -1;
            // A palette-dependent bitmap's pixel is first turned into an index of the selected
            // palette, to match the table written above. The other indexed sources use the pixel
            // as it is, and direct colours keep -1.
            if (source.bIndexed) index = logicalIndices ? LogicalIndex(palette, pixel) : int(pixel);
            PALETTEENTRY c{0, 0, 0, 0};
            if (index >= 0 && size_t(index) < sourceTable.size()) {
                c = sourceTable[size_t(index)];
            } else if (!source.bIndexed) {
                const COLORREF colour = mapper.Colour(pixel);
                c = PALETTEENTRY{GetRValue(colour), GetGValue(colour), GetBValue(colour), 0};
            }
            if (depth == 24) {
                target[3 * x] = c.peBlue;
                target[3 * x + 1] = c.peGreen;
                target[3 * x + 2] = c.peRed;
            } else {
                // An index that fits the depth is kept even if another entry has the same colour.
                // Pixel 200 read at 4 bits does not fit in 16 entries, so its colour is matched
                // instead.
                const uint32_t value = index >= 0 && uint32_t(index) < tableSize
                                           ? uint32_t(index)
                                           : NearestEntry(sourceTable.data(), tableEntries, c.peRed, c.peGreen, c.peBlue);
                const int64_t bit = int64_t(x) * depth;
                // The leftmost pixel takes the high bits of a byte. At 4 bits, x = 3 starts at bit
                // 12: byte 1, shift 8 - 4 - 4 = 0, the low half.
                const int shift = int(8 - depth - bit % 8);
                target[bit / 8] = uint8_t(target[bit / 8] | (value << shift));
            }
        }
    }
    return int(count);
}
