// Blits: PatBlt and FillRect (pattern and destination), BitBlt, StretchBlt,
// MaskBlt, PlgBlt, TransparentBlt, AlphaBlend,
// StretchDIBits and SetDIBitsToDevice (source pixels too), with the ternary
// raster operations and the stretch modes.
#include <algorithm>
#include <cmath>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <cstring>
#include <unordered_map>

#include "platform/gdi/GdiRaster.h"
#include "platform/gdi/MetafileRecorder.h"
#include "platform/limits/CheckedSize.h"

using namespace gdi;

namespace {

// The third byte of the code is a truth table t with one result bit per input, at index pattern *
// 4 + source * 2 + destination. The source matters when the bits for source 1 (2, 3, 6, 7),
// shifted down by two, differ from those for source 0 (0, 1, 4, 5). SRCCOPY has t = 0xCC, which
// compares 0x33 with 0x00, so true; PATCOPY has t = 0xF0, which compares 0x30 with 0x30, so false.
bool UsesSource(DWORD rop) {
    const unsigned t = (rop >> 16) & 0xFF;
    return ((t >> 2) & 0x33) != (t & 0x33);
}

// The high half of the table holds the results for pattern 1, the low half those for pattern 0.
// PATCOPY compares 0xF with 0x0 and needs a brush; SRCCOPY compares 0xC with 0xC and does not.
bool UsesPattern(DWORD rop) {
    const unsigned t = (rop >> 16) & 0xFF;
    return (t >> 4) != (t & 0x0F);
}

// A pattern-and-destination operation as the binary one it is.
int Rop2Of(DWORD rop) {
    // Only table bits 0, 1, 4 and 5, where the source is 0, are read, so the result is right only
    // for a code that UsesSource rejects.
    const unsigned t = (rop >> 16) & 0xFF;
    unsigned r = 0;
    for (unsigned p = 0; p < 2; ++p) {
        // Moves the result for (p, d) from its three-input index to its two-input index. PATCOPY,
        // t = 0xF0, has bits 4 and 5 set, which become bits 2 and 3 of r.
        for (unsigned d = 0; d < 2; ++d) r |= ((t >> (p << 2 | d)) & 1) << (p << 1 | d);
    }
    // The binary operation codes start at 1, not 0: PATCOPY gives r = 12 and so 13, R2_COPYPEN.
    return int(r) + 1;
}

// Halves go up on both sides of zero, 2.5 to 3 and -2.5 to -2, so a shape keeps its size when it
// moves across the origin. std::round would send -2.5 to -3.
double Round(double v) { return std::floor(v + 0.5); }

// A run of pixels from edge a to edge b: reversed, it holds b + 1 to a.
void Edges(double a, double b, int64_t* first, int64_t* end) {
    // The clamp keeps the conversion to int64_t defined for huge coordinates and leaves room for
    // subtracting one edge from another. Whole numbers of this size are still exact in a double.
    auto fit = [](double v) { return int64_t(std::max(-4.0e15, std::min(4.0e15, v))); };
    // Both branches give a half-open run of |b - a| pixels. Edges 6 and 10 hold pixels 6 to 9;
    // edges 10 and 6 give first = 7 and end = 11, pixels 7 to 10. Equal edges give an empty run.
    if (b < a) {
        *first = fit(b) + 1, *end = fit(a) + 1;
    } else {
        *first = fit(a), *end = fit(b);
    }
}

// Device edges of a logical rectangle; false when it does not map to one.
bool DeviceRect(CDC& dc, int x, int y, int64_t w, int64_t h, double* x0, double* y0, double* x1, double* y1) {
    const SMatrix& m = dc.ToDevice();
    // A rotated or sheared rectangle has no pair of horizontal and vertical edges to return, so
    // the callers fail on it instead of drawing something else.
    if (!m.IsAxisAligned()) return false;
    double ax, ay, bx, by;
    m.Apply(x, y, &ax, &ay);
    // The far corner is added up in double, since x + w can pass the range of int. The corners are
    // not sorted: a negative extent or a flipping transform leaves x1 below x0, and the blits read
    // the mirroring from that order.
    m.Apply(double(x) + double(w), double(y) + double(h), &bx, &by);
    *x0 = Round(ax), *y0 = Round(ay), *x1 = Round(bx), *y1 = Round(by);
    // One infinite or NaN edge makes the whole sum non-finite, so a single test covers the four
    // values.
    return std::isfinite(*x0 + *y0 + *x1 + *y1);
}

void FillBox(CSpanWriter& writer, const SBox& box) {
    // Cutting to the clip's bounds first keeps the loop to rows that can show; the box itself may
    // be trillions of rows high.
    const SBox b = box.Intersect(writer.Clip().Bounds());
    for (int64_t y = b.top; y < b.bottom; ++y) writer.Span(y, b.left, b.right);
}

// Fills a logical rectangle with `brush` under a pattern-and-destination operation.
BOOL PatternRect(CDC& dc, CBrush& brush, int x, int y, int64_t w, int64_t h, DWORD rop) {
    CBitmap* surface = dc.Surface();
    if (!surface) return FALSE;
    double x0, y0, x1, y1;
    if (!DeviceRect(dc, x, y, w, h, &x0, &y0, &x1, &y1)) return FALSE;
    const CColourMapper mapper(*surface, *SelectedPalette(dc));
    bool painted = true;
    // When the operation ignores the pattern, as BLACKNESS does, the pixel value in the paint
    // cannot change the result, so the brush is not looked at and 0 will do.
    SPaint paint = UsesPattern(rop) ? BrushPaint(dc, brush, mapper, &painted) : SPaint::Solid(0);
    // A brush that paints nothing is a success with no pixels changed, not an error.
    if (!painted) return TRUE;
    const CClip clip(dc, *surface);
    CSpanWriter writer(*surface, clip, paint, Rop2Of(rop));
    SBox box;
    // Edges puts reversed rectangles in order, so negative widths and heights fill as well.
    Edges(x0, x1, &box.left, &box.right);
    Edges(y0, y1, &box.top, &box.bottom);
    FillBox(writer, box);
    return TRUE;
}

// --- Sources ----------------------------------------------------------------------

// Pixels to read and how their values become the destination's.
struct SSource {
    // Neither pointer is owned. Both must be set before a CConverter is built on the struct,
    // because its constructor follows them, and both must stay alive until the last pixel is read.
    CBitmap* pBitmap = nullptr;
    const CColourMapper* pMapper = nullptr;
    COLORREF crBk = 0;  // the source context's background colour, for monochrome destinations
};

// Turns one source pixel value into the destination's. The constructor picks the cheapest way that
// gives the right value: pass it through, look it up in a table, or work it out per pixel, with a
// cache when the destination is indexed. It keeps references to the SSource and the destination
// mapper, so both must outlive it.
class CConverter {
public:
    CConverter(const SSource& source, const CColourMapper& dest, COLORREF destText, COLORREF destBk)
        : m_rSource(source), m_rDest(dest) {
        const CBitmap& s = *source.pBitmap;
        const CBitmap& d = dest.Surface();
        const SPixelFormat &sf = s.m_oFormat, &df = d.m_oFormat;
        m_bToMono = d.IsMonochromeDevice();
        // The background colour is compared as a pixel value of the source bitmap, so it is mapped
        // once here and not for each pixel.
        m_nSourceBk = source.pMapper->Pixel(source.crBk);
        // Equal depth alone does not make values interchangeable; the tests below decide whether
        // the same number also means the same colour on both sides.
        if (sf.nBits == df.nBits && sf.bIndexed == df.bIndexed) {
            if (!sf.bIndexed) {
                m_bSame = std::equal(sf.aMask, sf.aMask + 3, df.aMask);
            } else if (s.m_bDibSection && d.m_bDibSection) {
                // The sizes are compared first, so that memcmp does not run past the shorter
                // table. Each colour entry takes 4 bytes.
                m_bSame = s.m_aColours.size() == d.m_aColours.size() &&
                          std::memcmp(s.m_aColours.data(), d.m_aColours.data(), 4 * s.m_aColours.size()) == 0;
            } else if (!s.m_bDibSection && !d.m_bDibSection) {
                // For bitmaps that are not DIB sections, one-bit values pass unchanged. Deeper
                // indices pass only when both mappers refer to the very same palette object; two
                // palettes with equal contents still go through the table.
                m_bSame = sf.nBits == 1 || &source.pMapper->Palette() == &dest.Palette();
            }
        }
        // Leaving the table empty is the signal operator() uses to go on to the per-pixel ways.
        if (m_bSame || !sf.bIndexed) return;
        // One entry per source value; a monochrome bitmap draws in the destination's text and background colours.
        const uint32_t n = 1u << sf.nBits;
        m_aTable.resize(n);
        // Value 0 becomes the destination's text colour and value 1 its background colour. With a
        // monochrome destination Slow decides instead, by the source's background.
        const bool twoColours = s.IsMonochromeDevice() && !m_bToMono;
        for (uint32_t i = 0; i < n; ++i) m_aTable[i] = twoColours ? dest.Pixel(i ? destBk : destText) : Slow(i);
    }
    uint32_t operator()(uint32_t v) {
        if (m_bSame) return v;
        // A value past the end of the table takes entry 0 instead of reading outside it.
        if (!m_aTable.empty()) return m_aTable[v < m_aTable.size() ? v : 0];
        // Only direct-colour sources get this far, since an indexed one has either passed through
        // or been answered from its table.
        if (m_bToMono) return v == m_nSourceBk ? 1 : 0;
        const CBitmap& d = m_rDest.Surface();
        // Between two direct formats the channels are unpacked and packed again, with no palette
        // involved and so nothing worth caching.
        if (!d.m_oFormat.bIndexed) {
            int r, g, b;
            UnpackDirect(m_rSource.pBitmap->m_oFormat, v, &r, &g, &b);
            return PackDirect(d.m_oFormat, r, g, b);
        }
        // Finding an indexed value for a colour is the costly case, and pictures repeat colours,
        // so answers are kept by source value.
        auto it = m_oCache.find(v);
        if (it != m_oCache.end()) return it->second;
        const uint32_t out = Slow(v);
        // The limit bounds the memory a picture with very many colours can take; later values are
        // still converted, just not remembered.
        if (m_oCache.size() < 65536) m_oCache.emplace(v, out);
        return out;
    }

private:
    // Colours to a monochrome bitmap: the source's background colour is white, all else black.
    uint32_t Slow(uint32_t v) const {
        if (m_bToMono) return v == m_nSourceBk ? 1 : 0;
        // The top byte of a COLORREF can select a palette entry rather than a colour, so it is
        // cleared to have the value taken as plain red, green and blue.
        return m_rDest.Pixel(m_rSource.pMapper->Colour(v) & 0x00FFFFFF);
    }
    const SSource& m_rSource;
    const CColourMapper& m_rDest;
    bool m_bToMono = false;
    bool m_bSame = false;
    uint32_t m_nSourceBk = 0;
    std::vector<uint32_t> m_aTable;
    std::unordered_map<uint32_t, uint32_t> m_oCache;
};

// The source pixel the k-th of `dest` destination pixels takes from `source`
// ones when growing; when shrinking, the last pixel of the k-th run of source
// pixels that one destination pixel stands for.
int64_t SourceIndex(int64_t k, int64_t dest, int64_t source) {
    // The run ends at source * (k + 1) / dest, less a half, rounded down. Shrinking 5 to 2 gives
    // (10 - 2) / 4 = 2 and (20 - 2) / 4 = 4, so the runs are 0 to 2 and 3 to 4, and the last run
    // ends at source - 1. The extents can reach 8e15, so the products need 128 bits.
    if (source > dest) return int64_t((__int128(2) * (k + 1) * source - dest) / (__int128(2) * dest));
    // Growing 2 to 5 gives (4k + 1) / 10, that is 0, 0, 0, 1, 1. With equal extents the formula
    // gives k itself, so an unscaled copy needs no case of its own.
    return int64_t((__int128(2) * k * source + source - 1) / (__int128(2) * dest));
}

// Source columns or rows of every destination one, mirrored when the two
// extents differ in sign. A shrinking row keeps the first row of its run, a
// shrinking column the last column of its run.
// Only the destination pixels [from, to) are mapped: the visible ones.
std::vector<int64_t> Samples(int64_t destLen, int64_t from, int64_t to, int64_t src0, int64_t srcLen, bool mirror,
                             bool firstOfRun) {
    // The size comes from the visible part, so a stretch to an enormous extent allocates no more
    // than the clip lets show. The callers return early on an empty box, which keeps to - from
    // positive.
    std::vector<int64_t> map(static_cast<size_t>(to - from));
    const bool first = firstOfRun && srcLen > destLen;
    for (int64_t i = from; i < to; ++i) {
        // k counts along the source's direction: with destLen = 4 and mirroring, destination pixel
        // 0 takes k = 3.
        const int64_t k = mirror ? destLen - 1 - i : i;
        // The first pixel of a run is one past the last pixel of the run before it. Shrinking 5 to
        // 2 gives 0 and 3 this way, against 2 and 4 for the last pixels. The results may lie
        // outside the source bitmap; the callers test for that.
        map[size_t(i - from)] =
            src0 + (first ? (k == 0 ? 0 : SourceIndex(k - 1, destLen, srcLen) + 1) : SourceIndex(k, destLen, srcLen));
    }
    return map;
}

// What a shrinking destination pixel merges: the source run since the pixel before.
void Span(int64_t i, int64_t destLen, int64_t src0, int64_t srcLen, bool mirror, int64_t* first, int64_t* last) {
    // The run is half-open and meant for shrinking only, where each run has at least one pixel and
    // the runs meet without gap or overlap: 5 to 2 gives [0, 3) and [3, 5).
    const int64_t k = mirror ? destLen - 1 - i : i;
    *first = src0 + (k == 0 ? 0 : SourceIndex(k - 1, destLen, srcLen) + 1);
    *last = src0 + SourceIndex(k, destLen, srcLen) + 1;
}

// A 24- or 32-bit red-green-blue layout, for the copy that skips conversion calls.
bool IsPlainRgb(const SPixelFormat& f) {
    // With these masks the bytes lie in memory as blue, green, red at both depths, so a pixel can
    // be copied by its first three bytes.
    return !f.bIndexed && (f.nBits == 24 || f.nBits == 32) && f.aMask[0] == 0xFF0000 && f.aMask[1] == 0xFF00 &&
           f.aMask[2] == 0xFF;
}

// Copies destination rows of plain red, green and blue pixels from source
// rows, each pixel from its byte offset in the source row. Into 32-bit rows,
// where the processor shuffles bytes, four pixels at a time come out of one
// 16-byte window of the source row.
class CRgbRowCopier {
public:
    // Offsets are indexed by destination pixel, and only those in [first, last) are read. The
    // vector is held by reference and must outlive the copier. The shuffles are worked out once
    // here and reused for the rows of a blit, which share the same columns.
    CRgbRowCopier(const std::vector<uint32_t>& offsets, int first, int last, int64_t srcRowBytes, int dstBits)
        : m_rOffsets(offsets), m_nFirst(first), m_nLast(last), m_nSrcRowBytes(srcRowBytes), m_nDstBits(dstBits) {
        if (dstBits != 32 || !Shuffles()) return;
        // Only full groups of four are made; the up to three pixels left over go through the plain
        // loop in Copy.
        for (int x = first; x + 4 <= last; x += 4) {
            SGroup g;
            const uint32_t* o = offsets.data() + x;
            // The lowest offset need not be the first one, since a mirrored row has falling
            // offsets such as 12, 8, 4, 0.
            g.nBase = std::min(std::min(o[0], o[1]), std::min(o[2], o[3]));
            const uint32_t top = std::max(std::max(o[0], o[1]), std::max(o[2], o[3]));
            // The highest pixel needs bytes top to top + 2, so it may start at most 13 bytes into
            // the 16-byte window, and the window must end within the row or the load would read
            // past it. Offsets 0, 3, 6, 9 fit; 0, 6, 12, 18, every second pixel of a 24-bit row,
            // do not.
            g.bWindow = top - g.nBase <= 13 && int64_t(g.nBase) + 16 <= srcRowBytes;
            for (int i = 0; i < 4; ++i) {
                // Names, for each output byte, the window byte it comes from. For offsets 12, 8,
                // 4, 0 the first pixel takes bytes 12, 13 and 14. Where bWindow is false these
                // entries are not used.
                for (int k = 0; k < 3; ++k) g.aShuffle[4 * i + k] = uint8_t(o[i] - g.nBase + uint32_t(k));
                // A set high bit makes the byte shuffle write zero, so the unused top byte of the
                // pixel comes out as in the one-pixel loops.
                g.aShuffle[4 * i + 3] = 0x80;  // zero
            }
            m_aGroups.push_back(g);
        }
    }
    void Copy(uint8_t* dst, const uint8_t* src) const {
        int x = m_nFirst;
        // The groups start at m_nFirst, so the loop below only has to finish what they leave.
        if (!m_aGroups.empty()) x = CopyGroups(dst, src);
        if (m_nDstBits == 32) {
            uint32_t* out = reinterpret_cast<uint32_t*>(dst);
            for (; x < m_nLast; ++x) {
                const uint32_t at = m_rOffsets[size_t(x)];
                uint32_t v;
                // Four bytes are read at once only when they lie within the row. In a 24-bit row
                // of 12 bytes the last pixel is at 9, and 9 + 4 passes the end, so that pixel is
                // put together byte by byte.
                if (at + 4 <= m_nSrcRowBytes) {
                    std::memcpy(&v, src + at, 4);
                    // The fourth byte is the next pixel's blue in a 24-bit row or the byte above
                    // the colour in a 32-bit one; neither belongs in the result.
                    v &= 0xFFFFFF;
                } else {
                    v = src[at] | uint32_t(src[at + 1]) << 8 | uint32_t(src[at + 2]) << 16;
                }
                out[x] = v;
            }
        } else {
            for (; x < m_nLast; ++x) {
                const uint8_t* p = src + m_rOffsets[size_t(x)];
                uint8_t* q = dst + 3 * size_t(x);
                q[0] = p[0], q[1] = p[1], q[2] = p[2];
            }
        }
    }

private:
    struct SGroup {
        // CopyGroups loads this array with an aligned instruction, which faults on an address that
        // is not a multiple of 16.
        alignas(16) uint8_t aShuffle[16];
        uint32_t nBase;
        bool bWindow;
    };
    static bool Shuffles() {
#if defined(__x86_64__) || defined(__i386__)
        // The processor is asked once, on first use, and the answer is kept for later blits.
        static const bool ssse3 = __builtin_cpu_supports("ssse3");
        return ssse3;
#else
        return false;
#endif
    }
    // The groups; returns the first pixel they leave.
    int CopyGroups(uint8_t* dst, const uint8_t* src) const;
    const std::vector<uint32_t>& m_rOffsets;
    int m_nFirst, m_nLast;
    int64_t m_nSrcRowBytes;
    int m_nDstBits;
    std::vector<SGroup> m_aGroups;
};

#if defined(__x86_64__) || defined(__i386__)
// The attribute allows SSSE3 instructions in this one function, so the rest of the program needs
// no such processor. Copy comes here only when groups exist, and the constructor makes them only
// when Shuffles() is true.
__attribute__((target("ssse3"))) int CRgbRowCopier::CopyGroups(uint8_t* dst, const uint8_t* src) const {
    int x = m_nFirst;
    uint32_t* out = reinterpret_cast<uint32_t*>(dst);
    for (const SGroup& g : m_aGroups) {
        if (g.bWindow) {
            // The window starts at an arbitrary pixel offset, so it needs the unaligned load.
            const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + g.nBase));
            const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(g.aShuffle));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_shuffle_epi8(window, shuffle));
        } else {
            // These four pixels are too far apart for one window, or too near the end of the row,
            // and are read one by one.
            for (int i = 0; i < 4; ++i) {
                const uint8_t* p = src + m_rOffsets[size_t(x + i)];
                out[x + i] = p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
            }
        }
        x += 4;
    }
    return x;
}
#else
// Without the shuffle no groups are made, so Copy does not call this; returning the first pixel
// would leave the whole row to the plain loop.
int CRgbRowCopier::CopyGroups(uint8_t*, const uint8_t*) const { return m_nFirst; }
#endif

