/*
 * Turns shapes into pixel runs and stores them in a bitmap at 1 to 32 bits per pixel. Colours
 * first become pixel values through the colour mapper, and a brush becomes a paint holding such
 * values. Polygons, masks drawn by cairo and cosmetic lines are then reduced to spans or single
 * pixels, which the span writer cuts to the clip and combines with the bitmap under a raster
 * operation. The polygon scan can also feed a region builder instead of a writer. A writer keeps
 * references to its bitmap, clip and paint, so those must outlive it.
 */
#include "platform/gdi/GdiRaster.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gdi {

// Boxes that do not meet give an inverted box, which IsEmpty reports as empty: [0, 5) with [8, 10)
// gives left 8 and right 5. Callers test IsEmpty before using the sides.
SBox SBox::Intersect(const SBox& o) const {
    return SBox{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
}

// The caller keeps x and y inside the bitmap; nothing is checked here. Multi-byte pixels of 16 and
// 24 bits are put together low byte first, so alignment does not matter.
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
        // Pixels smaller than a byte lie with the leftmost in the high bits. At 4 bits, x = 5
        // starts at bit 20, so it is in byte 2 with shift 8 - 4 - 4 = 0, the low half; x = 4 gets
        // shift 4, the high half.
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
        // Same position as in ReadPixel. The mask confines the change to this pixel's bits, so its
        // neighbours in the byte survive and surplus high bits of the value are dropped.
        const int shift = int(8 - bits - bit % 8);
        const unsigned mask = ((1u << bits) - 1) << shift;
        row[bit / 8] = uint8_t((row[bit / 8] & ~mask) | ((value << shift) & mask));
        break;
    }
    }
}

