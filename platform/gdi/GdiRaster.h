// The raster side of the drawing interface: pixel values of a bitmap, how a
// context's colours become them, and the one place through which every
// primitive and blit reaches a surface (CClip for what may be drawn, then
// CSpanWriter with the paint and the raster operation).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/gdi/GdiInternal.h"
#include "platform/gdi/GdiRegion.h"

typedef struct _cairo cairo_t;

namespace gdi {

struct SPointD {
    double x, y;
};

struct SBox {
    int64_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom excluded
    bool IsEmpty() const { return right <= left || bottom <= top; }
    SBox Intersect(const SBox& o) const;
};

uint32_t ReadPixel(const CBitmap& bitmap, int x, int y);
// The bits of a pixel value that hold its colour (not a 32-bit pixel's alpha byte).
inline uint32_t ColourBits(const SPixelFormat& f) {
    return f.bIndexed || f.nBits < 32 ? f.ValueMask() : f.aMask[0] | f.aMask[1] | f.aMask[2];
}
void WritePixel(CBitmap& bitmap, int x, int y, uint32_t value);
// Direct colours to pixel values and back (bits replicated when widened).
uint32_t PackDirect(const SPixelFormat& format, int r, int g, int b);
void UnpackDirect(const SPixelFormat& format, uint32_t value, int* r, int* g, int* b);

// Colours to pixel values and back on one surface through one context.
class CColourMapper {
public:
    CColourMapper(CBitmap& surface, CPalette& palette);
    // The nearest pixel value (PALETTEINDEX and PALETTERGB colours included).
    uint32_t Pixel(COLORREF colour) const;
    // What pens and brushes paint with: on two-colour surfaces a colour of the
    // table takes its entry, the background colour the entry nearest it, and
    // every other colour the other entry; elsewhere the nearest pixel value.
    uint32_t Ink(COLORREF colour, COLORREF background) const;
    COLORREF Colour(uint32_t pixel) const;
    const CBitmap& Surface() const { return m_rSurface; }
    CPalette& Palette() const { return m_rPalette; }
    // The surface's colour table for indexed pixels, as RGB (DDBs through the palette).
    std::vector<PALETTEENTRY> IndexedColours() const;

private:
    CBitmap& m_rSurface;
    CPalette& m_rPalette;
};

// What a span is painted with: one pixel value, or a pattern of them whose
// (0, 0) sits at the brush origin; pattern gaps leave the destination.
struct SPaint {
    bool bPattern = false;
    uint32_t nPixel = 0;
    int nWidth = 0, nHeight = 0;
    int nOrgX = 0, nOrgY = 0;
    std::vector<uint32_t> aPixels;
    std::vector<uint8_t> aOpaque;  // empty: every pattern pixel is painted
    static SPaint Solid(uint32_t pixel) {
        SPaint p;
        p.nPixel = pixel;
        return p;
    }
};

// What of a surface may be drawn on: the surface within the context's clip
// and meta regions.
class CClip {
public:
    CClip(CDC& dc, const CBitmap& surface);
    // All of a surface, whatever a context's clip.
    explicit CClip(const CBitmap& surface) : m_oBounds{0, 0, surface.m_nWidth, surface.m_nHeight} {}
    SBox Bounds() const { return m_oBounds; }
    // A rectangle: all of Bounds() may be drawn on.
    bool IsRectangle() const { return !m_pRegion; }
    bool Contains(int64_t x, int64_t y) const;
    // Keeps only what also lies inside `box` (a clipped text output's rectangle).
    void Restrict(const SBox& box) {
        m_oBounds = m_oBounds.Intersect(box);
        if (m_oBounds.IsEmpty()) m_oBounds = SBox{};
    }
    // Calls f(x0, x1) for each visible piece of row y's [x0, x1), left to right.
    template <class F>
    void Visible(int64_t y, int64_t x0, int64_t x1, F&& f) const {
        if (y < m_oBounds.top || y >= m_oBounds.bottom) return;
        if (x0 < m_oBounds.left) x0 = m_oBounds.left;
        if (x1 > m_oBounds.right) x1 = m_oBounds.right;
        if (x0 >= x1) return;
        if (!m_pRegion) {
            f(int(x0), int(x1));
            return;
        }
        const CRegionData::SBand* band = m_pRegion->BandAt(y, &m_nBand);
        if (!band) return;
        const RECT* r = m_pRegion->Rects().data() + band->nFirst;
        const RECT* end = m_pRegion->Rects().data() + band->nEnd;
        if (end - r > 8) {
            r = std::upper_bound(r, end, x0, [](int64_t v, const RECT& q) { return v < int64_t(q.right); });
        } else {
            while (r != end && r->right <= x0) ++r;
        }
        for (; r != end && r->left < x1; ++r) f(int(std::max<int64_t>(x0, r->left)), int(std::min<int64_t>(x1, r->right)));
    }

private:
    SBox m_oBounds;
    const CRegionData* m_pRegion = nullptr;  // null: all of m_oBounds
    mutable size_t m_nBand = 0;              // where the last row was found
};

// Binary raster operation on pixel values; `mask` holds the bits of a pixel.
inline uint32_t ApplyRop2(int rop, uint32_t pen, uint32_t dest, uint32_t mask) {
    const unsigned t = unsigned(rop - 1);
    uint32_t r = 0;
    if (t & 8) r |= pen & dest;
    if (t & 4) r |= pen & ~dest;
    if (t & 2) r |= ~pen & dest;
    if (t & 1) r |= ~pen & ~dest;
    return r & mask;
}

// Ternary raster operation on pixel values.
inline uint32_t ApplyRop3(DWORD rop, uint32_t pattern, uint32_t source, uint32_t dest, uint32_t mask) {
    const unsigned t = unsigned(rop >> 16) & 0xFF;
    uint32_t r = 0;
    for (unsigned i = 0; i < 8; ++i) {
        if (!(t >> i & 1)) continue;
        const uint32_t p = i & 4 ? pattern : ~pattern, s = i & 2 ? source : ~source, d = i & 1 ? dest : ~dest;
        r |= p & s & d;
    }
    return r & mask;
}

// Paints spans of one surface with one paint and one binary raster operation.
class CSpanWriter {
public:
    CSpanWriter(CBitmap& surface, const CClip& clip, const SPaint& paint, int rop2);
    void Span(int64_t y, int64_t x0, int64_t x1);
    void Pixel(int64_t x, int64_t y) { Span(y, x, x + 1); }
    // Pixels of row y from x0 on, `count` of them, each covered 0 (not at all)
    // to 255 (wholly): the raster operation's result mixed with what is there
    // by the coverage, counted and mixed as the interface's antialiased text
    // is, on direct colours; indexed pixels take the result where at least
    // half covered. The clip applies as to spans.
    void Coverage(int64_t y, int64_t x0, const uint8_t* coverage, int64_t count);
    const CClip& Clip() const { return m_rClip; }

private:
    void Run(int y, int x0, int x1);
    void Mix(int y, int x, unsigned level);
    CBitmap& m_rSurface;
    const CClip& m_rClip;
    const SPaint& m_rPaint;
    int m_nRop;
    uint32_t m_nMask;
    // A solid 24-bit colour as sixteen pixels, stored 48 bytes at a time.
    uint8_t m_aRun24[48];
};

// Fills closed polygons of device coordinates (integral values are pixel
// centres) as the interface does: a pixel is inside when its centre is, by
// the alternate or the winding rule; an edge owns the rows [top, bottom) it
// spans, and its crossing at x starts or ends a run at ceil(x).
void FillPolygons(const std::vector<std::vector<SPointD>>& polygons, bool winding, CSpanWriter& writer);
// The pixels the same fill covers, as a region; false when it would be too
// large or too much work (far beyond any surface).
bool RegionFromPolygons(const std::vector<std::vector<SPointD>>& polygons, bool winding, CRegionData* out);

// The coverage of whatever `draw` fills, strokes or shows on the cairo context
// (device pixels: pixel (x, y) covers [x, x + 1) x [y, y + 1); antialiasing
// off and an opaque source set beforehand), within `extent`, painted through
// `writer` where at least half a pixel is covered.
void PaintCairo(const SBox& extent, const std::function<void(cairo_t*)>& draw, CSpanWriter& writer);

// One-pixel lines from pixel centre to pixel centre, the last pixel left out;
// dashes continue from segment to segment.
class CCosmeticLine {
public:
    // `dashes` in pixels, on and off in turn (empty: solid); gaps go to `gapWriter` when given.
    CCosmeticLine(CSpanWriter& writer, CSpanWriter* gapWriter, std::vector<int> dashes);
    void Segment(int64_t x0, int64_t y0, int64_t x1, int64_t y1);
    // The last pixel of an open figure, which the segments leave out.
    void Point(int64_t x, int64_t y);

private:
    bool On(int64_t step) const;
    CSpanWriter& m_rWriter;
    CSpanWriter* m_pGapWriter;
    std::vector<int> m_aDashes;
    int64_t m_nDashLength = 0;
    int64_t m_nPosition = 0;  // pixels drawn so far, for the dash pattern
};

}  // namespace gdi

namespace gdi {

// A brush's paint on one surface through one context: its colour or
// pattern; hatch gaps take the background colour, or stay untouched when the
// background mode is TRANSPARENT. `painted` is false for a null brush.
SPaint BrushPaint(CDC& dc, CBrush& brush, const CColourMapper& mapper, bool* painted);

}  // namespace gdi
