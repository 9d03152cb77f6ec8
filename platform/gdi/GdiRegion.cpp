// Regions: their algebra, the calls that make, change and read them, and
// the calls that paint them.
#include "platform/gdi/GdiRegion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gdi/GdiRaster.h"

namespace gdi {

namespace {

// Builds, combines, tests, moves and paints pixel areas held as rectangles in y-bands. Results of
// the algebra pass through CRegionBuilder: bands go in from top to bottom through AddBand, which
// joins what touches and watches the size limit, and Finish then computes the bounds and hands the
// region over. That gives one area one form, which the equality test and the searches rely on. The
// public calls look up handles under CGdiLock and work on the CRegionData inside the object.
// Painting first maps logical units to device units, then writes spans row by row through the
// context's clip.
int32_t Clamp32(int64_t v) { return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v))); }

// Decides membership of one point from its membership of a and b. RGN_DIFF is the one mode where
// the order of the operands matters.
bool Inside(int mode, bool a, bool b) {
    switch (mode) {
    case RGN_AND:
        return a && b;
    case RGN_OR:
        return a || b;
    case RGN_XOR:
        return a != b;
    default:  // RGN_DIFF
        return a && !b;
    }
}

// The intervals where `mode` holds of a and b (both sorted and disjoint).
void CombineIntervals(const RECT* a, size_t na, const RECT* b, size_t nb, int mode, std::vector<SInterval>& out) {
    // Stands for the next edge of a list that has run out. Real coordinates fit in 32 bits, so
    // while the other list still has edges this value cannot be the minimum.
    constexpr int64_t kEnd = INT64_MAX;
    size_t ia = 0, ib = 0;
    bool inA = false, inB = false, in = false;
    int64_t start = 0;
    // Sweeps over the edges of both lists from left to right, with inA and inB telling whether the
    // sweep is inside an interval of each. For [0,10) and [5,15) under RGN_XOR the edges 0, 5, 10,
    // 15 open at 0, close at 5, open at 10 and close at 15, giving [0,5) and [10,15).
    while (ia < na || ib < nb) {
        const int64_t pa = ia < na ? (inA ? a[ia].right : a[ia].left) : kEnd;
        const int64_t pb = ib < nb ? (inB ? b[ib].right : b[ib].left) : kEnd;
        const int64_t x = std::min(pa, pb);
        // An edge at x is consumed from both lists before the mode is evaluated, so edges that
        // coincide cause no spurious piece between them. The index moves on only when an interval
        // closes, since its left and right edges are two separate events.
        if (pa == x) {
            if (inA) ++ia;
            inA = !inA;
        }
        if (pb == x) {
            if (inB) ++ib;
            inB = !inB;
        }
        const bool now = Inside(mode, inA, inB);
        if (now && !in) start = x;
        if (!now && in) out.push_back(SInterval{start, x});
        in = now;
    }
}

}  // namespace

// --- The region itself ------------------------------------------------------------

CRegionData CRegionData::FromRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    // Swapped corners are put in order here because AddBand drops a band or interval whose start
    // is not below its end.
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    CRegionBuilder builder;
    builder.AddBand(top, bottom, {SInterval{left, right}});
    CRegionData region;
    // The result needs no check: the limit is at least one rectangle, so a single one cannot
    // overflow the builder.
    builder.Finish(&region);
    return region;
}

namespace {

// Whether rectangles already form bands as a region holds them.
bool IsBanded(const std::vector<RECT>& rects) {
    for (size_t i = 0; i < rects.size(); ++i) {
        const RECT& r = rects[i];
        if (r.left >= r.right || r.top >= r.bottom) return false;
        if (i == 0) continue;
        const RECT& p = rects[i - 1];
        if (r.top == p.top) {
            if (r.bottom != p.bottom || r.left < p.right) return false;
        } else if (r.top < p.bottom) {
            return false;
        }
    }
    return true;
}

// Needs n of at least 1: for n of 2 or more both halves are non-empty, so the recursion ends at
// single rectangles. False means that some join passed the size limit.
bool UnionOf(const RECT* rects, size_t n, CRegionData* out) {
    if (n == 1) {
        *out = CRegionData::FromRect(rects[0].left, rects[0].top, rects[0].right, rects[0].bottom);
        return true;
    }
    CRegionData a, b;
    return UnionOf(rects, n / 2, &a) && UnionOf(rects + n / 2, n - n / 2, &b) &&
           CRegionData::Combine(a, b, RGN_OR, out);
}

}  // namespace