// Components are 0 to 255. A field narrower than eight bits keeps the top bits (255 becomes 31 at
// width 5). A wider one repeats the top bits below, so that full intensity stays full: at width
// 10, 255 gives 1020 | 3 = 1023. A width of 0 contributes nothing.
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
        // A missing channel reads as 0. It has to be taken out first, because the loop below
        // advances by w and would not end with w = 0.
        if (w == 0) {
            *out[i] = 0;
        } else if (w >= 8) {
            *out[i] = int(part >> (w - 8));
        } else {
            // Replicate the bits down to eight.
            uint32_t v = 0;
            // A 5-bit value of 16 is written twice to make ten bits, 528, then cut by two bits to
            // 132. Repeating the bits makes the largest field value come out as 255 and zero as 0.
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
    // A high byte of 1 marks a PALETTEINDEX colour, whose low 16 bits are an index into the
    // palette; an index past the end falls back to entry 0. Other colours, PALETTERGB among them,
    // are matched by their RGB bytes.
    if (colour >> 24 == 1) {
        const size_t n = m_rPalette.m_aEntries.size();
        const uint32_t index = (colour & 0xFFFF) < n ? colour & 0xFFFF : 0;
        // A palette device bitmap takes the entry's physical index directly, with no colour
        // search, so two entries of equal colour can stay distinct. Other surfaces go on with the
        // entry's RGB.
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
    // Device bitmaps need two steps: the search finds a logical palette entry, and PhysicalIndex
    // turns that into the value stored in the pixel.
    const uint32_t logical = NearestEntry(m_rPalette.m_aEntries.data(), m_rPalette.m_aEntries.size(), r, g, b);
    return PhysicalIndex(m_rPalette, logical) & f.ValueMask();
}

uint32_t CColourMapper::Ink(COLORREF colour, COLORREF background) const {
    if (m_rSurface.m_oFormat.nBits != 1 || colour >> 24 == 1) return Pixel(colour);
    const std::vector<PALETTEENTRY> table = IndexedColours();
    auto rgb = [](COLORREF c) { return c & 0x00FFFFFF; };
    // An exact match wins over the background rule, and with two equal entries the first is taken.
    for (uint32_t i = 0; i < 2 && i < table.size(); ++i) {
        if (rgb(colour) == RGB(table[i].peRed, table[i].peGreen, table[i].peBlue)) return i;
    }
    const uint32_t near = NearestEntry(table.data(), table.size() < 2 ? table.size() : 2, GetRValue(background),
                                       GetGValue(background), GetBValue(background));
    // With a black and white table and a light grey background, near is 1. Painting in that same
    // grey gives 1, while red, which is not in the table, gives 0 and so stays visible against the
    // background.
    return rgb(colour) == rgb(background) ? near : 1 - near;
}

COLORREF CColourMapper::Colour(uint32_t pixel) const {
    const SPixelFormat& f = m_rSurface.m_oFormat;
    if (!f.bIndexed) {
        int r, g, b;
        UnpackDirect(f, pixel, &r, &g, &b);
        return RGB(r, g, b);
    }
    if (m_rSurface.m_bDibSection) {
        // A pixel value beyond a DIB section's colour table reads as black instead of indexing
        // past the table.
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
    // For device bitmaps the table is built by asking Colour for each possible pixel value, so it
    // has 2^nBits entries in pixel order. A DIB section's table has the length of its own colour
    // list, which may be shorter.
    const uint32_t n = 1u << f.nBits;
    for (uint32_t i = 0; i < n; ++i) {
        const COLORREF c = Colour(i);
        table.push_back(PALETTEENTRY{GetRValue(c), GetGValue(c), GetBValue(c), 0});
    }
    return table;
}

CSpanWriter::CSpanWriter(CBitmap& surface, const CClip& clip, const SPaint& paint, int rop2)
    : m_rSurface(surface), m_rClip(clip), m_rPaint(paint), m_nRop(rop2), m_nMask(surface.m_oFormat.ValueMask()) {
    // Black and white ignore the paint, so the stored run must hold the value that Run will fill
    // with, not the paint's pixel.
    const uint32_t v = m_nRop == R2_BLACK ? 0 : m_nRop == R2_WHITE ? m_nMask : paint.nPixel & m_nMask;
    for (int i = 0; i < 16; ++i) {
        m_aRun24[3 * i] = uint8_t(v);
        m_aRun24[3 * i + 1] = uint8_t(v >> 8);
        m_aRun24[3 * i + 2] = uint8_t(v >> 16);
    }
}

// Coordinates stay 64-bit until Visible has cut them to the clip bounds, so far off-surface input
// is dropped before it is narrowed to int. Empty and inverted spans draw nothing.
void CSpanWriter::Span(int64_t y, int64_t x0, int64_t x1) {
    if (m_nRop == R2_NOP) return;
    m_rClip.Visible(y, x0, x1, [this, y](int a, int b) { Run(int(y), a, b); });
}

namespace {

// `run24` holds sixteen pixels of v for 24-bit rows.
void FillSolid(CBitmap& surface, int y, int x0, int x1, uint32_t v, const uint8_t* run24) {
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
        size_t i = 0;
        // A run of 23 pixels takes one 48-byte copy, one 12-byte copy and three single pixels. The
        // shorter copies work because run24 repeats every three bytes from its start.
        for (; i + 16 <= n; i += 16, p += 48) std::memcpy(p, run24, 48);
        for (; i + 4 <= n; i += 4, p += 12) std::memcpy(p, run24, 12);
        for (; i < n; ++i, p += 3) p[0] = run24[0], p[1] = run24[1], p[2] = run24[2];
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

// The % operator keeps the sign of v, so a negative remainder is moved up: -3 with n = 8 gives 5.
// Patterns therefore continue unbroken to the left of and above the brush origin. n must be
// positive.
inline int Wrap(int64_t v, int n) {
    const int64_t r = v % n;
    return int(r < 0 ? r + n : r);
}

}  // namespace

// Takes a run already cut to the clip. Solid copy, black and white go to FillSolid because their
// result does not depend on the destination; the other operations read each pixel first.
void CSpanWriter::Run(int y, int x0, int x1) {
    const SPaint& paint = m_rPaint;
    if (!paint.bPattern) {
        const uint32_t pen = paint.nPixel & m_nMask;
        switch (m_nRop) {
        case R2_COPYPEN:
        case R2_BLACK:
        case R2_WHITE:
            FillSolid(m_rSurface, y, x0, x1, m_nRop == R2_BLACK ? 0 : m_nRop == R2_WHITE ? m_nMask : pen, m_aRun24);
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
    // The division is done once for the first pixel; after that px steps along the pattern row and
    // returns to 0 at its width.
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

namespace {

// Coverage as the interface's antialiased text has it: in sixteenths, the
// faintest not drawn, with a gamma of 2.3 on the new colour's share: a
// darker colour darkens a channel by 1 - (1 - a)^(1/2.3) of the way, a
// lighter one lightens it by a^(1/2.3).
struct SCoverageLevels {
    // v * 17 >> 8 maps 255 to 16 and 128 to 8. Coverage 241 and up already counts as whole, and 30
    // or less gives level 0 or 1, which Coverage leaves undrawn.
    uint8_t aLevel[256];       // coverage 0..255 to sixteenths
    // At level 8 the lightening share is about 0.74 of 65536 and the darkening share about 0.26,
    // the two being mirror images: aDarken at k is one less aLighten at 16 - k.
    uint32_t aLighten[17];     // shares in 1/65536
    uint32_t aDarken[17];
    SCoverageLevels() {
        for (int v = 0; v < 256; ++v) aLevel[v] = uint8_t(v * 17 >> 8);
        for (int k = 0; k <= 16; ++k) {
            const double a = k / 16.0;
            aLighten[k] = uint32_t(std::lround(std::pow(a, 1 / 2.3) * 65536));
            aDarken[k] = uint32_t(std::lround((1 - std::pow(1 - a, 1 / 2.3)) * 65536));
        }
    }
};

// The tables are built on the first call and shared afterwards; they are not changed once built.
const SCoverageLevels& Levels() {
    static const SCoverageLevels levels;
    return levels;
}

}  // namespace

void CSpanWriter::Coverage(int64_t y, int64_t x0, const uint8_t* coverage, int64_t count) {
    if (m_nRop == R2_NOP || count <= 0) return;
    const uint8_t* level = Levels().aLevel;
    m_rClip.Visible(y, x0, x0 + count, [&](int a, int b) {
        // The clip may start the visible piece later than x0, so the coverage pointer moves with
        // it: with x0 = 10 and a = 14, reading starts at coverage[4].
        const uint8_t* c = coverage + (a - x0);
        for (int x = a; x < b;) {
            const unsigned k = level[c[x - a]];
            if (k == 16) {
                // Wholly covered pixels go as runs.
                int end = x + 1;
                while (end < b && level[c[end - a]] == 16) ++end;
                Run(int(y), x, end);
                x = end;
                continue;
            }
            if (k > 1) Mix(int(y), x, k);
            ++x;
        }
    });
}

// Blends one partly covered pixel. The raster operation is applied in full first, and its result
// is then mixed with the old pixel, so inverting operations get soft edges too. Coverage calls
// this with levels 2 to 15.
void CSpanWriter::Mix(int y, int x, unsigned level) {
    const SPaint& paint = m_rPaint;
    uint32_t pen = paint.nPixel;
    if (paint.bPattern) {
        const int px = Wrap(int64_t(x) - paint.nOrgX, paint.nWidth), py = Wrap(int64_t(y) - paint.nOrgY, paint.nHeight);
        const size_t at = size_t(py) * size_t(paint.nWidth) + size_t(px);
        if (!paint.aOpaque.empty() && !paint.aOpaque[at]) return;
        pen = paint.aPixels[at];
    }
    const uint32_t dest = ReadPixel(m_rSurface, x, y);
    const uint32_t result = ApplyRop2(m_nRop, pen & m_nMask, dest, m_nMask);
    const SPixelFormat& f = m_rSurface.m_oFormat;
    // Palette indices cannot be averaged, so the pixel is either replaced or left. Level 8 starts
    // at coverage 121.
    if (f.bIndexed) {
        if (level >= 8) WritePixel(m_rSurface, x, y, result);
        return;
    }
    int d[3], r[3];
    UnpackDirect(f, dest, &d[0], &d[1], &d[2]);
    UnpackDirect(f, result, &r[0], &r[1], &r[2]);
    const SCoverageLevels& l = Levels();
    for (int i = 0; i < 3; ++i) {
        const int64_t share = r[i] < d[i] ? l.aDarken[level] : l.aLighten[level];
        // Half a unit is added away from zero because the division truncates towards zero, which
        // makes the step round to nearest. Black over white at level 8 moves 255 by -66 to 189,
        // and white over black moves 0 to 189.
        d[i] += int((int64_t(r[i] - d[i]) * share + (r[i] < d[i] ? -32768 : 32768)) / 65536);
    }
    // Bits outside the colour masks (a 32-bit pixel's fourth byte) stay as they were.
    const uint32_t colourBits = f.aMask[0] | f.aMask[1] | f.aMask[2];
    WritePixel(m_rSurface, x, y, (dest & ~colourBits) | PackDirect(f, d[0], d[1], d[2]));
}

// --- Cairo masks --------------------------------------------------------------

namespace {

// Tiles of at most this side keep the scratch mask small whatever the surface.
constexpr int kTile = 2048;

// Cairo draws straight into aMask, one byte per pixel with a stride of kTile. The vector must not
// be resized while the surface exists. The destructor body releases the cairo objects before the
// vector is freed.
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

// One mask serves all calls of PaintCairo, so a `draw` callback must not call PaintCairo itself:
// that would clear the mask it is drawing into.
SScratch& Scratch() {
    static SScratch scratch;
    return scratch;
}

// Hands the covered runs of one mask row to the writer: a pixel is covered
// when at least half of it is (aliased drawing covers all or nothing).
void ScanRow(const uint8_t* row, int width, int64_t y, int64_t x0, CSpanWriter& writer) {
    // The top bit of each of eight bytes. A byte with it set is 128 or more, which is the
    // half-covered test; as the pattern is the same in every byte, byte order does not matter.
    constexpr uint64_t kHalves = 0x8080808080808080ull;
    int x = 0;
    while (x < width) {
        // Skip uncovered bytes eight at a time.
        while (x + 8 <= width) {
            uint64_t word;
            std::memcpy(&word, row + x, 8);
            if (word & kHalves) break;
            x += 8;
        }
        while (x < width && !(row[x] & 0x80)) ++x;
        if (x >= width) break;
        // A run grows by whole words while all eight top bits are set, then byte by byte. With
        // width 20 and bytes 9 to 17 covered, end goes from 10 to 18 in one step and the span is
        // [x0 + 9, x0 + 18).
        int end = x + 1;
        while (end + 8 <= width) {
            uint64_t word;
            std::memcpy(&word, row + end, 8);
            if ((word & kHalves) != kHalves) break;
            end += 8;
        }
        while (end < width && (row[end] & 0x80)) ++end;
        writer.Span(y, x0 + x, x0 + end);
        x = end;
    }
}

}  // namespace

// Runs `draw` once per tile, so it must produce the same figure each time. A box 5000 wide is done
// in tiles of 2048, 2048 and 904 columns. An extent outside the clip bounds returns without
// calling `draw`.
void PaintCairo(const SBox& extent, const std::function<void(cairo_t*)>& draw, CSpanWriter& writer) {
    const SBox box = extent.Intersect(writer.Clip().Bounds());
    if (box.IsEmpty()) return;
    SScratch& scratch = Scratch();
    cairo_t* cr = scratch.pCairo;
    for (int64_t ty = box.top; ty < box.bottom; ty += kTile) {
        for (int64_t tx = box.left; tx < box.right; tx += kTile) {
            const int w = int(std::min<int64_t>(kTile, box.right - tx));
            const int h = int(std::min<int64_t>(kTile, box.bottom - ty));
            // Clears just the part this tile uses. The clip set below keeps drawing inside that
            // part, and the scan reads no further, so old data beyond it does no harm.
            for (int y = 0; y < h; ++y) std::memset(scratch.aMask.data() + size_t(y) * kTile, 0, size_t(w));
            // Cairo has to be told that the bytes changed behind its back before it draws again;
            // the matching flush further down makes its drawing visible in aMask before the rows
            // are read.
            cairo_surface_mark_dirty(scratch.pSurface);
            cairo_save(cr);
            cairo_rectangle(cr, 0, 0, w, h);
            cairo_clip(cr);
            // The clip above is in tile coordinates, so it has to be set before this move. From
            // here on `draw` works in device coordinates.
            cairo_translate(cr, double(-tx), double(-ty));
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_rgba(cr, 0, 0, 0, 1);
            draw(cr);
            // The current path is not part of what cairo_save and cairo_restore keep, so anything
            // `draw` left behind would otherwise join the next tile's clip rectangle.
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
        // {3, 1, 2} becomes {3, 1, 2, 3, 1, 2}: 3 on, 1 off, 2 on, 3 off, 1 on, 2 off. n is fixed
        // beforehand because the vector grows in the loop.
        for (size_t i = 0; i < n; ++i) m_aDashes.push_back(m_aDashes[i]);
    }
    for (int d : m_aDashes) m_nDashLength += d > 0 ? d : 0;
    // A pattern with no length counts as solid. This also keeps On from dividing by zero.
    if (m_nDashLength == 0) m_aDashes.clear();
}

// Even entries are on, odd ones are gaps. With {3, 1}, step 7 leaves 3, which passes the first
// entry and falls in the second, so it is a gap.
bool CCosmeticLine::On(int64_t step) const {
    if (m_aDashes.empty()) return true;
    int64_t p = step % m_nDashLength;
    for (size_t i = 0; i < m_aDashes.size(); ++i) {
        if (p < m_aDashes[i]) return i % 2 == 0;
        p -= m_aDashes[i];
    }
    return true;
}

// The dash position moves on for gaps and clipped pixels too, so the pattern does not depend on
// what is visible.
void CCosmeticLine::Point(int64_t x, int64_t y) {
    if (On(m_nPosition)) {
        m_rWriter.Pixel(x, y);
    } else if (m_pGapWriter) {
        m_pGapWriter->Pixel(x, y);
    }
    ++m_nPosition;
}

// Walks the longer axis one pixel at a time and works out the other coordinate directly from the
// step number, so it can start in the middle of the line. A segment of no length draws nothing and
// leaves the dash position alone.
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
        // Going backwards, step i is at major0 - i. It must be at most hi - 1 for the first step
        // and at least lo for the last, hence the + 1 on the excluded end.
        first = std::max<int64_t>(0, major0 - (hi - 1));
        last = std::min<int64_t>(n, major0 - lo + 1);
    }
    if (first >= last) {
        // Skipped steps still count, here and around the loop below, so that a line partly or
        // wholly off the surface leaves the dashes where a visible one would.
        m_nPosition += n;
        return;
    }
    m_nPosition += first;
    for (int64_t i = first; i < last; ++i) {
        // The minor coordinate nearest the ideal line; halves go to the smaller coordinate.
        const __int128 num = __int128(2) * i * aMinor + aMajor - (sMinor > 0 ? 1 : 0);
        const int64_t minor = minor0 + sMinor * int64_t(num / (__int128(2) * aMajor));
        const int64_t major = major0 + sMajor * i;
        Point(xMajor ? major : minor, xMajor ? minor : major);
    }
    m_nPosition += n - last;
}

}  // namespace gdi

namespace gdi {

namespace {

// Rows of the six hatch styles, most significant bit the leftmost pixel.
const uint8_t kHatches[6][8] = {
    {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00},  // HS_HORIZONTAL
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // HS_VERTICAL
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // HS_FDIAGONAL
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // HS_BDIAGONAL
    {0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08, 0x08},  // HS_CROSS
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // HS_DIAGCROSS
};

}  // namespace

SPaint BrushPaint(CDC& dc, CBrush& brush, const CColourMapper& mapper, bool* painted) {
    const SDCState& s = dc.m_oState;
    SPaint paint;
    *painted = true;
    switch (brush.m_oLog.lbStyle) {
    case BS_NULL:
        *painted = false;
        return paint;
    case BS_HATCHED: {
        // A hatch number above 5 is drawn as the horizontal one.
        const uint8_t* rows = kHatches[brush.m_oLog.lbHatch <= 5 ? brush.m_oLog.lbHatch : 0];
        const uint32_t fg = mapper.Ink(brush.m_oLog.lbColor, s.crBk), bg = mapper.Ink(s.crBk, s.crBk);
        paint.bPattern = true;
        paint.nWidth = paint.nHeight = 8;
        paint.aPixels.resize(64);
        // aOpaque is filled just for the transparent mode. Left empty, it makes the writer paint
        // the gaps with the background value.
        if (s.nBkMode == TRANSPARENT) paint.aOpaque.resize(64);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const bool on = rows[y] >> (7 - x) & 1;
                paint.aPixels[size_t(y * 8 + x)] = on ? fg : bg;
                if (!paint.aOpaque.empty()) paint.aOpaque[size_t(y * 8 + x)] = on;
            }
        }
        break;
    }
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT: {
        paint.bPattern = true;
        paint.nWidth = brush.m_nPatternWidth;
        paint.nHeight = brush.m_nPatternHeight;
        const size_t n = size_t(paint.nWidth) * size_t(paint.nHeight);
        paint.aPixels.resize(n);
        if (brush.m_bMonoPattern) {
            // In a two-colour pattern, zero bits take the text colour and one bits the background
            // colour, both from the context at the time of painting.
            const uint32_t zero = mapper.Ink(s.crText, s.crBk), one = mapper.Ink(s.crBk, s.crBk);
            for (size_t i = 0; i < n; ++i) paint.aPixels[i] = brush.m_aMonoBits[i] ? one : zero;
        } else {
            for (size_t i = 0; i < n; ++i) paint.aPixels[i] = mapper.Ink(brush.m_aPattern[i], s.crBk);
        }
        break;
    }
    default: {
        // The stock DC_BRUSH has its colour in the context, not in the brush.
        const COLORREF colour = brush.Handle() == Table().Stock(DC_BRUSH) ? s.crDCBrush : brush.m_oLog.lbColor;
        return SPaint::Solid(mapper.Ink(colour, s.crBk));
    }
    }
    // Reached by hatches and patterns; solid and null brushes have returned already and need no
    // origin.
    paint.nOrgX = s.ptBrushOrg.x;
    paint.nOrgY = s.ptBrushOrg.y;
    return paint;
}

}  // namespace gdi

// --- Polygons -------------------------------------------------------------------

namespace gdi {

namespace {

// One polygon side, always pointing down, with its state on the current row. Whole-number end
// points are followed in exact integers, others by evaluating the line in floating point.
struct SEdge {
    int64_t nFirst = 0, nEnd = 0;  // rows [first, end)
    int64_t nCross = 0;            // where it crosses the current row
    int nDirection = 1;
    // Integral end points: x = xi + r / dy on the current row, exactly.
    bool bExact = false;
    // Both nR and nRem stay in [0, nDy), with nStep rounded down. The side from (0, 0) to (-1, 3)
    // has nStep -1 and nRem 2, giving crossings 0, 0, 0 on its three rows.
    int64_t nX = 0, nR = 0, nStep = 0, nRem = 0, nDy = 1;
    // Otherwise: x = x0 + (row - y0) * slope.
    double dX0 = 0, dY0 = 0, dSlope = 0;
    // Rounds the crossing up to a whole column. An exact edge answers from its current state and
    // ignores `row`, so Advance must come first; the other kind computes from `row`, so no error
    // builds up.
    int64_t Crossing(int64_t row) const {
        if (bExact) return nX + (nR > 0 ? 1 : 0);
        const double x = std::ceil(dX0 + (double(row) - dY0) * dSlope);
        return int64_t(std::max(-4.0e18, std::min(4.0e18, x)));
    }
    void Advance() {
        if (!bExact) return;
        nX += nStep;
        nR += nRem;
        // One carry is enough, since the sum of two values below nDy is below 2 * nDy.
        if (nR >= nDy) ++nX, nR -= nDy;
    }
    // Integral end points: on `k` rows at once.
    void AdvanceBy(int64_t k) {
        const __int128 total = __int128(nR) + __int128(nRem) * k;
        nX += int64_t(__int128(nStep) * k + total / nDy);
        nR = int64_t(total % nDy);
    }
    // Integral end points: the first row after `row` whose crossing differs.
    int64_t NextChange(int64_t row) const {
        const __int128 x = __int128(nX) * nDy + nR, dx = __int128(nStep) * nDy + nRem;
        const __int128 c = nX + (nR > 0 ? 1 : 0);
        __int128 k;
        if (dx > 0) {
            k = (c * nDy - x) / dx + 1;
        } else if (dx < 0) {
            const __int128 need = x - (c - 1) * nDy;
            k = (need + (-dx) - 1) / (-dx);
        } else {
            return INT64_MAX;
        }
        if (k < 1) k = 1;
        const __int128 at = __int128(row) + k;
        return at > __int128(INT64_MAX) ? INT64_MAX : int64_t(at);
    }
};

bool Integral(double v) { return v == std::floor(v) && std::fabs(v) < double(int64_t(1) << 40); }

// Division truncates towards zero, so an inexact negative quotient is lowered by one: -1 / 3 gives
// -1, not 0. That leaves the caller a remainder that is not negative.
int64_t FloorDiv(__int128 n, int64_t d) {
    __int128 q = n / d;
    if ((n % d != 0) && ((n < 0) != (d < 0))) --q;
    return int64_t(q);
}

}  // namespace

// Sinks take spans row by row; a banded sink also learns how many rows the
// spans of a row hold for (runs of vertical edges are passed over at once)
// and may stop the scan.
template <class Sink>
void ScanPolygons(const std::vector<std::vector<SPointD>>& polygons, bool winding, const SBox& bounds, Sink& writer) {
    std::vector<SEdge> edges;
    for (const std::vector<SPointD>& polygon : polygons) {
        const size_t n = polygon.size();
        for (size_t i = 0; i < n; ++i) {
            SPointD a = polygon[i], b = polygon[(i + 1) % n];
            // Horizontal sides cross no row and are dropped, as are sides with an infinite or NaN
            // coordinate.
            if (!(a.y != b.y) || !std::isfinite(a.x + a.y + b.x + b.y)) continue;
            SEdge e;
            // Must be read before the swap below, which turns the side to point down and loses its
            // direction.
            e.nDirection = b.y > a.y ? 1 : -1;
            if (a.y > b.y) std::swap(a, b);
            // A side from y = 1.2 to y = 3 owns rows [2, 3). As the end row is excluded, two sides
            // meeting at a corner do not both count there.
            const double first = std::ceil(a.y), end = std::ceil(b.y);
            if (end <= double(bounds.top) || first >= double(bounds.bottom)) continue;
            // Clamped before the conversion: far coordinates do not fit 64 bits.
            e.nFirst = int64_t(std::max(double(bounds.top), first));
            e.nEnd = int64_t(std::min(double(bounds.bottom), end));
            if (e.nFirst >= e.nEnd) continue;
            if (Integral(a.x) && Integral(a.y) && Integral(b.x) && Integral(b.y)) {
                e.bExact = true;
                const int64_t x0 = int64_t(a.x), y0 = int64_t(a.y), dx = int64_t(b.x) - x0;
                e.nDy = int64_t(b.y) - y0;
                // Starts the edge on its first row inside the bounds in one step, however far
                // above them it begins.
                const __int128 num = __int128(e.nFirst - y0) * dx;
                const int64_t q = FloorDiv(num, e.nDy);
                e.nX = x0 + q;
                e.nR = int64_t(num - __int128(q) * e.nDy);
                e.nStep = FloorDiv(dx, e.nDy);
                e.nRem = dx - e.nStep * e.nDy;
            } else {
                e.dX0 = a.x;
                e.dY0 = a.y;
                e.dSlope = (b.x - a.x) / (b.y - a.y);
            }
            edges.push_back(e);
        }
    }
    if (edges.empty()) return;
    std::sort(edges.begin(), edges.end(), [](const SEdge& l, const SEdge& r) { return l.nFirst < r.nFirst; });
    // The edges crossing the row, kept in the order of their crossings.
    static thread_local std::vector<SEdge*> active;
    active.clear();
    auto before = [](const SEdge* l, const SEdge* r) { return l->nCross < r->nCross; };
    size_t next = 0;
    for (int64_t row = edges[0].nFirst; next < edges.size() || !active.empty(); ++row) {
        // Jumps over empty rows between separate figures.
        if (active.empty() && next < edges.size()) row = std::max(row, edges[next].nFirst);
        for (; next < edges.size() && edges[next].nFirst == row; ++next) {
            SEdge* e = &edges[next];
            e->nCross = e->Crossing(row);
            active.insert(std::upper_bound(active.begin(), active.end(), e, before), e);
        }
        if (winding) {
            // A span opens when the sum leaves zero and closes when it returns. Directions 1, 1,
            // -1, -1 give one span from first to fourth crossing, where the alternate rule gives
            // two.
            int w = 0;
            int64_t start = 0;
            for (const SEdge* e : active) {
                const int was = w;
                w += e->nDirection;
                if (was == 0 && w != 0) start = e->nCross;
                if (was != 0 && w == 0) writer.Span(row, start, e->nCross);
            }
        } else {
            for (size_t i = 0; i + 1 < active.size(); i += 2) writer.Span(row, active[i]->nCross, active[i + 1]->nCross);
        }
        if constexpr (Sink::kBanded) {
            // Rows whose crossings all stay put are passed over at once.
            int64_t until = next < edges.size() ? edges[next].nFirst : INT64_MAX;
            for (const SEdge* e : active) {
                // An edge that is not exact limits the band to one row. The limit also stops at
                // the next edge's first row, so the equality test on nFirst above cannot miss an
                // edge.
                until = std::min(until, e->bExact ? std::min(e->nEnd, e->NextChange(row)) : row + 1);
            }
            writer.EndRows(row, until);
            if (!writer.Continue(active.size())) return;
            if (until > row + 1) {
                // Stops one row short, because the common code below makes the last step. Here all
                // active edges are exact, as another kind would have held `until` to row + 1.
                for (SEdge* e : active) e->AdvanceBy(until - row - 1);
            }
            row = until - 1;
        }
        // On to the next row: edges that end drop out, the others move on and
        // are put back in order (nearly in order already).
        size_t kept = 0;
        // Compacts and sorts in place: an entry is written at or before the position being read,
        // so edges still to come are not overwritten.
        for (SEdge* e : active) {
            if (e->nEnd > row + 1) {
                e->Advance();
                e->nCross = e->Crossing(row + 1);
                size_t j = kept++;
                for (; j > 0 && active[j - 1]->nCross > e->nCross; --j) active[j] = active[j - 1];
                active[j] = e;
            }
        }
        active.resize(kept);
    }
}


namespace {

// Passes spans straight to the writer, which does the clipping. Not being banded, it needs neither
// EndRows nor Continue.
struct SWriterSink {
    static constexpr bool kBanded = false;
    CSpanWriter& rWriter;
    void Span(int64_t y, int64_t x0, int64_t x1) { rWriter.Span(y, x0, x1); }
};

// Rows a region's polygons may reach: far beyond any surface, and few enough
// that passing over them stays cheap.
constexpr int64_t kRegionReach = int64_t(1) << 27;
// Edges met row by row before a region is refused as too much work.
constexpr uint64_t kRegionWork = uint64_t(1) << 28;

// Gathers the spans of a row and hands them to the builder as one band covering [row, until), so
// tall vertical sides cost one band instead of many rows.
struct SRegionSink {
    static constexpr bool kBanded = true;
    CRegionBuilder oBuilder;
    std::vector<SInterval> aRow;
    uint64_t nWork = 0;
    bool bTooMuch = false;
    void Span(int64_t, int64_t x0, int64_t x1) {
        if (x0 < x1) aRow.push_back(SInterval{x0, x1});
    }
    void EndRows(int64_t row, int64_t until) {
        oBuilder.AddBand(row, until, aRow);
        // The next band starts from an empty list; leftovers would be added to it as well.
        aRow.clear();
    }
    bool Continue(size_t edges) {
        // Counts active edges once per band, not per row, so the limit measures the work really
        // done.
        nWork += edges;
        bTooMuch = bTooMuch || nWork > kRegionWork;
        return !bTooMuch && !oBuilder.Overflowed();
    }
};

}  // namespace

// Limits the rows to the clip bounds; columns are cut later by the writer.
void FillPolygons(const std::vector<std::vector<SPointD>>& polygons, bool winding, CSpanWriter& writer) {
    SWriterSink sink{writer};
    ScanPolygons(polygons, winding, writer.Clip().Bounds(), sink);
}

bool RegionFromPolygons(const std::vector<std::vector<SPointD>>& polygons, bool winding, CRegionData* out) {
    SRegionSink sink;
    ScanPolygons(polygons, winding, SBox{-kRegionReach, -kRegionReach, kRegionReach, kRegionReach}, sink);
    // When the work limit stopped the scan, Finish is not called and `out` is left as it was.
    return !sink.bTooMuch && sink.oBuilder.Finish(out);
}

}  // namespace gdi