// A surface's pixels and format in a bitmap of their own (rows top-down).
bool CopySurface(const CBitmap& surface, CBitmap* copy) {
    copy->m_oFormat = surface.m_oFormat;
    copy->m_bDibSection = surface.m_bDibSection;
    copy->m_aColours = surface.m_aColours;
    // The sign of the stride gives only the direction of the rows; its size is the number of bytes
    // in one.
    const int64_t rowBytes = surface.m_nStride < 0 ? -surface.m_nStride : surface.m_nStride;
    if (!copy->Allocate(surface.m_nWidth, surface.m_nHeight, rowBytes, false)) return false;
    // Row() hides the direction, so a surface stored bottom-up is turned over as it is copied. One
    // memcpy of the whole block would leave its rows in the wrong order.
    for (int y = 0; y < surface.m_nHeight; ++y) std::memcpy(copy->Row(y), surface.Row(y), size_t(rowBytes));
    return true;
}

// What a context's bitmap gives a blit, read through `mapper`.
SSource SourceOf(const CDC& source, CBitmap* bitmap, const CColourMapper& mapper) {
    SSource from;
    // The bitmap is passed apart from its context because PlgBlt may read from a copy while it
    // still takes the colours of the context.
    from.pBitmap = bitmap;
    from.pMapper = &mapper;
    from.crBk = source.m_oState.crBk;
    return from;
}

