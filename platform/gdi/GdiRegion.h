// Regions as the interface keeps them: rectangles in y-bands. A band is a
// run of rows [top, bottom) that share one list of disjoint x-intervals,
// sorted left to right; bands are sorted top to bottom, and two bands that
// touch never hold the same intervals. The rectangles, band by band, are what
// GetRegionData hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gdi/GdiInternal.h"

namespace gdi {

// Regions beyond this many rectangles are refused (64 MiB): a clip of a
// whole page of glyphs stays well below it, a hostile combination does not.
constexpr size_t kMaxRegionRects = size_t(1) << 22;
// The limit in force (tests may lower it).
size_t RegionRectLimit();

struct SInterval {
    int64_t nLeft, nRight;
    bool operator==(const SInterval&) const = default;
};

class CRegionData {
public:
    struct SBand {
        int32_t nTop, nBottom;
        uint32_t nFirst, nEnd;  // its rectangles
    };

    CRegionData() = default;
    // Corners in either order, clamped to 32 bits; an empty rectangle makes an empty region.
    static CRegionData FromRect(int64_t left, int64_t top, int64_t right, int64_t bottom);
    // The union of any rectangles (reversed ones are left out); false beyond the size limit.
    static bool FromRects(const std::vector<RECT>& rects, CRegionData* out);

    bool IsEmpty() const { return m_aRects.empty(); }
    // NULLREGION, SIMPLEREGION or COMPLEXREGION.
    int Complexity() const;
    const std::vector<RECT>& Rects() const { return m_aRects; }
    const std::vector<SBand>& Bands() const { return m_aBands; }
    // (0, 0, 0, 0) when empty.
    RECT Bounds() const { return m_oBounds; }
    bool Contains(int64_t x, int64_t y) const;
    // The band holding row y, starting the search at *hint (kept for the next row); null when none.
    const SBand* BandAt(int64_t y, size_t* hint) const;
    // Moved by (dx, dy), each coordinate held within 32 bits.
    void Offset(int64_t dx, int64_t dy);
    bool operator==(const CRegionData& other) const;

    // RGN_AND, RGN_OR, RGN_XOR or RGN_DIFF of a and b; false for another
    // mode or when the result would pass the size limit (out unchanged).
    static bool Combine(const CRegionData& a, const CRegionData& b, int mode, CRegionData* out);

private:
    friend class CRegionBuilder;
    std::vector<RECT> m_aRects;
    std::vector<SBand> m_aBands;
    RECT m_oBounds{0, 0, 0, 0};
};

// Makes a region band by band, top to bottom: each band's intervals sorted
// and disjoint (touching ones are joined); bands that touch and match are
// joined. Stops taking bands once the size limit is passed.
class CRegionBuilder {
public:
    // Rows [top, bottom), top not above the bottom of the band before.
    void AddBand(int64_t top, int64_t bottom, const std::vector<SInterval>& intervals);
    bool Overflowed() const { return m_bOverflow; }
    // False when the limit was passed.
    bool Finish(CRegionData* out);

private:
    CRegionData m_oRegion;
    std::vector<SInterval> m_aLast;    // the intervals of the last band
    std::vector<SInterval> m_aMerged;  // the band being added
    bool m_bOverflow = false;
};

// Region objects: what a handle of OBJ_REGION holds.
class CRegion : public CObject {
public:
    CRegion() : CObject(OBJ_REGION) {}
    CRegionData m_oData;
};

CRegion* FindRegion(HRGN handle);
HRGN AddRegion(CRegionData data);

// A region of the context's logical units in device units (rectangles
// through the mapping, rounded as points are); false when too large.
bool RegionToDevice(CDC& dc, const CRegionData& logical, CRegionData* device);

// A context's clip with `region` (device pixels) joined in by `mode`; null
// with RGN_COPY removes the clip. The complexity of what of the surface then
// stays visible, or ERROR.
int CombineClip(CDC& dc, const CRegionData* region, int mode);
int ClipComplexity(CDC& dc);

}  // namespace gdi
