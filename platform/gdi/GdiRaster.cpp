#include "platform/gdi/GdiRaster.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>

namespace gdi {

SBox SBox::Intersect(const SBox& o) const {
    return SBox{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
}

uint32_t ReadPixel(const CBitmap& bitmap, int x, int y) {
    const uint8_t* row = bitmap.Row(y);
    switch (bitmap.m_oFormat.nBits) {
    case 32: {
        uint32_t v;
        std::memcpy(&v, row + 4 * size_t(x), 4);
        return v;
    }
    case 24:
        return row[3 * size_t(x)] | uint32_t(row[3 * size_t(x) + 1]) << 8 | uint32_t(row[3 * size_t(x) + 2]) << 16;
    case 16:
        return row[2 * size_t(x)] | uint32_t(row[2 * size_t(x) + 1]) << 8;
    case 8:
        return row[x];
    default: {
        const int bits = bitmap.m_oFormat.nBits;
        const int64_t bit = int64_t(x) * bits;
        return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
    }
}

void WritePixel(CBitmap& bitmap, int x, int y, uint32_t value) {
    uint8_t* row = bitmap.Row(y);
    switch (bitmap.m_oFormat.nBits) {
    case 32:
        std::memcpy(row + 4 * size_t(x), &value, 4);
        break;
    case 24:
        row[3 * size_t(x)] = uint8_t(value);
        row[3 * size_t(x) + 1] = uint8_t(value >> 8);
        row[3 * size_t(x) + 2] = uint8_t(value >> 16);
        break;
    case 16:
        row[2 * size_t(x)] = uint8_t(value);
        row[2 * size_t(x) + 1] = uint8_t(value >> 8);
        break;
    case 8:
        row[x] = uint8_t(value);
        break;
    default: {
        const int bits = bitmap.m_oFormat.nBits;
        const int64_t bit = int64_t(x) * bits;
        const int shift = int(8 - bits - bit % 8);
        const unsigned mask = ((1u << bits) - 1) << shift;
        row[bit / 8] = uint8_t((row[bit / 8] & ~mask) | ((value << shift) & mask));
        break;
    }
    }
}

uint32_t PackDirect(const SPixelFormat& f, int r, int g, int b) {
    const int c[3] = {r, g, b};
    uint32_t v = 0;
    for (int i = 0; i < 3; ++i) {
        const int w = f.aWidth[i];
        uint32_t part = w <= 8 ? uint32_t(c[i]) >> (8 - w) : (uint32_t(c[i]) << (w - 8)) | (uint32_t(c[i]) >> (16 - w));
        v |= (part << f.aShift[i]) & f.aMask[i];
    }
    return v;
}

void UnpackDirect(const SPixelFormat& f, uint32_t value, int* r, int* g, int* b) {
    int* out[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        const int w = f.aWidth[i];
        const uint32_t part = (value & f.aMask[i]) >> f.aShift[i];
        if (w == 0) {
            *out[i] = 0;
        } else if (w >= 8) {
            *out[i] = int(part >> (w - 8));
        } else {
            // Replicate the bits down to eight.
            uint32_t v = 0;
            int filled = 0;
            while (filled < 8) {
                v = (v << w) | part;
                filled += w;
            }
            *out[i] = int(v >> (filled - 8));
        }
    }
}

CColourMapper::CColourMapper(CBitmap& surface, CPalette& palette) : m_rSurface(surface), m_rPalette(palette) {}

uint32_t CColourMapper::Pixel(COLORREF colour) const {
    const SPixelFormat& f = m_rSurface.m_oFormat;
    int r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
    if (colour >> 24 == 1) {
        const size_t n = m_rPalette.m_aEntries.size();
        const uint32_t index = (colour & 0xFFFF) < n ? colour & 0xFFFF : 0;
        if (f.bIndexed && !m_rSurface.m_bDibSection && !m_rSurface.IsMonochromeDevice()) {
            return PhysicalIndex(m_rPalette, index) & f.ValueMask();
        }
        const PALETTEENTRY& e = m_rPalette.m_aEntries[index];
        r = e.peRed, g = e.peGreen, b = e.peBlue;
    }
    if (!f.bIndexed) return PackDirect(f, r, g, b);
    if (m_rSurface.m_bDibSection) {
        std::vector<PALETTEENTRY> table = IndexedColours();
        return NearestEntry(table.data(), table.size(), r, g, b);
    }
    if (m_rSurface.IsMonochromeDevice()) {
        static const PALETTEENTRY kBlackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        return NearestEntry(kBlackWhite, 2, r, g, b);
    }
    const uint32_t logical = NearestEntry(m_rPalette.m_aEntries.data(), m_rPalette.m_aEntries.size(), r, g, b);
    return PhysicalIndex(m_rPalette, logical) & f.ValueMask();
}

COLORREF CColourMapper::Colour(uint32_t pixel) const {
    const SPixelFormat& f = m_rSurface.m_oFormat;
    if (!f.bIndexed) {
        int r, g, b;
        UnpackDirect(f, pixel, &r, &g, &b);
        return RGB(r, g, b);
    }
    if (m_rSurface.m_bDibSection) {
        if (pixel >= m_rSurface.m_aColours.size()) return RGB(0, 0, 0);
        const RGBQUAD& q = m_rSurface.m_aColours[pixel];
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    if (m_rSurface.IsMonochromeDevice()) return pixel ? RGB(255, 255, 255) : RGB(0, 0, 0);
    const PALETTEENTRY e = DevicePixelColour(m_rPalette, pixel);
    return RGB(e.peRed, e.peGreen, e.peBlue);
}

std::vector<PALETTEENTRY> CColourMapper::IndexedColours() const {
    const SPixelFormat& f = m_rSurface.m_oFormat;
    std::vector<PALETTEENTRY> table;
    if (!f.bIndexed) return table;
    if (m_rSurface.m_bDibSection) {
        for (const RGBQUAD& q : m_rSurface.m_aColours) table.push_back(PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
        return table;
    }
    const uint32_t n = 1u << f.nBits;
    for (uint32_t i = 0; i < n; ++i) {
        const COLORREF c = Colour(i);
        table.push_back(PALETTEENTRY{GetRValue(c), GetGValue(c), GetBValue(c), 0});
    }
    return table;
}

CSpanWriter::CSpanWriter(CBitmap& surface, const CClip& clip, const SPaint& paint, int rop2)
    : m_rSurface(surface), m_rClip(clip), m_rPaint(paint), m_nRop(rop2), m_nMask(surface.m_oFormat.ValueMask()) {}

void CSpanWriter::Span(int64_t y, int64_t x0, int64_t x1) {
    if (m_nRop == R2_NOP) return;
    m_rClip.Visible(y, x0, x1, [this, y](int a, int b) { Run(int(y), a, b); });
}

namespace {

void FillSolid(CBitmap& surface, int y, int x0, int x1, uint32_t v) {
    uint8_t* row = surface.Row(y);
    const size_t n = size_t(x1 - x0);
    switch (surface.m_oFormat.nBits) {
    case 32: {
        uint32_t* p = reinterpret_cast<uint32_t*>(row) + x0;
        std::fill(p, p + n, v);
        return;
    }
    case 24: {
        uint8_t* p = row + 3 * size_t(x0);
        const uint8_t b0 = uint8_t(v), b1 = uint8_t(v >> 8), b2 = uint8_t(v >> 16);
        size_t i = 0;
        if (n >= 4) {
            // Four pixels are three words.
            const uint32_t w[3] = {b0 | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b0) << 24,
                                   b1 | uint32_t(b2) << 8 | uint32_t(b0) << 16 | uint32_t(b1) << 24,
                                   b2 | uint32_t(b0) << 8 | uint32_t(b1) << 16 | uint32_t(b2) << 24};
            for (; i + 4 <= n; i += 4, p += 12) std::memcpy(p, w, 12);
        }
        for (; i < n; ++i, p += 3) p[0] = b0, p[1] = b1, p[2] = b2;
        return;
    }
    case 16: {
        uint8_t* p = row + 2 * size_t(x0);
        for (size_t i = 0; i < n; ++i, p += 2) p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
        return;
    }
    case 8:
        std::memset(row + x0, int(v & 0xFF), n);
        return;
    default:
        for (int x = x0; x < x1; ++x) WritePixel(surface, x, y, v);
        return;
    }
}

inline int Wrap(int64_t v, int n) {
    const int64_t r = v % n;
    return int(r < 0 ? r + n : r);
}

}  // namespace

void CSpanWriter::Run(int y, int x0, int x1) {
    const SPaint& paint = m_rPaint;
    if (!paint.bPattern) {
        const uint32_t pen = paint.nPixel & m_nMask;
        switch (m_nRop) {
        case R2_COPYPEN:
            FillSolid(m_rSurface, y, x0, x1, pen);
            return;
        case R2_BLACK:
            FillSolid(m_rSurface, y, x0, x1, 0);
            return;
        case R2_WHITE:
            FillSolid(m_rSurface, y, x0, x1, m_nMask);
            return;
        default:
            for (int x = x0; x < x1; ++x) {
                WritePixel(m_rSurface, x, y, ApplyRop2(m_nRop, pen, ReadPixel(m_rSurface, x, y), m_nMask));
            }
            return;
        }
    }
    const int py = Wrap(int64_t(y) - paint.nOrgY, paint.nHeight);
    const uint32_t* pixels = paint.aPixels.data() + size_t(py) * size_t(paint.nWidth);
    const uint8_t* opaque = paint.aOpaque.empty() ? nullptr : paint.aOpaque.data() + size_t(py) * size_t(paint.nWidth);
    int px = Wrap(int64_t(x0) - paint.nOrgX, paint.nWidth);
    for (int x = x0; x < x1; ++x) {
        if (!opaque || opaque[px]) {
            const uint32_t pen = pixels[px] & m_nMask;
            const uint32_t value =
                m_nRop == R2_COPYPEN ? pen : ApplyRop2(m_nRop, pen, ReadPixel(m_rSurface, x, y), m_nMask);
            WritePixel(m_rSurface, x, y, value);
        }
        if (++px == paint.nWidth) px = 0;
    }
}

// --- Cairo masks --------------------------------------------------------------

namespace {

// Tiles of at most this side keep the scratch mask small whatever the surface.
constexpr int kTile = 2048;

struct SScratch {
    std::vector<uint8_t> aMask;
    cairo_surface_t* pSurface = nullptr;
    cairo_t* pCairo = nullptr;
    SScratch() : aMask(size_t(kTile) * kTile) {
        pSurface = cairo_image_surface_create_for_data(aMask.data(), CAIRO_FORMAT_A8, kTile, kTile, kTile);
        pCairo = cairo_create(pSurface);
    }
    ~SScratch() {
        cairo_destroy(pCairo);
        cairo_surface_destroy(pSurface);
    }
};

SScratch& Scratch() {
    static SScratch scratch;
    return scratch;
}

// Hands the covered runs of one mask row to the writer.
void ScanRow(const uint8_t* row, int width, int64_t y, int64_t x0, CSpanWriter& writer) {
    int x = 0;
    while (x < width) {
        // Skip uncovered bytes eight at a time.
        while (x + 8 <= width) {
            uint64_t word;
            std::memcpy(&word, row + x, 8);
            if (word) break;
            x += 8;
        }
        while (x < width && !row[x]) ++x;
        if (x >= width) break;
        int end = x + 1;
        while (end + 8 <= width) {
            uint64_t word;
            std::memcpy(&word, row + end, 8);
            if (word != ~uint64_t(0)) break;
            end += 8;
        }
        while (end < width && row[end]) ++end;
        writer.Span(y, x0 + x, x0 + end);
        x = end;
    }
}

}  // namespace

void PaintCairo(const SBox& extent, const std::function<void(cairo_t*)>& draw, CSpanWriter& writer) {
    const SBox box = extent.Intersect(writer.Clip().Bounds());
    if (box.IsEmpty()) return;
    SScratch& scratch = Scratch();
    cairo_t* cr = scratch.pCairo;
    for (int64_t ty = box.top; ty < box.bottom; ty += kTile) {
        for (int64_t tx = box.left; tx < box.right; tx += kTile) {
            const int w = int(std::min<int64_t>(kTile, box.right - tx));
            const int h = int(std::min<int64_t>(kTile, box.bottom - ty));
            for (int y = 0; y < h; ++y) std::memset(scratch.aMask.data() + size_t(y) * kTile, 0, size_t(w));
            cairo_surface_mark_dirty(scratch.pSurface);
            cairo_save(cr);
            cairo_rectangle(cr, 0, 0, w, h);
            cairo_clip(cr);
            cairo_translate(cr, double(-tx), double(-ty));
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_rgba(cr, 0, 0, 0, 1);
            draw(cr);
            cairo_new_path(cr);
            cairo_restore(cr);
            cairo_surface_flush(scratch.pSurface);
            for (int y = 0; y < h; ++y) ScanRow(scratch.aMask.data() + size_t(y) * kTile, w, ty + y, tx, writer);
        }
    }
}

// --- Cosmetic lines -------------------------------------------------------------

CCosmeticLine::CCosmeticLine(CSpanWriter& writer, CSpanWriter* gapWriter, std::vector<int> dashes)
    : m_rWriter(writer), m_pGapWriter(gapWriter), m_aDashes(std::move(dashes)) {
    if (m_aDashes.size() % 2) {
        // An odd pattern repeats with on and off swapped.
        const size_t n = m_aDashes.size();
        for (size_t i = 0; i < n; ++i) m_aDashes.push_back(m_aDashes[i]);
    }
    for (int d : m_aDashes) m_nDashLength += d > 0 ? d : 0;
    if (m_nDashLength == 0) m_aDashes.clear();
}

bool CCosmeticLine::On(int64_t step) const {
    if (m_aDashes.empty()) return true;
    int64_t p = step % m_nDashLength;
    for (size_t i = 0; i < m_aDashes.size(); ++i) {
        if (p < m_aDashes[i]) return i % 2 == 0;
        p -= m_aDashes[i];
    }
    return true;
}

void CCosmeticLine::Point(int64_t x, int64_t y) {
    if (On(m_nPosition)) {
        m_rWriter.Pixel(x, y);
    } else if (m_pGapWriter) {
        m_pGapWriter->Pixel(x, y);
    }
    ++m_nPosition;
}

void CCosmeticLine::Segment(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const int64_t dx = x1 - x0, dy = y1 - y0;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const bool xMajor = adx >= ady;
    const int64_t n = xMajor ? adx : ady;
    if (n == 0) return;
    const int64_t sMajor = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int64_t sMinor = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const int64_t aMajor = n, aMinor = xMajor ? ady : adx;
    const int64_t major0 = xMajor ? x0 : y0, minor0 = xMajor ? y0 : x0;
    // Only the steps whose major coordinate lies on the surface.
    const SBox bounds = m_rWriter.Clip().Bounds();
    const int64_t lo = xMajor ? bounds.left : bounds.top, hi = xMajor ? bounds.right : bounds.bottom;
    int64_t first = 0, last = n;  // [first, last)
    if (sMajor > 0) {
        first = std::max<int64_t>(0, lo - major0);
        last = std::min<int64_t>(n, hi - major0);
    } else {
        first = std::max<int64_t>(0, major0 - (hi - 1));
        last = std::min<int64_t>(n, major0 - lo + 1);
    }
    if (first >= last) {
        m_nPosition += n;
        return;
    }
    m_nPosition += first;
    for (int64_t i = first; i < last; ++i) {
        // The minor coordinate nearest the ideal line; halves go towards the start.
        const __int128 num = __int128(2) * i * aMinor + aMajor - 1;
        const int64_t minor = minor0 + sMinor * int64_t(num / (__int128(2) * aMajor));
        const int64_t major = major0 + sMajor * i;
        Point(xMajor ? major : minor, xMajor ? minor : major);
    }
    m_nPosition += n - last;
}

}  // namespace gdi