// MaskBlt's mask: its pixel for the destination's first one, and the operation where a mask pixel is 0.
struct SBlitMask {
    const CBitmap* pBitmap = nullptr;
    int64_t nX = 0, nY = 0;
    DWORD nBackRop = 0;
    bool IsSet(int64_t x, int64_t y) const {
        // Pixels outside the mask bitmap count as 0, so they get the background operation.
        return x >= 0 && y >= 0 && x < pBitmap->m_nWidth && y < pBitmap->m_nHeight && ReadPixel(*pBitmap, int(x), int(y));
    }
};

// The blit itself: destination device edges (either order), source pixel edges (either order).
BOOL Blit(CDC& dc, double dx0, double dy0, double dx1, double dy1, const SSource* source, double sx0, double sy0,
          double sx1, double sy1, DWORD rop, const SBlitMask* chooser = nullptr) {
    CBitmap* surface = dc.Surface();
    if (!surface) return FALSE;
    const SDCState& s = dc.m_oState;
    int64_t left, right, top, bottom;
    Edges(dx0, dx1, &left, &right);
    Edges(dy0, dy1, &top, &bottom);
    const int64_t width = right - left, height = bottom - top;
    // An empty destination is a success with nothing to do, and returning here also keeps a zero
    // extent out of the divisions in SourceIndex.
    if (width == 0 || height == 0) return TRUE;
    const CClip clip(dc, *surface);
    const SBox visible = SBox{left, top, right, bottom}.Intersect(clip.Bounds());
    if (visible.IsEmpty()) return TRUE;

    const CColourMapper mapper(*surface, *SelectedPalette(dc));
    bool painted = true;
    // With a mask two operations are in play, and the brush is needed if either of them uses the
    // pattern.
    const bool pattern = UsesPattern(rop) || (chooser && UsesPattern(chooser->nBackRop));
    const SPaint paint = pattern ? BrushPaint(dc, *SelectedBrush(dc), mapper, &painted) : SPaint::Solid(0);
    if (!painted) return TRUE;
    const uint32_t mask = surface->m_oFormat.ValueMask();
    if (!source) {
        CSpanWriter writer(*surface, clip, paint, Rop2Of(rop));
        FillBox(writer, visible);
        return TRUE;
    }

    // A source that is the destination is read from a copy.
    CBitmap copy;
    // Works on a copy of the caller's struct, since its pointers may be changed below. The bitmap
    // copy and its mapper are declared at this level because `from` can point at them until the
    // function ends.
    SSource from = *source;
    const CColourMapper copyMapper(copy, source->pMapper->Palette());
    // When an area is moved within one bitmap, pixels written early would otherwise be read again
    // as source further on.
    if (source->pBitmap == surface) {
        if (!CopySurface(*surface, &copy)) return FALSE;
        from.pBitmap = &copy;
        from.pMapper = &copyMapper;
    }
    const CBitmap& src = *from.pBitmap;
    // Must come after the switch to the copy: the converter reads the bitmap's format in its
    // constructor and keeps a reference to `from`.
    CConverter convert(from, mapper, s.crText, s.crBk);

    // Only a difference in direction mirrors; when both sides are reversed the two cancel out.
    // Destination edges 10 to 6 with source edges 0 to 4 cover pixels 7 to 10, and pixel 7 takes
    // source pixel 3 while pixel 10 takes pixel 0.
    const bool mirrorX = (dx1 < dx0) != (sx1 < sx0), mirrorY = (dy1 < dy0) != (sy1 < sy0);
    int64_t srcLeft, srcRight, srcTop, srcBottom;
    Edges(sx0, sx1, &srcLeft, &srcRight);
    Edges(sy0, sy1, &srcTop, &srcBottom);
    const int64_t srcWidth = srcRight - srcLeft, srcHeight = srcBottom - srcTop;
    if (srcWidth == 0 || srcHeight == 0) return TRUE;
    const std::vector<int64_t> columns =
        Samples(width, visible.left - left, visible.right - left, srcLeft, srcWidth, mirrorX, false);
    const std::vector<int64_t> rows = Samples(height, visible.top - top, visible.bottom - top, srcTop, srcHeight, mirrorY, true);
    const bool shrinkX = srcWidth > width, shrinkY = srcHeight > height;
    const int mode = s.nStretchMode;
    // COLORONCOLOR drops the extra source pixels, so the one index per column and row is enough.
    // The other modes combine the whole run behind a destination pixel.
    const bool merge = (shrinkX || shrinkY) && mode != COLORONCOLOR;

    // Plain copies of red, green and blue rows: one pass, rows read once.
    if (rop == SRCCOPY && !chooser && !merge && IsPlainRgb(src.m_oFormat) && IsPlainRgb(surface->m_oFormat)) {
        int64_t firstColumn = 0, lastColumn = int64_t(columns.size());
        auto outside = [&](int64_t c) { return c < 0 || c >= src.m_nWidth; };
        while (firstColumn < lastColumn && outside(columns[size_t(firstColumn)])) ++firstColumn;
        while (lastColumn > firstColumn && outside(columns[size_t(lastColumn - 1)])) --lastColumn;
        // After trimming both ends, the rest must lie wholly inside the source, because the copier
        // reads by offset without testing columns. If nothing is left the range is empty and the
        // loop below writes no pixels.
        if (std::none_of(columns.begin() + firstColumn, columns.begin() + lastColumn, outside)) {
            const int sb = src.m_oFormat.nBits / 8;
            const int64_t srcRowBytes = src.m_nStride < 0 ? -src.m_nStride : src.m_nStride;
            std::vector<uint32_t> offsets(columns.size());
            // Entries outside the trimmed range stay 0 and are not read; their columns may be
            // negative and have no valid offset.
            for (int64_t i = firstColumn; i < lastColumn; ++i) offsets[size_t(i)] = uint32_t(columns[size_t(i)] * sb);
            const CRgbRowCopier copier(offsets, int(firstColumn), int(lastColumn), srcRowBytes, surface->m_oFormat.nBits);
            int64_t previousSource = -1;
            const uint8_t* previousRow = nullptr;
            const int bytes = surface->m_oFormat.nBits / 8;
            // Under a clip of more than one rectangle a row is made aside and its visible pieces copied.
            std::vector<uint8_t> aside(clip.IsRectangle() ? 0 : size_t(visible.right - visible.left) * size_t(bytes));
            for (int64_t y = visible.top; y < visible.bottom; ++y) {
                const int64_t sy = rows[size_t(y - visible.top)];
                // Rows that fall outside the source leave the destination as it is.
                if (sy < 0 || sy >= src.m_nHeight) continue;
                // Column 0 of the offsets is visible.left, so the row pointer is moved there and
                // the copier counts from it.
                uint8_t* row = surface->Row(int(y)) + size_t(visible.left) * size_t(bytes);
                uint8_t* out = aside.empty() ? row : aside.data();
                // Growing puts equal source rows next to each other: 2 rows to 4 gives 0, 0, 1, 1,
                // so two rows are made by the copier and two repeated. When rows are made aside,
                // the buffer still holds the last one and needs no copying. The start value -1
                // matches no row, so the first one is made afresh.
                if (sy == previousSource && previousRow) {
                    // A row repeated by growing is copied from the row before.
                    if (out != previousRow) {
                        std::memcpy(out + firstColumn * bytes, previousRow + firstColumn * bytes,
                                    size_t(lastColumn - firstColumn) * size_t(bytes));
                    }
                } else {
                    copier.Copy(out, src.Row(int(sy)));
                }
                previousSource = sy;
                previousRow = out;
                if (aside.empty()) continue;
                // Only the columns that came from the source are offered to the clip; beyond them
                // the buffer holds nothing meant for the surface.
                clip.Visible(y, visible.left + firstColumn, visible.left + lastColumn, [&](int x0, int x1) {
                    std::memcpy(row + (x0 - visible.left) * bytes, out + (x0 - visible.left) * bytes,
                                size_t(x1 - x0) * size_t(bytes));
                });
            }
            return TRUE;
        }
    }

    // The destination is the lowest index bit of the table, so odd entries are compared with even
    // ones. SRCPAINT, 0xEE, gives 0x55 against 0x44 and reads it; SRCCOPY, 0xCC, gives 0x44 twice
    // and does not.
    auto readsDest = [](DWORD r) { return ((r >> 16 & 0xFF) >> 1 & 0x55) != ((r >> 16 & 0xFF) & 0x55); };
    const bool needsDest = readsDest(rop) || (chooser && readsDest(chooser->nBackRop));
    // The remainder of a negative number is negative or zero in C++, so n is added before the
    // second one: -3 with n = 8 gives 5.
    auto wrap = [](int64_t v, int n) { return int(((v % n) + n) % n); };
    // The value a destination pixel receives from the source, stretch mode included.
    auto sample = [&](int64_t x, int64_t y, bool* inside) -> uint32_t {
        const int64_t cx = columns[size_t(x - visible.left)], cy = rows[size_t(y - visible.top)];
        *inside = cx >= 0 && cy >= 0 && cx < src.m_nWidth && cy < src.m_nHeight;
        // The caller leaves such a pixel untouched, so the 0 is not drawn.
        if (!*inside) return 0;
        if (!merge) return convert(ReadPixel(src, int(cx), int(cy)));
        // A direction that does not shrink keeps its single pixel, so a stretch can merge columns
        // while it repeats rows.
        int64_t xa = cx, xb = cx + 1, ya = cy, yb = cy + 1;
        if (shrinkX) Span(x - left, width, srcLeft, srcWidth, mirrorX, &xa, &xb);
        if (shrinkY) Span(y - top, height, srcTop, srcHeight, mirrorY, &ya, &yb);
        // Parts of the run outside the bitmap are cut off and have no weight in the result.
        xa = std::max<int64_t>(xa, 0), ya = std::max<int64_t>(ya, 0);
        xb = std::min<int64_t>(xb, src.m_nWidth), yb = std::min<int64_t>(yb, src.m_nHeight);
        if (mode == HALFTONE) {
            int64_t r = 0, g = 0, b = 0, n = 0;
            for (int64_t yy = ya; yy < yb; ++yy) {
                for (int64_t xx = xa; xx < xb; ++xx, ++n) {
                    // Averages colours, not pixel values, since the mean of two palette indices
                    // would be an unrelated colour.
                    const COLORREF c = from.pMapper->Colour(ReadPixel(src, int(xx), int(yy)));
                    r += GetRValue(c), g += GetGValue(c), b += GetBValue(c);
                }
            }
            // Keeps the divisions below from dividing by zero.
            if (n == 0) return convert(ReadPixel(src, int(cx), int(cy)));
            // Adding half the count rounds to nearest: 255 and 0 give (255 + 1) / 2 = 128.
            return mapper.Pixel(RGB(int((r + n / 2) / n), int((g + n / 2) / n), int((b + n / 2) / n)));
        }
        // The start value must not affect the result: ones for the AND, zeros for the OR. One-bit
        // values 1, 0, 1 merge to 0 under BLACKONWHITE, which keeps black, and to 1 under the OR,
        // which keeps white.
        uint32_t v = mode == BLACKONWHITE ? mask : 0;
        for (int64_t yy = ya; yy < yb; ++yy) {
            for (int64_t xx = xa; xx < xb; ++xx) {
                // Converts before combining, because the bits are merged in the destination's
                // format.
                const uint32_t c = convert(ReadPixel(src, int(xx), int(yy)));
                v = mode == BLACKONWHITE ? v & c : v | c;
            }
        }
        return v;
    };
    for (int64_t y = visible.top; y < visible.bottom; ++y) {
        clip.Visible(y, visible.left, visible.right, [&](int x0, int x1) {
            for (int x = x0; x < x1; ++x) {
                bool inside = false;
                const uint32_t sv = sample(x, y, &inside);
                if (!inside) continue;
                uint32_t pv = paint.nPixel;
                if (paint.bPattern) {
                    // The pattern is placed from the paint's origin, not from the blit's corner,
                    // so neighbouring blits continue the same pattern.
                    const int px = wrap(int64_t(x) - paint.nOrgX, paint.nWidth), py = wrap(y - paint.nOrgY, paint.nHeight);
                    pv = paint.aPixels[size_t(py) * size_t(paint.nWidth) + size_t(px)];
                }
                // Reading the surface is skipped when neither operation looks at it.
                const uint32_t dv = needsDest ? ReadPixel(*surface, x, int(y)) : 0;
                // The mask is addressed by distance from the destination's left and top pixel, one
                // mask pixel to one device pixel, without scaling.
                const DWORD r = !chooser || chooser->IsSet(chooser->nX + x - left, chooser->nY + y - top)
                                    ? rop
                                    : chooser->nBackRop;
                // A plain copy needs no truth table. The background operation of a mask has its
                // low 16 bits cleared, so it does not equal SRCCOPY and goes through ApplyRop3
                // even when its table is that of a copy.
                WritePixel(*surface, x, int(y), r == SRCCOPY ? sv & mask : ApplyRop3(r, pv, sv, dv, mask));
            }
        });
    }
    return TRUE;
}

