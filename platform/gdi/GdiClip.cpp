// Clipping: a context's clip and meta regions (device pixels, saved with
// its state) and the calls that set and read them.
#include <cmath>

#include "platform/gdi/GdiRaster.h"
#include "platform/gdi/MetafileRecorder.h"

namespace gdi {

// Null means no clipping at all. With one region set it is returned itself; with both, a cached
// intersection is. The pointer is borrowed from the context, so it must not be kept across a
// change of clip or meta region.
const CRegionData* CDC::ClipRegion() {
    const std::shared_ptr<const CRegionData>& clip = m_oState.pClip;
    const std::shared_ptr<const CRegionData>& meta = m_oState.pMeta;
    if (!clip) return meta.get();
    if (!meta) return clip.get();
    // The cache is keyed by pointer, not content. Holding references in m_pClipOf and m_pMetaOf
    // keeps those addresses from being reused by newer regions while the cache stands.
    if (!m_pClipBoth || m_pClipOf != clip || m_pMetaOf != meta) {
        auto both = std::make_shared<CRegionData>();
        // An intersection too large to hold shows nothing rather than too much.
        if (!CRegionData::Combine(*clip, *meta, RGN_AND, both.get())) *both = CRegionData();
        m_pClipBoth = std::move(both);
        m_pClipOf = clip;
        m_pMetaOf = meta;
    }
    return m_pClipBoth.get();
}

// Reduces the clip to one box cut to the surface, plus the region when a box cannot describe it. A
// 100 by 50 surface with the single rectangle 20,10,200,40 gives the box 20,10,100,40 and no
// region. The region stays owned by the context.
CClip::CClip(CDC& dc, const CBitmap& surface) : m_oBounds{0, 0, surface.m_nWidth, surface.m_nHeight} {
    const CRegionData* region = dc.ClipRegion();
    if (!region) return;
    const RECT b = region->Bounds();
    m_oBounds = m_oBounds.Intersect(SBox{b.left, b.top, b.right, b.bottom});
    if (m_oBounds.IsEmpty()) m_oBounds = SBox{};
    if (region->Rects().size() > 1) m_pRegion = region;
}

// Right and bottom edges are outside. The box test comes first and settles most of the work when
// the clip is a single rectangle.
bool CClip::Contains(int64_t x, int64_t y) const {
    if (x < m_oBounds.left || x >= m_oBounds.right || y < m_oBounds.top || y >= m_oBounds.bottom) return false;
    return !m_pRegion || m_pRegion->Contains(x, y);
}

namespace {

CRegionData SurfaceRegion(CDC& dc) {
    const CBitmap* surface = dc.Surface();
    return surface ? CRegionData::FromRect(0, 0, surface->m_nWidth, surface->m_nHeight) : CRegionData();
}

// Rounds halves upward, so 2.5 gives 3 and -2.5 gives -2, and clamps before the cast, because
// converting an out-of-range double to LONG is undefined.
LONG Fit(double v) { return LONG(std::max(-2147483648.0, std::min(2147483647.0, std::floor(v + 0.5)))); }

// A logical rectangle in device pixels: its mapped corners, or the polygon
// of all four under a turning transform.
bool DeviceRect(CDC& dc, int left, int top, int right, int bottom, CRegionData* out) {
    const SMatrix& m = dc.ToDevice();
    double x[4], y[4];
    const double lx[4] = {double(left), double(right), double(right), double(left)};
    const double ly[4] = {double(top), double(top), double(bottom), double(bottom)};
    for (int i = 0; i < 4; ++i) {
        m.Apply(lx[i], ly[i], &x[i], &y[i]);
        // Fit cannot turn a NaN or infinity into a meaningful pixel, so such a corner fails the
        // call before any region is built.
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return false;
        x[i] = Fit(x[i]), y[i] = Fit(y[i]);
    }
    // Corners 0 and 2 are opposite, so these two are enough to fix an upright rectangle.
    if (m.IsAxisAligned()) {
        *out = CRegionData::FromRect(int64_t(x[0]), int64_t(y[0]), int64_t(x[2]), int64_t(y[2]));
        return true;
    }
    std::vector<std::vector<SPointD>> polygon(1);
    for (int i = 0; i < 4; ++i) polygon[0].push_back(SPointD{x[i], y[i]});
    return RegionFromPolygons(polygon, true, out);
}

// Installs a new region instead of editing the old one: saved states may share the old pointer,
// and ClipRegion notices a change by the pointer alone.
void SetClip(CDC& dc, CRegionData region) { dc.m_oState.pClip = std::make_shared<const CRegionData>(std::move(region)); }

}  // namespace

// Judges what is left on the surface after clip and meta region, not the stored clip: a clip lying
// wholly off the surface is kept but counts as empty here.
int ClipComplexity(CDC& dc) {
    const CRegionData* clip = dc.ClipRegion();
    CRegionData visible = SurfaceRegion(dc);
    if (clip && !CRegionData::Combine(visible, *clip, RGN_AND, &visible)) return ERROR;
    return visible.Complexity();
}

// Changes the clip and leaves the meta region alone. The result is built aside and installed last,
// so a failed combination keeps the old clip.
int CombineClip(CDC& dc, const CRegionData* region, int mode) {
    if (mode < RGN_AND || mode > RGN_COPY) return ERROR;
    if (!region) {
        // Only a copy of nothing is meaningful: it removes the clip.
        if (mode != RGN_COPY) return ERROR;
        dc.m_oState.pClip.reset();
        return ClipComplexity(dc);
    }
    const CRegionData* clip = dc.m_oState.pClip.get();
    // No clip means everything is visible, and intersecting everything with a region gives that
    // region, so it is stored whole, even where it reaches past the surface.
    if (mode == RGN_COPY || (mode == RGN_AND && !clip)) {
        SetClip(dc, *region);
        return ClipComplexity(dc);
    }
    // Without a clip the whole surface is what the region joins or cuts.
    const CRegionData base = clip ? *clip : SurfaceRegion(dc);
    CRegionData result;
    // With no clip on a 100 by 50 surface, RGN_DIFF with 0,0,50,50 leaves 50,0,100,50.
    if (!CRegionData::Combine(base, *region, mode, &result)) return ERROR;
    SetClip(dc, std::move(result));
    return ClipComplexity(dc);
}

}  // namespace gdi