bool CRegionData::FromRects(const std::vector<RECT>& rects, CRegionData* out) {
    // Input already in band order, such as the rectangles of another region, is rebuilt in one
    // linear pass without any joins.
    if (IsBanded(rects)) {
        CRegionBuilder builder;
        std::vector<SInterval> intervals;
        for (size_t i = 0; i < rects.size();) {
            size_t j = i;
            intervals.clear();
            // Collects the run of rectangles with the same top. IsBanded has checked that they
            // share a bottom too, so the first one's rows serve for the whole band.
            for (; j < rects.size() && rects[j].top == rects[i].top; ++j) {
                intervals.push_back(SInterval{rects[j].left, rects[j].right});
            }
            builder.AddBand(rects[i].top, rects[i].bottom, intervals);
            i = j;
        }
        return builder.Finish(out);
    }
    std::vector<RECT> kept;
    for (const RECT& r : rects) {
        if (r.left < r.right && r.top < r.bottom) kept.push_back(r);
    }
    if (kept.empty()) {
        *out = CRegionData();
        return true;
    }
    // Halves joined pairwise: each join is linear in what it joins.
    return UnionOf(kept.data(), kept.size(), out);
}

int CRegionData::Complexity() const {
    return m_aRects.empty() ? NULLREGION : m_aRects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

const CRegionData::SBand* CRegionData::BandAt(int64_t y, size_t* hint) const {
    const size_t n = m_aBands.size();
    if (n == 0) return nullptr;
    // A hint left over from a larger region may point past the end, so it falls back to the first
    // band.
    size_t h = *hint < n ? *hint : 0;
    const SBand* band = &m_aBands[h];
    if (band->nTop <= y && y < band->nBottom) return band;
    // Walking down row by row mostly stays in the hinted band or enters the next one, so both are
    // tried before the binary search. The test also takes rows in the gap above the next band;
    // these move the hint but return null.
    if (y >= band->nBottom && h + 1 < n && y < m_aBands[h + 1].nBottom) {
        *hint = h + 1;
        return m_aBands[h + 1].nTop <= y ? &m_aBands[h + 1] : nullptr;
    }
    // Finds the first band whose bottom lies below y. Bottoms are exclusive and ascending, so no
    // other band can hold the row, and a top greater than y means that y falls in a gap.
    auto it = std::upper_bound(m_aBands.begin(), m_aBands.end(), y,
                               [](int64_t v, const SBand& b) { return v < int64_t(b.nBottom); });
    if (it == m_aBands.end()) return nullptr;
    *hint = size_t(it - m_aBands.begin());
    return it->nTop <= y ? &*it : nullptr;
}

bool CRegionData::Contains(int64_t x, int64_t y) const {
    size_t hint = 0;
    const SBand* band = BandAt(y, &hint);
    if (!band) return false;
    const RECT* first = m_aRects.data() + band->nFirst;
    const RECT* last = m_aRects.data() + band->nEnd;
    // The same search along x: the first rectangle whose right edge is past x is the only
    // candidate. With [0,10) and [20,30), x = 10 finds the second, whose left of 20 rules it out.
    const RECT* r = std::upper_bound(first, last, x, [](int64_t v, const RECT& q) { return v < int64_t(q.right); });
    return r != last && r->left <= x;
}

void CRegionData::Offset(int64_t dx, int64_t dy) {
    CRegionBuilder builder;
    std::vector<SInterval> intervals;
    for (const SBand& band : m_aBands) {
        intervals.clear();
        for (uint32_t i = band.nFirst; i < band.nEnd; ++i) {
            // Parts pushed beyond the 32-bit range collapse against its edge. Intervals left
            // without width are dropped here, and bands left without height are dropped by
            // AddBand.
            const int64_t l = Clamp32(m_aRects[i].left + dx), r = Clamp32(m_aRects[i].right + dx);
            if (l < r) intervals.push_back(SInterval{l, r});
        }
        builder.AddBand(Clamp32(band.nTop + dy), Clamp32(band.nBottom + dy), intervals);
    }
    // The builder owns separate storage, so this region stays readable during the loop and is
    // replaced only now.
    builder.Finish(this);
}

bool CRegionData::operator==(const CRegionData& other) const {
    // Comparing rectangles is enough, because the bands and the bounds follow from them and
    // touching pieces are always joined when a region is built. RECT is four LONGs without
    // padding, so its bytes can be compared directly.
    if (m_aRects.size() != other.m_aRects.size()) return false;
    return std::memcmp(m_aRects.data(), other.m_aRects.data(), m_aRects.size() * sizeof(RECT)) == 0;
}

bool CRegionData::Combine(const CRegionData& a, const CRegionData& b, int mode, CRegionData* out) {
    // The modes are consecutive values from RGN_AND to RGN_DIFF. RGN_COPY falls outside them, so
    // callers must deal with it themselves.
    if (mode < RGN_AND || mode > RGN_DIFF) return false;
    constexpr int64_t kEnd = INT64_MAX;
    CRegionBuilder builder;
    std::vector<SInterval> intervals;
    size_t ia = 0, ib = 0;
    const size_t na = a.m_aBands.size(), nb = b.m_aBands.size();
    int64_t y = INT64_MIN;
    // Cuts the rows into slabs in which neither operand changes, and combines the intervals once
    // per slab. Rows [0,10) in a and [4,6) in b give the slabs 0-4, 4-6 and 6-10.
    while ((ia < na || ib < nb) && !builder.Overflowed()) {
        const SBand* ba = ia < na ? &a.m_aBands[ia] : nullptr;
        const SBand* bb = ib < nb ? &b.m_aBands[ib] : nullptr;
        // The slab starts at the nearest row not yet handled that either operand covers. The
        // maximum with y resumes a band that an earlier slab used only in part; rows covered by
        // neither operand are skipped.
        const int64_t y0 = std::min(ba ? std::max<int64_t>(ba->nTop, y) : kEnd, bb ? std::max<int64_t>(bb->nTop, y) : kEnd);
        const bool onA = ba && ba->nTop <= y0, onB = bb && bb->nTop <= y0;
        // The slab ends at the next edge of either operand: the bottom of a band that covers y0,
        // or the top of one still to come. In the example above, the first slab stops at 4 because
        // b begins there.
        const int64_t y1 = std::min(ba ? (onA ? ba->nBottom : ba->nTop) : kEnd, bb ? (onB ? bb->nBottom : bb->nTop) : kEnd);
        intervals.clear();
        CombineIntervals(onA ? a.m_aRects.data() + ba->nFirst : nullptr, onA ? ba->nEnd - ba->nFirst : 0,
                         onB ? b.m_aRects.data() + bb->nFirst : nullptr, onB ? bb->nEnd - bb->nFirst : 0, mode,
                         intervals);
        // Slabs may come out empty, or equal to the one above; AddBand ignores the former and
        // joins the latter.
        builder.AddBand(y0, y1, intervals);
        y = y1;
        if (onA && ba->nBottom == y1) ++ia;
        if (onB && bb->nBottom == y1) ++ib;
    }
    // `out` is written only here, after both operands have been read, so it may be the same object
    // as a or b.
    return builder.Finish(out);
}

// --- Building ---------------------------------------------------------------------------

size_t RegionRectLimit() {
    // A limit of zero on the screen object means that none is set, and the built-in maximum
    // applies.
    const size_t limit = Screen().nRegionRectLimit;
    return limit ? limit : kMaxRegionRects;
}

void CRegionBuilder::AddBand(int64_t top, int64_t bottom, const std::vector<SInterval>& intervals) {
    // Once the limit is passed the region is incomplete, so further bands are pointless and Finish
    // will refuse it.
    if (m_bOverflow) return;
    top = Clamp32(top), bottom = Clamp32(bottom);
    if (top >= bottom) return;
    // Sorted and disjoint already; touching intervals become one.
    std::vector<SInterval>& merged = m_aMerged;
    merged.clear();
    for (SInterval i : intervals) {
        i.nLeft = Clamp32(i.nLeft), i.nRight = Clamp32(i.nRight);
        if (i.nLeft >= i.nRight) continue;
        // Joins touching or overlapping neighbours: [0,5) and [5,8) become [0,8). This relies on
        // ascending left edges, as only the last interval is looked at.
        if (!merged.empty() && merged.back().nRight >= i.nLeft) {
            merged.back().nRight = std::max(merged.back().nRight, i.nRight);
        } else {
            merged.push_back(i);
        }
    }
    if (merged.empty()) return;
    CRegionData& r = m_oRegion;
    // A band that continues the previous one with the same intervals only extends it. The bottom
    // is stored in the band and in each of its rectangles, so both must change. This happens
    // before the limit test, because it adds no rectangles.
    if (!r.m_aBands.empty() && r.m_aBands.back().nBottom == top && merged == m_aLast) {
        CRegionData::SBand& last = r.m_aBands.back();
        last.nBottom = int32_t(bottom);
        for (uint32_t i = last.nFirst; i < last.nEnd; ++i) r.m_aRects[i].bottom = LONG(bottom);
        return;
    }
    if (r.m_aRects.size() + merged.size() > RegionRectLimit()) {
        m_bOverflow = true;
        return;
    }
    const uint32_t first = uint32_t(r.m_aRects.size());
    for (const SInterval& i : merged) r.m_aRects.push_back(RECT{LONG(i.nLeft), LONG(top), LONG(i.nRight), LONG(bottom)});
    r.m_aBands.push_back(CRegionData::SBand{int32_t(top), int32_t(bottom), first, uint32_t(r.m_aRects.size())});
    // Keeps these intervals for comparison with the next band and recycles the older buffer.
    // `merged` refers to m_aMerged, so it holds the older intervals from here on.
    std::swap(m_aLast, m_aMerged);
}

bool CRegionBuilder::Finish(CRegionData* out) {
    // The caller's region stays untouched on failure.
    if (m_bOverflow) return false;
    CRegionData& r = m_oRegion;
    r.m_oBounds = RECT{0, 0, 0, 0};
    if (!r.m_aRects.empty()) {
        // Bands are sorted, so the first top and the last bottom bound the rows. The columns need
        // a look at every band, but just at its first and last rectangle.
        RECT b{INT32_MAX, r.m_aBands.front().nTop, INT32_MIN, r.m_aBands.back().nBottom};
        for (const CRegionData::SBand& band : r.m_aBands) {
            b.left = std::min(b.left, r.m_aRects[band.nFirst].left);
            b.right = std::max(b.right, r.m_aRects[band.nEnd - 1].right);
        }
        r.m_oBounds = b;
    }
    *out = std::move(r);
    // Puts the moved-from region back into a known empty state, so that the builder can start on
    // another one.
    r = CRegionData();
    m_aLast.clear();
    return true;
}

// --- Objects ------------------------------------------------------------------------------

CRegion* FindRegion(HRGN handle) { return Table().Find<CRegion>(handle, OBJ_REGION); }

// The handle table takes ownership of the new object. The data comes by value, so a caller that is
// done with its own moves it in.
HRGN AddRegion(CRegionData data) {
    auto region = std::make_unique<CRegion>();
    region->m_oData = std::move(data);
    return static_cast<HRGN>(Table().Add(std::move(region)));
}

bool RegionToDevice(CDC& dc, const CRegionData& logical, CRegionData* device) {
    const SMatrix& m = dc.ToDevice();
    // A pure shift by whole pixels keeps the band structure, so Offset suffices and nothing has to
    // be rounded or joined again.
    if (m.m11 == 1 && m.m22 == 1 && m.IsAxisAligned() && m.dx == std::floor(m.dx) && m.dy == std::floor(m.dy)) {
        *device = logical;
        device->Offset(int64_t(m.dx), int64_t(m.dy));
        return true;
    }
    // Rounds halves upward, so 2.5 gives 3 and -2.5 gives -2. The value is limited before the
    // cast, because converting a double outside the range of int64_t is undefined.
    auto fit = [](double v) { return int64_t(std::max(-4.0e12, std::min(4.0e12, std::floor(v + 0.5)))); };
    if (m.IsAxisAligned()) {
        std::vector<RECT> rects;
        rects.reserve(logical.Rects().size());
        for (const RECT& r : logical.Rects()) {
            double x0, y0, x1, y1;
            m.Apply(r.left, r.top, &x0, &y0);
            m.Apply(r.right, r.bottom, &x1, &y1);
            int64_t l = fit(x0), t = fit(y0), rr = fit(x1), b = fit(y1);
            // A mirroring scale reverses the corners: [2,5) scaled by -1 arrives as -2 and -5 and
            // becomes [-5,-2). Without the swap FromRects would leave such rectangles out.
            if (l > rr) std::swap(l, rr);
            if (t > b) std::swap(t, b);
            rects.push_back(RECT{Clamp32(l), Clamp32(t), Clamp32(rr), Clamp32(b)});
        }
        // Mirroring can also reverse the order of the rectangles, and shrinking can leave some
        // empty. FromRects then finds them not banded and takes the union instead.
        return CRegionData::FromRects(rects, device);
    }
    // Turned: each rectangle a polygon of its rounded corners, all filled as one.
    std::vector<std::vector<SPointD>> polygons;
    for (const RECT& r : logical.Rects()) {
        std::vector<SPointD> p;
        for (const POINT& c : {POINT{r.left, r.top}, POINT{r.right, r.top}, POINT{r.right, r.bottom}, POINT{r.left, r.bottom}}) {
            double x, y;
            m.Apply(c.x, c.y, &x, &y);
            p.push_back(SPointD{double(fit(x)), double(fit(y))});
        }
        polygons.push_back(std::move(p));
    }
    // `true` selects the winding rule. All corners are listed in the same order, so rectangles
    // that overlap after rounding add up instead of cancelling out.
    return RegionFromPolygons(polygons, true, device);
}

}  // namespace gdi