// A bitmap over a caller's DIB pixels, only to read them.
bool DibView(const BITMAPINFO* info, const void* bits, UINT usage, CPalette& palette, int64_t rowsHeld, CBitmap* view) {
    if (!info || !bits || (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    SPixelFormat format;
    if (!DibFormat(h, DibMasks(info), &format)) return false;
    // The height is widened before it is negated, since the most negative 32-bit value has no
    // positive counterpart.
    const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    // The size check comes before the row arithmetic below, and it takes the full height of the
    // header even if fewer rows are held.
    if (!IsImageSizeAllowed(h.biWidth, height, h.biBitCount) || rowsHeld < 1) return false;
    const int64_t rowBytes = int64_t(AlignedRowBytes(h.biWidth, h.biBitCount));
    view->m_oFormat = format;
    view->m_nWidth = h.biWidth;
    view->m_nHeight = int32_t(rowsHeld);
    view->m_bDibSection = true;
    if (format.bIndexed) view->m_aColours = DibColourTable(info, usage, &palette);
    uint8_t* base = const_cast<uint8_t*>(static_cast<const uint8_t*>(bits));
    // A positive height means the lowest row comes first in memory. The view then starts at the
    // last held row and steps backwards: with 16-byte rows and 3 of them, the rows are at 32, 16
    // and 0. The pixels stay the caller's and must outlive the view.
    view->m_nStride = h.biHeight > 0 ? -rowBytes : rowBytes;
    view->m_pTop = h.biHeight > 0 ? base + size_t(rowBytes) * size_t(rowsHeld - 1) : base;
    return true;
}

}  // namespace

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    // There is no source context to read here, so an operation that needs one is refused.
    if (!dc || UsesSource(rop)) return FALSE;
    if (dc->m_pRecorder) return dc->m_pRecorder->PatBlt(*dc, x, y, width, height, rop);
    return PatternRect(*dc, *SelectedBrush(*dc), x, y, width, height, rop);
}

