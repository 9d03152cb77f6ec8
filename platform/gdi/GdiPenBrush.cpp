// Pens and brushes: what they hold until a context paints with them.
#include <cstring>

#include "platform/gdi/GdiRaster.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/GlobalMemory.h"

using namespace gdi;

namespace {

// Pattern brushes beyond this many pixels are refused: patterns tile, they are not pictures.
constexpr int64_t kMaxPatternPixels = int64_t(1) << 24;

// The table takes ownership of the brush; the caller gets a handle to it.
HBRUSH AddBrush(std::unique_ptr<CBrush> brush) { return static_cast<HBRUSH>(Table().Add(std::move(brush))); }

std::unique_ptr<CBrush> PatternFromBitmap(CBitmap& bitmap) {
    // Multiplied in 64 bits: 65536 by 65536 would not fit an int. The limit is 4096 by 4096
    // pixels' worth and is tested before anything is allocated.
    if (int64_t(bitmap.m_nWidth) * bitmap.m_nHeight > kMaxPatternPixels) return nullptr;
    auto brush = std::make_unique<CBrush>();
    brush->m_oLog = LOGBRUSH{BS_PATTERN, 0, 0};
    brush->m_nPatternWidth = bitmap.m_nWidth;
    brush->m_nPatternHeight = bitmap.m_nHeight;
    const size_t n = size_t(bitmap.m_nWidth) * size_t(bitmap.m_nHeight);
    // A monochrome bitmap keeps its bits and no colours, so the colours can be settled when a
    // context paints with the brush.
    if (bitmap.IsMonochromeDevice()) {
        brush->m_bMonoPattern = true;
        brush->m_aMonoBits.resize(n);
        for (int y = 0; y < bitmap.m_nHeight; ++y) {
            for (int x = 0; x < bitmap.m_nWidth; ++x) {
                brush->m_aMonoBits[size_t(y) * size_t(bitmap.m_nWidth) + size_t(x)] = uint8_t(ReadPixel(bitmap, x, y));
            }
        }
        return brush;
    }
    // No context is at hand here, so colours are resolved against the stock palette.
    CPalette* palette = Table().Find<CPalette>(Table().Stock(DEFAULT_PALETTE), OBJ_PAL);
    const CColourMapper mapper(bitmap, *palette);
    brush->m_aPattern.resize(n);
    for (int y = 0; y < bitmap.m_nHeight; ++y) {
        for (int x = 0; x < bitmap.m_nWidth; ++x) {
            // Pixels are copied as finished colours, row by row from the top, so the brush does
            // not depend on the bitmap afterwards.
            brush->m_aPattern[size_t(y) * size_t(bitmap.m_nWidth) + size_t(x)] = mapper.Colour(ReadPixel(bitmap, x, y));
        }
    }
    return brush;
}

// A packed DIB of `available` bytes (0: not known) as a pattern brush.
std::unique_ptr<CBrush> PatternFromDib(const void* packed, size_t available, UINT usage, UINT style) {
    if (!packed || (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) return nullptr;
    const BITMAPINFO* info = static_cast<const BITMAPINFO*>(packed);
    // Must come before any field of the header is read. With a size of 0 nothing can be checked,
    // and the caller answers for the memory.
    if (available && available < sizeof(BITMAPINFOHEADER)) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    SPixelFormat format;
    if (!DibFormat(h, DibMasks(info), &format)) return nullptr;
    // Widened before the sign is changed, because the lowest 32-bit value has no positive
    // counterpart in 32 bits.
    const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    if (int64_t(h.biWidth) * height > kMaxPatternPixels) return nullptr;
    const uint64_t rowBytes = AlignedRowBytes(h.biWidth, h.biBitCount);
    uint64_t tableBytes = 0;
    if (h.biBitCount <= 8) {
        const uint64_t full = uint64_t(1) << h.biBitCount;
        // A biClrUsed of zero, or one too large, means the full table. Palette indices take 2
        // bytes and colours 4: at 8 bits per pixel, 16 used colours in DIB_RGB_COLORS take 64
        // bytes, and 0 means 1024.
        tableBytes = (h.biClrUsed && h.biClrUsed < full ? h.biClrUsed : full) * (usage == DIB_PAL_COLORS ? 2 : 4);
    } else if (h.biCompression == BI_BITFIELDS && h.biSize == 40) {
        // After a 40-byte header the three colour masks follow as DWORDs; longer headers hold them
        // inside.
        tableBytes = 12;
    }
    const uint64_t pixelsAt = h.biSize + tableBytes;
    // Covers header, table and pixel rows together, before the pixels are read.
    if (available && !FitsIn(pixelsAt, rowBytes * uint64_t(height), available)) return nullptr;
    // With no size to test against, a header length beyond 4096 is refused, as the position of the
    // pixels is worked out from it.
    if (!available && h.biSize > 4096) return nullptr;

    CPalette* palette = Table().Find<CPalette>(Table().Stock(DEFAULT_PALETTE), OBJ_PAL);
    // A bitmap over the DIB's pixels, only to read them.
    CBitmap view;
    view.m_oFormat = format;
    view.m_nWidth = h.biWidth;
    view.m_nHeight = int32_t(height);
    view.m_bDibSection = true;
    view.m_aColours = DibColourTable(info, usage, palette);
    uint8_t* bits = const_cast<uint8_t*>(static_cast<const uint8_t*>(packed)) + pixelsAt;
    // A positive height means that the bottom row comes first in memory, so the view starts at the
    // last row and steps backwards. With 3 rows of 12 bytes the top is at bits + 24 and the stride
    // is -12.
    view.m_nStride = h.biHeight > 0 ? -int64_t(rowBytes) : int64_t(rowBytes);
    view.m_pTop = h.biHeight > 0 ? bits + rowBytes * uint64_t(height - 1) : bits;
    const CColourMapper mapper(view, *palette);

    auto brush = std::make_unique<CBrush>();
    // lbColor holds the usage, as LOGBRUSH does for DIB patterns. The address is not kept, because
    // the pixels are copied below.
    brush->m_oLog = LOGBRUSH{style, usage, 0};
    brush->m_nPatternWidth = h.biWidth;
    brush->m_nPatternHeight = int(height);
    brush->m_aPattern.resize(size_t(h.biWidth) * size_t(height));
    for (int y = 0; y < int(height); ++y) {
        for (int x = 0; x < h.biWidth; ++x) {
            brush->m_aPattern[size_t(y) * size_t(h.biWidth) + size_t(x)] = mapper.Colour(ReadPixel(view, x, y));
        }
    }
    return brush;
}

}  // namespace

HPEN CreatePen(int style, int width, COLORREF colour) {
    CGdiLock lock;
    // Styles the interface does not know draw solid.
    auto pen = std::make_unique<CPen>(false);
    pen->m_nStyle = DWORD(style);
    // A negative width counts by its size; going through 64 bits keeps the lowest int from
    // overflowing.
    pen->m_nWidth = DWORD(width < 0 ? -int64_t(width) : width);
    pen->m_crColour = colour;
    return static_cast<HPEN>(Table().Add(std::move(pen)));
}

// The width is taken from lopnWidth.x; y is not used.
HPEN CreatePenIndirect(const LOGPEN* pen) { return pen ? CreatePen(int(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor) : nullptr; }

HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles) {
    CGdiLock lock;
    if (!brush) return nullptr;
    const DWORD kind = style & PS_STYLE_MASK;
    const bool geometric = (style & PS_TYPE_MASK) == DWORD(PS_GEOMETRIC);
    // All the checks come before the pen is made, so a refused call adds nothing to the table.
    if ((style & PS_TYPE_MASK) > DWORD(PS_GEOMETRIC) || kind > DWORD(PS_ALTERNATE)) return nullptr;
    if ((style & PS_ENDCAP_MASK) > DWORD(PS_ENDCAP_FLAT) || (style & PS_JOIN_MASK) > DWORD(PS_JOIN_MITER)) return nullptr;
    // A user style needs 1 to 16 lengths and an array; the other styles must come with a count of
    // 0.
    if (kind == DWORD(PS_USERSTYLE) ? (styleCount == 0 || styleCount > 16 || !styles) : styleCount != 0) return nullptr;
    // A cosmetic pen is one pixel wide and solid in colour, and PS_INSIDEFRAME is left to
    // geometric pens.
    if (!geometric && (width != 1 || brush->lbStyle != BS_SOLID || kind == DWORD(PS_INSIDEFRAME))) return nullptr;
    if (geometric && kind == DWORD(PS_ALTERNATE)) return nullptr;
    if (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL && brush->lbStyle != BS_HATCHED) return nullptr;
    if (brush->lbStyle == BS_HATCHED && brush->lbHatch > ULONG_PTR(HS_DIAGCROSS)) return nullptr;
    auto pen = std::make_unique<CPen>(true);
    // A null brush makes a null pen: the line style is replaced by PS_NULL while the type, cap and
    // join bits stay.
    pen->m_nStyle = brush->lbStyle == BS_NULL ? DWORD(PS_NULL) | (style & ~DWORD(PS_STYLE_MASK)) : style;
    pen->m_nWidth = width;
    pen->m_crColour = brush->lbColor;
    pen->m_nBrushStyle = brush->lbStyle;
    pen->m_nHatch = brush->lbStyle == BS_HATCHED ? brush->lbHatch : 0;
    // The lengths are copied, so the caller's array may go after the call.
    if (kind == DWORD(PS_USERSTYLE)) pen->m_aUserStyle.assign(styles, styles + styleCount);
    return static_cast<HPEN>(Table().Add(std::move(pen)));
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    CGdiLock lock;
    auto brush = std::make_unique<CBrush>();
    brush->m_oLog = LOGBRUSH{BS_SOLID, colour, 0};
    return AddBrush(std::move(brush));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF colour) {
    CGdiLock lock;
    auto brush = std::make_unique<CBrush>();
    // Hatches the interface does not know paint solid.
    brush->m_oLog = hatch >= HS_HORIZONTAL && hatch <= HS_DIAGCROSS ? LOGBRUSH{BS_HATCHED, colour, ULONG_PTR(hatch)}
                                                                   : LOGBRUSH{BS_SOLID, colour, ULONG_PTR(hatch)};
    return AddBrush(std::move(brush));
}

HBRUSH CreatePatternBrush(HBITMAP handle) {
    CGdiLock lock;
    CBitmap* bitmap = Table().Find<CBitmap>(handle, OBJ_BITMAP);
    if (!bitmap) return nullptr;
    // The pixels are copied, so the bitmap stays the caller's and may change without changing the
    // brush.
    std::unique_ptr<CBrush> brush = PatternFromBitmap(*bitmap);
    return brush ? AddBrush(std::move(brush)) : nullptr;
}

HBRUSH CreateDIBPatternBrushPt(const void* packedDib, UINT usage) {
    CGdiLock lock;
    // The interface passes no length, hence the 0 for "not known"; the caller must supply a whole
    // DIB.
    std::unique_ptr<CBrush> brush = PatternFromDib(packedDib, 0, usage, BS_DIBPATTERNPT);
    return brush ? AddBrush(std::move(brush)) : nullptr;
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* log) {
    if (!log) return nullptr;
    switch (log->lbStyle) {
    case BS_SOLID:
        return CreateSolidBrush(log->lbColor);
    case BS_NULL: {
        CGdiLock lock;
        auto brush = std::make_unique<CBrush>();
        brush->m_oLog = LOGBRUSH{BS_NULL, 0, 0};
        return AddBrush(std::move(brush));
    }
    case BS_HATCHED:
        // A hatch out of range fails here, whereas CreateHatchBrush called directly would make a
        // solid brush of it.
        return log->lbHatch <= ULONG_PTR(HS_DIAGCROSS) ? CreateHatchBrush(int(log->lbHatch), log->lbColor) : nullptr;
    case BS_PATTERN:
    case BS_PATTERN8X8:
        // For this style lbHatch carries the bitmap's handle.
        return CreatePatternBrush(reinterpret_cast<HBITMAP>(log->lbHatch));
    case BS_DIBPATTERNPT:
        // lbHatch carries the address of the DIB and the low word of lbColor its usage.
        return CreateDIBPatternBrushPt(reinterpret_cast<const void*>(log->lbHatch), UINT(log->lbColor & 0xFFFF));
    case BS_DIBPATTERN:
    case BS_DIBPATTERN8X8: {
        // A global memory block whose size bounds the DIB.
        CGdiLock lock;
        HGLOBAL block = reinterpret_cast<HGLOBAL>(log->lbHatch);
        const size_t size = block ? GlobalSize(block) : 0;
        // A size of 0 must stop here: PatternFromDib would take it as "not known" and skip its
        // bounds checks.
        const void* packed = size ? GlobalLock(block) : nullptr;
        if (!packed) return nullptr;
        std::unique_ptr<CBrush> brush = PatternFromDib(packed, size, UINT(log->lbColor & 0xFFFF), BS_DIBPATTERN);
        // The brush has its own copy of the pixels, so the block is unlocked whether or not a
        // brush was made. It remains the caller's.
        GlobalUnlock(block);
        return brush ? AddBrush(std::move(brush)) : nullptr;
    }
    default:
        return nullptr;
    }
}