using namespace gdi;

namespace {

// Polygon regions beyond this many points are refused before anything is copied.
constexpr int64_t kMaxRegionPoints = int64_t(1) << 24;

HRGN FromPolygons(const POINT* points, const INT* counts, int64_t polygons, int mode) {
    if (!points || !counts || polygons < 0 || (mode != ALTERNATE && mode != WINDING)) return nullptr;
    int64_t total = 0;
    for (int64_t i = 0; i < polygons; ++i) {
        // Checking inside the loop stops at the first bad count and keeps the 64-bit total far
        // from overflow. No point is read until all the counts have passed.
        if (counts[i] < 0) return nullptr;
        total += counts[i];
        if (total > kMaxRegionPoints) return nullptr;
    }
    std::vector<std::vector<SPointD>> shapes;
    const POINT* p = points;
    for (int64_t i = 0; i < polygons; ++i) {
        std::vector<SPointD> shape;
        for (int k = 0; k < counts[i]; ++k, ++p) shape.push_back(SPointD{double(p->x), double(p->y)});
        // Fewer than three points enclose no area. The loop above has still moved p past them, so
        // the next polygon starts at its own points.
        if (shape.size() > 2) shapes.push_back(std::move(shape));
    }
    CRegionData region;
    if (!RegionFromPolygons(shapes, mode == WINDING, &region)) return nullptr;
    return AddRegion(std::move(region));
}

// The pixels of the ellipse that fills the box [0, w) x [0, h) of whole
// pixels: a pixel is inside when its centre is. Rows come in bands of equal
// extent, found by halving (the extent only grows toward the middle row).
bool EllipseRegion(int64_t left, int64_t top, int64_t w, int64_t h, CRegionData* out) {
    CRegionBuilder builder;
    // A box without pixels is a valid, empty region, not a failure.
    if (w < 1 || h < 1) return builder.Finish(out);
    const double a = double(w) / 2, b = double(h) / 2;
    auto extent = [&](int64_t y) {
        // Distance of the row's centre from the ellipse's centre, as a fraction of the half
        // height.
        const double dy = std::fabs(double(y) + 0.5 - b) / b;
        const double x = dy >= 1 ? 0 : a * std::sqrt(1 - dy * dy);
        // Keeps the pixels whose centre lies within x of the middle. In a 4 by 4 box, row 0 has dy
        // = 0.75 and x of about 1.32, giving [1,3); row 1 has dy = 0.25 and x of about 1.94,
        // giving [0,4).
        const int64_t x0 = int64_t(std::ceil(a - x - 0.5)), x1 = int64_t(std::floor(a + x - 0.5)) + 1;
        return SInterval{std::max<int64_t>(x0, 0), std::min<int64_t>(x1, w)};
    };
    // Extents grow up to this row and shrink after it. A search has to stay on one side, because
    // equal extents on both sides could enclose wider rows and break the halving.
    const int64_t middle = (h - 1) / 2;
    int64_t y = 0;
    while (y < h && !builder.Overflowed()) {
        const SInterval e = extent(y);
        // The last row of this extent, on the same side of the middle
        // (most often the row itself, where the edge is steep).
        int64_t lo = y, hi = y <= middle ? middle : h - 1;
        // One look at the next row avoids the whole search when the extent changes at once.
        if (lo < hi && !(extent(lo + 1) == e)) hi = lo;
        while (lo < hi) {
            // Rounded up, so that lo advances when hi is lo + 1; rounded down, the loop would
            // never end. Row lo always has extent e.
            const int64_t mid = lo + (hi - lo + 1) / 2;
            if (extent(mid) == e) lo = mid;
            else hi = mid - 1;
        }
        // Near the tip of an ellipse of even width no pixel centre may be inside, so the row is
        // left out. Equal bands on the two sides of the middle are joined by AddBand.
        if (e.nLeft < e.nRight) builder.AddBand(top + y, top + lo + 1, {SInterval{left + e.nLeft, left + e.nRight}});
        y = lo + 1;
    }
    return builder.Finish(out);
}

// Fills a device region with a paint and a raster operation, through the context's clip.
BOOL PaintDeviceRegion(CDC& dc, const CRegionData& region, const SPaint& paint, int rop2) {
    CBitmap* surface = dc.Surface();
    if (!surface) return FALSE;
    const CClip clip(dc, *surface);
    CSpanWriter writer(*surface, clip, paint, rop2);
    const SBox bounds = clip.Bounds();
    for (const CRegionData::SBand& band : region.Bands()) {
        // Rows outside the clip's bounds are skipped up front. Columns go to the writer as they
        // are, since it was given the clip.
        const int64_t y0 = std::max<int64_t>(band.nTop, bounds.top), y1 = std::min<int64_t>(band.nBottom, bounds.bottom);
        for (int64_t y = y0; y < y1; ++y) {
            for (uint32_t i = band.nFirst; i < band.nEnd; ++i) writer.Span(y, region.Rects()[i].left, region.Rects()[i].right);
        }
    }
    return TRUE;
}

BOOL PaintLogicalRegion(CDC& dc, const CRegionData& logical, CBrush& brush, int rop2) {
    CBitmap* surface = dc.Surface();
    CRegionData device;
    if (!surface || !RegionToDevice(dc, logical, &device)) return FALSE;
    const CColourMapper mapper(*surface, *SelectedPalette(dc));
    bool painted = true;
    // R2_NOT inverts the destination and ignores the source colour, so the brush is not consulted
    // and any solid paint will do.
    const SPaint paint = rop2 == R2_NOT ? SPaint::Solid(0) : BrushPaint(dc, brush, mapper, &painted);
    // When BrushPaint clears the flag, nothing is drawn, yet the call still succeeds.
    if (!painted) return TRUE;
    return PaintDeviceRegion(dc, device, paint, rop2);
}

}  // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    CGdiLock lock;
    return AddRegion(CRegionData::FromRect(left, top, right, bottom));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
    return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
    CGdiLock lock;
    int64_t l = left, t = top, r = right, b = bottom;
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    // The right and bottom edges are left out, as a filled ellipse leaves them.
    CRegionData region;
    // A box from 0 to 10 therefore gives an ellipse 9 pixels wide. A box one pixel wide leaves
    // width 0, and the caller gets a handle to an empty region.
    if (!EllipseRegion(l, t, r - l - 1, b - t - 1, &region)) return nullptr;
    return AddRegion(std::move(region));
}