// Paints with the brush it is given, not the selected one. The extents are subtracted in 64 bits:
// from -2000000000 to 2000000000 is 4000000000, too much for an int. Under a one-to-one mapping,
// left 2 and right 5 fill pixels 2, 3 and 4. Returns 0 when a handle or the rectangle is missing.
int FillRect(HDC hdc, const RECT* rect, HBRUSH handle) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    CBrush* brush = Table().Find<CBrush>(handle, OBJ_BRUSH);
    if (!dc || !rect || !brush) return 0;
    if (dc->m_pRecorder) return dc->m_pRecorder->FillRect(*dc, *brush, *rect);
    // A rectangle given the other way round fills as a blit of negative extent does.
    return PatternRect(*dc, *brush, rect->left, rect->top, int64_t(rect->right) - rect->left,
                       int64_t(rect->bottom) - rect->top, PATCOPY);
}

namespace {

// The common path of BitBlt and StretchBlt. The `stretch` flag matters only to a recording
// context; when drawing, any scaling follows from the device edges.
BOOL StretchCall(HDC hdc, int x, int y, int width, int height, HDC hsrc, int xSrc, int ySrc, int srcWidth,
                 int srcHeight, DWORD rop, bool stretch) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    if (!dc) return FALSE;
    if (dc->m_pRecorder) {
        // The source handle is not looked up for an operation that does not read it, so it may be
        // null; such a call is recorded as a pattern fill.
        if (!UsesSource(rop)) return dc->m_pRecorder->PatBlt(*dc, x, y, width, height, rop);
        CDC* source = FindDC(hsrc);
        return source && dc->m_pRecorder->Blit(*dc, x, y, width, height, *source, xSrc, ySrc, srcWidth, srcHeight,
                                               rop, stretch);
    }
    double dx0, dy0, dx1, dy1;
    if (!DeviceRect(*dc, x, y, width, height, &dx0, &dy0, &dx1, &dy1)) return FALSE;
    if (!UsesSource(rop)) return Blit(*dc, dx0, dy0, dx1, dy1, nullptr, 0, 0, 0, 0, rop);
    CDC* source = FindDC(hsrc);
    if (!source || !source->Surface()) return FALSE;
    double sx0, sy0, sx1, sy1;
    // The source rectangle goes through the source context's own transform, so its size in pixels
    // can differ from the destination's even when the logical sizes are equal.
    if (!DeviceRect(*source, xSrc, ySrc, srcWidth, srcHeight, &sx0, &sy0, &sx1, &sy1)) return FALSE;
    // This mapper is a local that `from` points to, so the blit has to finish before the function
    // returns.
    const CColourMapper sourceMapper(*source->Surface(), *SelectedPalette(*source));
    SSource from;
    from.pBitmap = source->Surface();
    from.pMapper = &sourceMapper;
    from.crBk = source->m_oState.crBk;
    return Blit(*dc, dx0, dy0, dx1, dy1, &from, sx0, sy0, sx1, sy1, rop);
}

}  // namespace