using namespace gdi;

namespace {

template <class F>
int WithDC(HDC hdc, F f) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    return dc ? f(*dc) : ERROR;
}

// Copies a context's region into `handle`: 1 when there is one, 0 when not, -1 for bad handles.
int CopyRegionOut(HDC hdc, HRGN handle, bool meta) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    CRegion* region = FindRegion(handle);
    if (!dc || !region) return -1;
    const std::shared_ptr<const CRegionData>& held = meta ? dc->m_oState.pMeta : dc->m_oState.pClip;
    // The caller's region keeps its old content in this case.
    if (!held) return 0;
    region->m_oData = *held;
    return 1;
}

}  // namespace

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    return WithDC(hdc, [=](CDC& dc) {
        // The recorder gets the logical coordinates as passed, before any mapping. If it refuses,
        // the clip stays as it was.
        if (dc.m_pRecorder && !dc.m_pRecorder->ClipRect(false, left, top, right, bottom)) return ERROR;
        CRegionData rect;
        if (!DeviceRect(dc, left, top, right, bottom, &rect)) return ERROR;
        return CombineClip(dc, &rect, RGN_AND);
    });
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
    return WithDC(hdc, [=](CDC& dc) {
        if (dc.m_pRecorder && !dc.m_pRecorder->ClipRect(true, left, top, right, bottom)) return ERROR;
        CRegionData rect;
        if (!DeviceRect(dc, left, top, right, bottom, &rect)) return ERROR;
        return CombineClip(dc, &rect, RGN_DIFF);
    });
}