HRGN CreatePolygonRgn(const POINT* points, int count, int mode) {
    CGdiLock lock;
    const INT counts[1] = {count};
    return FromPolygons(points, counts, 1, mode);
}

HRGN CreatePolyPolygonRgn(const POINT* points, const INT* counts, int polygons, int mode) {
    CGdiLock lock;
    return FromPolygons(points, counts, polygons, mode);
}

HRGN ExtCreateRegion(const XFORM* transform, DWORD count, const RGNDATA* data) {
    CGdiLock lock;
    // The header and every rectangle it announces must lie within `count` bytes.
    if (!data || count < sizeof(RGNDATAHEADER)) return nullptr;
    const RGNDATAHEADER& h = data->rdh;
    // dwSize is also the offset of the rectangles, so it must cover the header and stay within the
    // buffer. The subtraction in the next check depends on this.
    if (h.dwSize < sizeof(RGNDATAHEADER) || h.dwSize > count || h.iType != RDH_RECTANGLES) return nullptr;
    // Dividing the remaining bytes avoids the overflow that multiplying nCount could cause. With
    // 64 bytes and a 32-byte header, at most two 16-byte rectangles are accepted.
    if (h.nCount > (count - h.dwSize) / sizeof(RECT) || h.nCount > RegionRectLimit()) return nullptr;
    std::vector<RECT> rects(h.nCount);
    if (h.nCount) std::memcpy(rects.data(), reinterpret_cast<const uint8_t*>(data) + h.dwSize, h.nCount * sizeof(RECT));
    CRegionData region;
    const SMatrix m = transform ? SMatrix::FromXform(*transform) : SMatrix{};
    const bool identity = m.m11 == 1 && m.m22 == 1 && m.IsAxisAligned() && m.dx == 0 && m.dy == 0;
    if (identity) {
        if (!CRegionData::FromRects(rects, &region)) return nullptr;
        return AddRegion(std::move(region));
    }
    // Infinite or NaN coefficients are refused before any corner is computed from them.
    for (double v : {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy}) {
        if (!std::isfinite(v)) return nullptr;
    }
    // Transformed, each rectangle (in either order) is the polygon of its rounded corners.
    auto fit = [](double v) { return std::max(-4.0e12, std::min(4.0e12, std::floor(v + 0.5))); };
    std::vector<std::vector<SPointD>> polygons;
    for (const RECT& r : rects) {
        // A rectangle without width or height encloses nothing and yields no polygon.
        if (r.left == r.right || r.top == r.bottom) continue;
        std::vector<SPointD> p;
        const double l = std::min(r.left, r.right), t = std::min(r.top, r.bottom);
        const double rr = std::max(r.left, r.right), b = std::max(r.top, r.bottom);
        for (const SPointD& c : {SPointD{l, t}, SPointD{rr, t}, SPointD{rr, b}, SPointD{l, b}}) {
            double x, y;
            m.Apply(c.x, c.y, &x, &y);
            p.push_back(SPointD{fit(x), fit(y)});
        }
        polygons.push_back(std::move(p));
    }
    if (!RegionFromPolygons(polygons, true, &region)) return nullptr;
    return AddRegion(std::move(region));
}