BOOL StretchBlt(HDC hdc, int x, int y, int width, int height, HDC hsrc, int xSrc, int ySrc, int srcWidth,
                int srcHeight, DWORD rop) {
    return StretchCall(hdc, x, y, width, height, hsrc, xSrc, ySrc, srcWidth, srcHeight, rop, true);
}

// Hands the one size on for both rectangles. They are equal in logical units only; contexts with
// different scales still stretch, under the destination's stretch mode.
BOOL BitBlt(HDC hdc, int x, int y, int width, int height, HDC hsrc, int xSrc, int ySrc, DWORD rop) {
    return StretchCall(hdc, x, y, width, height, hsrc, xSrc, ySrc, width, height, rop, false);
}

// Success returns the size of srcHeight without its sign, even when clipping leaves nothing to
// draw; failure returns 0. The source position is in pixels of the DIB and goes through no
// transform.
int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    if (!dc || !info) return 0;
    if (dc->m_pRecorder) {
        const bool done = UsesSource(rop) ? dc->m_pRecorder->StretchDib(*dc, xDest, yDest, destWidth, destHeight, xSrc,
                                                                        ySrc, srcWidth, srcHeight, bits, info, usage, rop)
                                          : dc->m_pRecorder->PatBlt(*dc, xDest, yDest, destWidth, destHeight, rop);
        return done ? std::abs(srcHeight) : 0;
    }
    double dx0, dy0, dx1, dy1;
    if (!DeviceRect(*dc, xDest, yDest, destWidth, destHeight, &dx0, &dy0, &dx1, &dy1)) return 0;
    if (!UsesSource(rop)) {
        return Blit(*dc, dx0, dy0, dx1, dy1, nullptr, 0, 0, 0, 0, rop) ? std::abs(srcHeight) : 0;
    }
    const int64_t height = info->bmiHeader.biHeight < 0 ? -int64_t(info->bmiHeader.biHeight) : info->bmiHeader.biHeight;
    CBitmap view;
    // The caller's buffer is taken to hold as many rows as the header's height says.
    if (!DibView(info, bits, usage, *SelectedPalette(*dc), height, &view)) return 0;
    const CColourMapper sourceMapper(view, *SelectedPalette(*dc));
    SSource from;
    from.pBitmap = &view;
    from.pMapper = &sourceMapper;
    // A DIB has no context of its own, so the destination's background colour stands for the one
    // that turns white in a monochrome destination.
    from.crBk = dc->m_oState.crBk;
    // Bottom-up DIBs count source rows from their last row; the view's rows run from the top.
    const double sy0 = info->bmiHeader.biHeight > 0 ? double(height) - ySrc - srcHeight : double(ySrc);
    if (!Blit(*dc, dx0, dy0, dx1, dy1, &from, xSrc, sy0, double(xSrc) + srcWidth, sy0 + srcHeight, rop)) return 0;
    return std::abs(srcHeight);
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    // The sizes are unsigned here, and those past the signed 32-bit range are refused.
    if (!dc || !info || lines == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int64_t fullHeight = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    const bool bottomUp = h.biHeight > 0;
    // A band cannot reach past the image: with 100 rows, startScan = 90 and lines = 20, a
    // bottom-up DIB has 10 left. For a top-down DIB startScan has no part in the count.
    const int64_t held = bottomUp ? std::min<int64_t>(lines, fullHeight - int64_t(startScan)) : std::min<int64_t>(lines, fullHeight);
    if (dc->m_pRecorder) {
        return dc->m_pRecorder->DibToDevice(*dc, xDest, yDest, width, height, xSrc, ySrc, startScan, lines, bits, info,
                                            usage)
                   ? int(held)
                   : 0;
    }
    CBitmap view;
    // A startScan at or past the height leaves no rows, and the call fails before a view is made.
    if (held < 1 || !DibView(info, bits, usage, *SelectedPalette(*dc), held, &view)) return 0;
    const CColourMapper sourceMapper(view, *SelectedPalette(*dc));
    SSource from;
    from.pBitmap = &view;
    from.pMapper = &sourceMapper;
    from.crBk = dc->m_oState.crBk;
    // The destination point maps; the size is in device pixels.
    double dx, dy;
    // Only the corner is transformed, so a scaling context moves the picture but does not resize
    // it.
    dc->ToDevice().Apply(xDest, yDest, &dx, &dy);
    dx = Round(dx), dy = Round(dy);
    if (!std::isfinite(dx + dy)) return 0;
    // Rows of the view, from its top: a bottom-up DIB's view holds scan lines
    // startScan .. startScan + held - 1 counted from the bottom.
    const double top = bottomUp ? double(startScan) + double(held) - ySrc - double(height) : double(ySrc);
    // The view may hold one band of the picture, and rows outside it are left untouched, so a
    // picture can be drawn in several calls. With startScan = 0, 10 lines held and height = 30,
    // top is -20: the first 20 destination rows have no source and the band fills the last 10.
    if (!Blit(*dc, dx, dy, dx + width, dy + height, &from, xSrc, top, double(xSrc) + width, top + height, SRCCOPY)) {
        return 0;
    }
    // The result is the number of scan lines held, not of the rows that were visible.
    return int(held);
}

