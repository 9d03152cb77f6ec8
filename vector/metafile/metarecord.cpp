/*
 * Applies the WMF mapping and move records to a tracked DC state, each only once the record proves
 * to hold the parameters read from it. A record that is too short changes nothing but still counts
 * as handled, so false means a function outside the switch.
 */
#include "vector/metafile/metarecord.h"

namespace {

// Adding as unsigned keeps an overflow defined: INT32_MAX plus 1 becomes INT32_MIN, where a signed
// sum would be undefined.
int32_t Wrap(int32_t value, int32_t delta) { return int32_t(uint32_t(value) + uint32_t(delta)); }

}  // namespace

// The product is formed in 64 bits, so only the quotient can leave the range, and it is clamped:
// 100 by 3/2 gives 150, INT32_MIN by 1/-1 gives INT32_MAX.
int32_t ScaleExtent(int32_t extent, int32_t num, int32_t denom) {
    if (denom == 0) return extent;
    const int64_t v = int64_t(extent) * num / denom;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

bool TrackWmfViewportRecord(const CWmfRecord& r, SMetaDCState* dc) {
    switch (r.Function()) {
    case 0x020D:  // SETVIEWPORTORG (y, x)
        if (!r.Has(2)) break;
        dc->nViewportOrgY = r.S(0);
        dc->nViewportOrgX = r.S(1);
        break;
    case 0x020E:  // SETVIEWPORTEXT
        if (!r.Has(2)) break;
        dc->nViewportExtY = r.S(0);
        dc->nViewportExtX = r.S(1);
        break;
    case 0x020F:  // OFFSETWINDOWORG: wraps, also from the unset origin
        if (!r.Has(2)) break;
        dc->nWindowOrgY = Wrap(dc->nWindowOrgY, r.S(0));
        dc->nWindowOrgX = Wrap(dc->nWindowOrgX, r.S(1));
        break;
    case 0x0211:  // OFFSETVIEWPORTORG
        if (!r.Has(2)) break;
        dc->nViewportOrgY = Wrap(dc->nViewportOrgY, r.S(0));
        dc->nViewportOrgX = Wrap(dc->nViewportOrgX, r.S(1));
        break;
    case 0x0410:  // SCALEWINDOWEXT (yDenom, yNum, xDenom, xNum)
        if (!r.Has(4)) break;
        dc->nWindowExtY = ScaleExtent(dc->nWindowExtY, r.S(1), r.S(0));
        dc->nWindowExtX = ScaleExtent(dc->nWindowExtX, r.S(3), r.S(2));
        break;
    case 0x0412:  // SCALEVIEWPORTEXT
        if (!r.Has(4)) break;
        dc->nViewportExtY = ScaleExtent(dc->nViewportExtY, r.S(1), r.S(0));
        dc->nViewportExtX = ScaleExtent(dc->nViewportExtX, r.S(3), r.S(2));
        break;
    case 0x0214:  // MOVETO (y, x)
        if (!r.Has(2)) break;
        dc->dCurY = r.S(0);
        dc->dCurX = r.S(1);
        break;
    default:
        return false;
    }
    return true;
}