int CombineRgn(HRGN dest, HRGN source1, HRGN source2, int mode) {
    CGdiLock lock;
    CRegion* d = FindRegion(dest);
    CRegion* a = FindRegion(source1);
    if (!d || !a) return ERROR;
    // Copying uses one source only, so source2 is not looked up and may be null.
    if (mode == RGN_COPY) {
        d->m_oData = a->m_oData;
        return d->m_oData.Complexity();
    }
    CRegion* b = FindRegion(source2);
    // Combining into a local lets dest be one of the sources, and leaves dest as it was on
    // failure.
    CRegionData result;
    if (!b || !CRegionData::Combine(a->m_oData, b->m_oData, mode, &result)) return ERROR;
    d->m_oData = std::move(result);
    return d->m_oData.Complexity();
}

int OffsetRgn(HRGN handle, int dx, int dy) {
    CGdiLock lock;
    CRegion* region = FindRegion(handle);
    if (!region) return ERROR;
    region->m_oData.Offset(dx, dy);
    return region->m_oData.Complexity();
}

int GetRgnBox(HRGN handle, RECT* box) {
    CGdiLock lock;
    CRegion* region = FindRegion(handle);
    if (!region || !box) return ERROR;
    *box = region->m_oData.Bounds();
    return region->m_oData.Complexity();
}