int OffsetClipRgn(HDC hdc, int dx, int dy) {
    return WithDC(hdc, [=](CDC& dc) {
        if (dc.m_pRecorder && !dc.m_pRecorder->OffsetClip(dx, dy)) return ERROR;
        if (!dc.m_oState.pClip) return NULLREGION;
        // The offset is a logical distance: scaled and turned, not moved.
        const SMatrix& m = dc.ToDevice();
        // Takes just the linear part of the matrix, since a distance has no origin. With x scaled
        // by 2 and y by -1, an offset of 5,3 becomes 10,-3.
        const double x = dx * m.m11 + dy * m.m21, y = dx * m.m12 + dy * m.m22;
        if (!std::isfinite(x) || !std::isfinite(y)) return ERROR;
        CRegionData moved = *dc.m_oState.pClip;
        moved.Offset(Fit(x), Fit(y));
        SetClip(dc, std::move(moved));
        return ClipComplexity(dc);
    });
}

int SelectClipRgn(HDC hdc, HRGN region) { return ExtSelectClipRgn(hdc, region, RGN_COPY); }

int ExtSelectClipRgn(HDC hdc, HRGN handle, int mode) {
    return WithDC(hdc, [=](CDC& dc) {
        CRegion* region = FindRegion(handle);
        // A null handle is a valid request for no region, while a handle that finds nothing is an
        // error. They are told apart before anything is recorded.
        if (handle && !region) return ERROR;
        if (dc.m_pRecorder && !dc.m_pRecorder->SelectClip(handle, mode)) return ERROR;
        return CombineClip(dc, region ? &region->m_oData : nullptr, mode);
    });
}

int GetClipBox(HDC hdc, RECT* box) {
    return WithDC(hdc, [=](CDC& dc) {
        if (!box) return ERROR;
        CRegionData visible = SurfaceRegion(dc);
        const CRegionData* clip = dc.ClipRegion();
        if (clip && !CRegionData::Combine(visible, *clip, RGN_AND, &visible)) return ERROR;
        const RECT d = visible.Bounds();
        SMatrix inverse;
        // The box is found in device pixels but returned in logical units: under an x scale of 2,
        // device 200 comes back as 100. The caller's box is written after the last step that can
        // fail.
        if (!dc.ToDevice().Invert(&inverse)) return ERROR;
        double x0, y0, x1, y1;
        inverse.Apply(d.left, d.top, &x0, &y0);
        inverse.Apply(d.right, d.bottom, &x1, &y1);
        *box = RECT{Fit(x0), Fit(y0), Fit(x1), Fit(y1)};
        return visible.Complexity();
    });
}

int GetClipRgn(HDC hdc, HRGN region) { return CopyRegionOut(hdc, region, false); }

int GetMetaRgn(HDC hdc, HRGN region) { return CopyRegionOut(hdc, region, true); }

// Folds the clip into the meta region and then drops it. What is visible stays the same, but later
// clip calls can no longer widen it; restoring a saved state can.
int SetMetaRgn(HDC hdc) {
    return WithDC(hdc, [](CDC& dc) {
        SDCState& s = dc.m_oState;
        if (!s.pClip) return s.pMeta ? ClipComplexity(dc) : ERROR;
        if (s.pMeta) {
            auto meta = std::make_shared<CRegionData>();
            if (!CRegionData::Combine(*s.pMeta, *s.pClip, RGN_AND, meta.get())) return ERROR;
            s.pMeta = std::move(meta);
        } else {
            // Sharing the pointer is enough, as regions are replaced rather than edited.
            s.pMeta = s.pClip;
        }
        // Reached once the new meta region is in place; a failed intersection above returns with
        // both regions intact.
        s.pClip.reset();
        return ClipComplexity(dc);
    });
}