BOOL MaskBlt(HDC hdc, int x, int y, int width, int height, HDC hsrc, int xSrc, int ySrc, HBITMAP hmask, int xMask,
             int yMask, DWORD rop) {
    // The code packs two operations: the low 24 bits are the one for mask pixels of 1, the top
    // byte is the table of the one for 0. 0xF0CC0020 splits into 0x00CC0020, SRCCOPY, and
    // 0x00F00000, the table of PATCOPY.
    const DWORD fore = rop & 0x00FFFFFFu, back = (rop >> 8) & 0x00FF0000u;
    // Handed on before the lock is taken here, since that path takes the lock itself.
    if (!hmask) return BitBlt(hdc, x, y, width, height, hsrc, xSrc, ySrc, fore);
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    CBitmap* maskBitmap = Table().Find<CBitmap>(hmask, OBJ_BITMAP);
    // A recording context has no record for these blits.
    if (!dc || dc->m_pRecorder || !dc->Surface() || !maskBitmap || maskBitmap->m_oFormat.nBits != 1) return FALSE;
    double dx0, dy0, dx1, dy1;
    if (!DeviceRect(*dc, x, y, width, height, &dx0, &dy0, &dx1, &dy1)) return FALSE;
    // Without a source the operations read the destination only; it stands in for the source.
    const bool needsSource = UsesSource(fore) || UsesSource(back);
    CDC* source = needsSource ? FindDC(hsrc) : dc;
    if (!source || !source->Surface()) return FALSE;
    // When the destination stands in, its own edges are the source edges. Blit skips pixels whose
    // source lies outside the bitmap, so the two must line up for the visible ones to be drawn.
    double sx0 = dx0, sy0 = dy0;
    if (needsSource) {
        double sx1, sy1;
        if (!DeviceRect(*source, xSrc, ySrc, width, height, &sx0, &sy0, &sx1, &sy1)) return FALSE;
    }
    const CColourMapper sourceMapper(*source->Surface(), *SelectedPalette(*source));
    const SSource from = SourceOf(*source, source->Surface(), sourceMapper);
    SBlitMask chooser;
    chooser.pBitmap = maskBitmap;
    chooser.nX = xMask;
    chooser.nY = yMask;
    chooser.nBackRop = back;
    // The source keeps only its starting corner and takes over the destination's extent in device
    // pixels, so source, mask and destination run pixel for pixel and nothing is stretched.
    return Blit(*dc, dx0, dy0, dx1, dy1, &from, sx0, sy0, sx0 + (dx1 - dx0), sy0 + (dy1 - dy0), fore, &chooser);
}

namespace {

// Calls f(x, y, sx, sy) for every visible destination pixel (device) of a
// stretch of the source's pixels, nearest pixel, mirrored by the extents' signs.
template <class F>
BOOL EachStretched(CDC& dc, int x, int y, int width, int height, CDC& source, int xSrc, int ySrc, int srcWidth,
                   int srcHeight, F&& f) {
    CBitmap* surface = dc.Surface();
    CBitmap* src = source.Surface();
    if (!surface || !src) return FALSE;
    double dx0, dy0, dx1, dy1, sx0, sy0, sx1, sy1;
    if (!DeviceRect(dc, x, y, width, height, &dx0, &dy0, &dx1, &dy1)) return FALSE;
    if (!DeviceRect(source, xSrc, ySrc, srcWidth, srcHeight, &sx0, &sy0, &sx1, &sy1)) return FALSE;
    int64_t left, right, top, bottom, srcLeft, srcRight, srcTop, srcBottom;
    Edges(dx0, dx1, &left, &right);
    Edges(dy0, dy1, &top, &bottom);
    Edges(sx0, sx1, &srcLeft, &srcRight);
    Edges(sy0, sy1, &srcTop, &srcBottom);
    // An empty rectangle on either side is a success with nothing drawn.
    if (right == left || bottom == top || srcRight == srcLeft || srcBottom == srcTop) return TRUE;
    const CClip clip(dc, *surface);
    const SBox visible = SBox{left, top, right, bottom}.Intersect(clip.Bounds());
    if (visible.IsEmpty()) return TRUE;
    const bool mirrorX = (dx1 < dx0) != (sx1 < sx0), mirrorY = (dy1 < dy0) != (sy1 < sy0);
    const std::vector<int64_t> columns = Samples(right - left, visible.left - left, visible.right - left, srcLeft,
                                                 srcRight - srcLeft, mirrorX, false);
    // Unlike in Blit, rows take the last row of their run when shrinking, the same rule as
    // columns. Nothing is merged here, whatever the stretch mode.
    const std::vector<int64_t> rows = Samples(bottom - top, visible.top - top, visible.bottom - top, srcTop,
                                              srcBottom - srcTop, mirrorY, false);
    for (int64_t yy = visible.top; yy < visible.bottom; ++yy) {
        const int64_t sy = rows[size_t(yy - visible.top)];
        if (sy < 0 || sy >= src->m_nHeight) continue;
        clip.Visible(yy, visible.left, visible.right, [&](int x0, int x1) {
            for (int xx = x0; xx < x1; ++xx) {
                const int64_t sx = columns[size_t(xx - visible.left)];
                // Destination pixels whose source lies outside the bitmap are not passed to f and
                // so stay as they are.
                if (sx >= 0 && sx < src->m_nWidth) f(xx, int(yy), int(sx), int(sy));
            }
        });
    }
    return TRUE;
}

// 32-bit red-green-blue pixels keep an alpha byte above the colour.
bool HasAlphaByte(const CBitmap& b) { return IsPlainRgb(b.m_oFormat) && b.m_oFormat.nBits == 32; }

}  // namespace

BOOL TransparentBlt(HDC hdc, int x, int y, int width, int height, HDC hsrc, int xSrc, int ySrc, int srcWidth,
                    int srcHeight, UINT transparent) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    CDC* source = FindDC(hsrc);
    if (!dc || dc->m_pRecorder || !source || !dc->Surface() || !source->Surface() || width < 0 || height < 0 ||
        srcWidth < 0 || srcHeight < 0) {
        return FALSE;
    }
    CBitmap& surface = *dc->Surface();
    const CBitmap& src = *source->Surface();
    // EachStretched reads and writes in one pass, so with a shared bitmap it would take up pixels
    // it has already changed.
    if (&surface == &src) return FALSE;
    const CColourMapper mapper(surface, *SelectedPalette(*dc));
    const CColourMapper sourceMapper(*source->Surface(), *SelectedPalette(*source));
    const SSource from = SourceOf(*source, source->Surface(), sourceMapper);
    CConverter convert(from, mapper, dc->m_oState.crText, dc->m_oState.crBk);
    // The colour left out is compared as the source's own pixel value.
    const uint32_t colourBits = ColourBits(src.m_oFormat);
    // The mask is applied to this value and to the pixels below, so bits that carry no colour
    // cannot make a pixel differ from the colour left out.
    const uint32_t skip = sourceMapper.Pixel(transparent & 0x00FFFFFF) & colourBits;
    return EachStretched(*dc, x, y, width, height, *source, xSrc, ySrc, srcWidth, srcHeight,
                         [&](int dx, int dy, int sx, int sy) {
                             // Compared before conversion: two source colours that become the same
                             // destination value are still told apart.
                             const uint32_t v = ReadPixel(src, sx, sy);
                             if ((v & colourBits) != skip) WritePixel(surface, dx, dy, convert(v));
                         });
}