BOOL PtInRegion(HRGN handle, int x, int y) {
    CGdiLock lock;
    CRegion* region = FindRegion(handle);
    return region && region->m_oData.Contains(x, y) ? TRUE : FALSE;
}

DWORD GetRegionData(HRGN handle, DWORD count, RGNDATA* data) {
    CGdiLock lock;
    CRegion* region = FindRegion(handle);
    if (!region) return 0;
    const std::vector<RECT>& rects = region->m_oData.Rects();
    // Counted in 64 bits, so the multiplication cannot wrap before it is compared with count.
    const uint64_t needed = sizeof(RGNDATAHEADER) + uint64_t(rects.size()) * sizeof(RECT);
    // A null buffer asks for the size: 32 bytes for an empty region, 16 more for each rectangle. A
    // buffer that is too small gets 0 and is not written to.
    if (!data) return DWORD(needed);
    if (count < needed) return 0;
    RGNDATAHEADER h{};
    h.dwSize = sizeof(RGNDATAHEADER);
    h.iType = RDH_RECTANGLES;
    h.nCount = DWORD(rects.size());
    h.nRgnSize = DWORD(rects.size() * sizeof(RECT));
    h.rcBound = region->m_oData.Bounds();
    std::memcpy(data, &h, sizeof h);
    if (!rects.empty()) std::memcpy(reinterpret_cast<uint8_t*>(data) + sizeof h, rects.data(), rects.size() * sizeof(RECT));
    return DWORD(needed);
}