BOOL AlphaBlend(HDC hdc, int x, int y, int width, int height, HDC hsrc, int xSrc, int ySrc, int srcWidth,
                int srcHeight, BLENDFUNCTION blend) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    CDC* source = FindDC(hsrc);
    if (!dc || dc->m_pRecorder || !source || !dc->Surface() || !source->Surface() || blend.BlendOp != AC_SRC_OVER)
        return FALSE;
    if (width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0) return FALSE;
    CBitmap& surface = *dc->Surface();
    const CBitmap& src = *source->Surface();
    if (&surface == &src) return FALSE;
    // The source rectangle must lie within its bitmap.
    double sx0, sy0, sx1, sy1;
    if (!DeviceRect(*source, xSrc, ySrc, srcWidth, srcHeight, &sx0, &sy0, &sx1, &sy1)) return FALSE;
    // Unlike the other blits, which skip what lies outside the source, this one fails as a whole
    // if the rectangle passes the bitmap at any side.
    if (std::min(sx0, sx1) < 0 || std::min(sy0, sy1) < 0 || std::max(sx0, sx1) > src.m_nWidth ||
        std::max(sy0, sy1) > src.m_nHeight) {
        return FALSE;
    }
    const CColourMapper mapper(surface, *SelectedPalette(*dc));
    const CColourMapper sourceMapper(*source->Surface(), *SelectedPalette(*source));
    // The flag alone is not enough; without an alpha byte in the source only the constant applies.
    const bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) && HasAlphaByte(src);
    const unsigned constant = blend.SourceConstantAlpha;
    const bool destAlpha = HasAlphaByte(surface);
    // Divides by 255 with rounding, so an alpha of 255 returns v unchanged and 0 returns 0.
    auto scale = [](unsigned v, unsigned a) { return (v * a + 127) / 255; };
    return EachStretched(*dc, x, y, width, height, *source, xSrc, ySrc, srcWidth, srcHeight,
                         [&](int dx, int dy, int sx, int sy) {
                             const uint32_t raw = ReadPixel(src, sx, sy);
                             const COLORREF s = sourceMapper.Colour(raw);
                             const COLORREF d = mapper.Colour(ReadPixel(surface, dx, dy));
                             // Premultiplied: the source's colour scaled by the constant, the
                             // destination by what of it the source leaves.
                             const unsigned sa = perPixel ? scale(raw >> 24, constant) : constant;
                             // With constant 128 and no pixel alpha, source 200 over destination
                             // 100 gives 100 + 50 = 150. With pixel alpha the source colour
                             // already contains it, so only the constant is applied. The limit
                             // matters when a colour is larger than its alpha allows: 200 with
                             // alpha 0 over 100 would make 300.
                             auto mix = [&](unsigned sc, unsigned dcv) {
                                 return std::min(255u, (perPixel ? scale(sc, constant) : scale(sc, sa)) +
                                                           scale(dcv, 255 - sa));
                             };
                             const COLORREF out = RGB(int(mix(GetRValue(s), GetRValue(d))),
                                                      int(mix(GetGValue(s), GetGValue(d))),
                                                      int(mix(GetBValue(s), GetBValue(d))));
                             WritePixel(surface, dx, dy, mapper.Pixel(out));
                             if (destAlpha) {
                                 uint8_t* a = surface.Row(dy) + 4 * size_t(dx) + 3;
                                 *a = uint8_t(std::min(255u, sa + scale(*a, 255 - sa)));
                             }
                         });
}

BOOL PlgBlt(HDC hdc, const POINT* points, HDC hsrc, int xSrc, int ySrc, int width, int height, HBITMAP hmask,
            int xMask, int yMask) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    CDC* source = FindDC(hsrc);
    if (!dc || dc->m_pRecorder || !source || !points || !dc->Surface() || !source->Surface()) return FALSE;
    const CBitmap* maskBitmap = nullptr;
    if (hmask) {
        maskBitmap = Table().Find<CBitmap>(hmask, OBJ_BITMAP);
        // The mask handle is optional, but one that is given must name a one-bit bitmap, or
        // nothing is drawn.
        if (!maskBitmap || maskBitmap->m_oFormat.nBits != 1) return FALSE;
    }
    double sx0, sy0, sx1, sy1;
    if (!DeviceRect(*source, xSrc, ySrc, width, height, &sx0, &sy0, &sx1, &sy1)) return FALSE;
    // The parallelogram in device pixels: the source's unit square mapped onto it.
    SPointD p[3];
    for (int i = 0; i < 3; ++i) dc->ToDevice().Apply(points[i].x, points[i].y, &p[i].x, &p[i].y);
    SMatrix onto;
    // The matrix sends (0, 0), (1, 0) and (0, 1) to the three given points, so u runs along the
    // edge from the first to the second point and v along the edge from the first to the third.
    onto.m11 = p[1].x - p[0].x, onto.m12 = p[1].y - p[0].y;
    onto.m21 = p[2].x - p[0].x, onto.m22 = p[2].y - p[0].y;
    onto.dx = p[0].x, onto.dy = p[0].y;
    SMatrix back;
    // Three points on one line enclose no area and their matrix has no inverse, so the call fails.
    if (!onto.Invert(&back)) return FALSE;
    CBitmap& surface = *dc->Surface();
    CBitmap* srcBitmap = source->Surface();
    // A source that is the destination is read from a copy.
    CBitmap copy;
    if (srcBitmap == &surface) {
        if (!CopySurface(surface, &copy)) return FALSE;
        srcBitmap = &copy;
    }
    const CBitmap& src = *srcBitmap;
    const CColourMapper mapper(surface, *SelectedPalette(*dc));
    const CColourMapper sourceMapper(*srcBitmap, *SelectedPalette(*source));
    const SSource from = SourceOf(*source, srcBitmap, sourceMapper);
    CConverter convert(from, mapper, dc->m_oState.crText, dc->m_oState.crBk);
    double minX = p[0].x, maxX = p[0].x, minY = p[0].y, maxY = p[0].y;
    // The corner that is not given lies opposite the first: (0, 0), (4, 1) and (1, 3) give (5, 4).
    // It is needed because the bounding box must cover the whole shape.
    const SPointD fourth{p[1].x + p[2].x - p[0].x, p[1].y + p[2].y - p[0].y};
    for (const SPointD& q : {p[1], p[2], fourth}) {
        minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
        minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
    }
    if (!std::isfinite(minX + maxX + minY + maxY)) return FALSE;
    const CClip clip(*dc, surface);
    // Clamped before the conversion to integers, since a finite double can still be far outside
    // the range of int64_t.
    const SBox box = SBox{int64_t(std::floor(std::max(minX, -1.0e9))), int64_t(std::floor(std::max(minY, -1.0e9))),
                          int64_t(std::ceil(std::min(maxX, 1.0e9))), int64_t(std::ceil(std::min(maxY, 1.0e9)))}
                         .Intersect(clip.Bounds());
    const double srcW = sx1 - sx0, srcH = sy1 - sy0;
    for (int64_t yy = box.top; yy < box.bottom; ++yy) {
        clip.Visible(yy, box.left, box.right, [&](int x0, int x1) {
            for (int xx = x0; xx < x1; ++xx) {
                // Where the pixel's centre falls in the source rectangle, 0 to 1 each way.
                double u, v;
                // Goes backwards, from destination pixel to source, so that a stretched shape has
                // no holes.
                back.Apply(xx + 0.5, double(yy) + 0.5, &u, &v);
                // The upper ends are left out, which keeps cu and cv below the source's extent.
                if (u < 0 || v < 0 || u >= 1 || v >= 1) continue;
                const int64_t cu = int64_t(std::floor(u * std::fabs(srcW))), cv = int64_t(std::floor(v * std::fabs(srcH)));
                const int64_t sx = int64_t(std::min(sx0, sx1)) + (srcW < 0 ? int64_t(std::fabs(srcW)) - 1 - cu : cu);
                const int64_t sy = int64_t(std::min(sy0, sy1)) + (srcH < 0 ? int64_t(std::fabs(srcH)) - 1 - cv : cv);
                if (sx < 0 || sy < 0 || sx >= src.m_nWidth || sy >= src.m_nHeight) continue;
                if (maskBitmap) {
                    // The mask follows cu and cv, the position within the parallelogram, and not
                    // the source's pixel coordinates. Pixels outside the mask are not drawn, the
                    // same as where it holds 0.
                    const int64_t mx = xMask + cu, my = yMask + cv;
                    if (mx < 0 || my < 0 || mx >= maskBitmap->m_nWidth || my >= maskBitmap->m_nHeight ||
                        !ReadPixel(*maskBitmap, int(mx), int(my)))
                        continue;
                }
                WritePixel(surface, xx, int(yy), convert(ReadPixel(src, int(sx), int(sy))));
            }
        });
    }
    return TRUE;
}