BOOL FillRgn(HDC hdc, HRGN handle, HBRUSH brushHandle) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    CRegion* region = FindRegion(handle);
    CBrush* brush = Table().Find<CBrush>(brushHandle, OBJ_BRUSH);
    if (!dc || !region || !brush) return FALSE;
    // The raster operation comes from the context, so a fill can also combine with what is already
    // there.
    return PaintLogicalRegion(*dc, region->m_oData, *brush, dc->m_oState.nRop2);
}

BOOL PaintRgn(HDC hdc, HRGN handle) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    CRegion* region = FindRegion(handle);
    if (!dc || !region) return FALSE;
    return PaintLogicalRegion(*dc, region->m_oData, *SelectedBrush(*dc), dc->m_oState.nRop2);
}

BOOL InvertRgn(HDC hdc, HRGN handle) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    CRegion* region = FindRegion(handle);
    if (!dc || !region) return FALSE;
    // The selected brush only fills the parameter; with R2_NOT it is not used.
    return PaintLogicalRegion(*dc, region->m_oData, *SelectedBrush(*dc), R2_NOT);
}

BOOL FrameRgn(HDC hdc, HRGN handle, HBRUSH brushHandle, int width, int height) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    CRegion* region = FindRegion(handle);
    CBrush* brush = Table().Find<CBrush>(brushHandle, OBJ_BRUSH);
    if (!dc || !region || !brush || width < 1 || height < 1) return FALSE;
    // The frame is what the region loses when shrunk by the pen in each direction.
    const CRegionData& r = region->m_oData;
    // For a 10 by 10 square with width 2 and height 1, the four shifts leave [2,8) by [1,9), and
    // the frame is the rest. A region 3 wide with width 2 leaves nothing inside, so all of it is
    // painted. Width and height are in logical units, as the mapping to the device comes later.
    CRegionData inner = r, moved, frame;
    for (const POINT& d : {POINT{-width, 0}, POINT{width, 0}, POINT{0, -height}, POINT{0, height}}) {
        // Each shift starts again from the full region; shifting the previous copy would add the
        // distances up.
        moved = r;
        moved.Offset(d.x, d.y);
        if (!CRegionData::Combine(inner, moved, RGN_AND, &inner)) return FALSE;
    }
    if (!CRegionData::Combine(r, inner, RGN_DIFF, &frame)) return FALSE;
    return PaintLogicalRegion(*dc, frame, *brush, dc->m_oState.nRop2);
}
