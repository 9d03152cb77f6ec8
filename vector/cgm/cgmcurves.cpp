// Circles, circular arcs and ellipses of the CGM element decoder.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/errors/QuorErrors.h"
#include "vector/cgm/cgmr.h"

namespace {

// Draws the circle, arc and ellipse elements of a metafile into a device context. DrawCGMCurve
// chooses by element id; the helpers then read operands by position from the decoder state, move
// points to page coordinates and scale radii and vectors. Circular shapes and ellipses lying along
// the page axes go to the GDI curve calls. Other ellipses are computed as a closed ring of points,
// from which arcs, pies and chords are cut by angle. Brush and pen come from the state and stay
// selected just for one element.
constexpr size_t kOutlinePoints = 16384;
// A column of the ellipse outline yields four points, two computed and two mirrored, so 4096
// columns correspond to the 16384 points above.
constexpr size_t kHalfColumns = 4096;

// n counts operands, not points: a point takes two, so the third point of an element starts at 4.
POINT PointAt(const SCGMState& s, int n) {
    POINT p{ReadCGMParam(s, n, 2), ReadCGMParam(s, n + 1, 2)};
    TransformCGMPoint(s, p);
    return p;
}

// A vector operand pair, scaled but not mirrored.
POINT VectorAt(const SCGMState& s, int n) {
    // The y part still points up here; callers that need a page position subtract it from the
    // centre's y.
    return POINT{ScaleCGMLength(s, ReadCGMParam(s, n, 2)), ScaleCGMLength(s, ReadCGMParam(s, n + 1, 2))};
}

// The drawing objects of one curved element: a brush from the fill record,
// and the line pen or the edge pen.
class CCurveObjects {
public:
    CCurveObjects(HDC dc, const SCGMState& s, bool closed) : m_dc(dc) {
        m_brush = CreateBrushIndirect(&s.oFillBrush);
        // Closed shapes are bordered with the edge pen, open arcs drawn with the line pen. If an
        // object can't be created, the context keeps the one it had, and the destructor skips the
        // null handle.
        m_pen = closed ? CreateCGMEdgePen(s) : CreatePenIndirect(&s.oLinePen);
        m_oldBrush = m_brush ? SelectObject(dc, m_brush) : nullptr;
        m_oldPen = m_pen ? SelectObject(dc, m_pen) : nullptr;
    }
    ~CCurveObjects() {
        // The old objects go back first, because GDI objects must not be deleted while still
        // selected into a context.
        if (m_oldPen) SelectObject(m_dc, m_oldPen);
        if (m_oldBrush) SelectObject(m_dc, m_oldBrush);
        if (m_pen) DeleteObject(m_pen);
        if (m_brush) DeleteObject(m_brush);
    }
    // A copy would delete the same pen and brush a second time.
    CCurveObjects(const CCurveObjects&) = delete;
    CCurveObjects& operator=(const CCurveObjects&) = delete;

private:
    HDC m_dc;
    HBRUSH m_brush = nullptr;
    HPEN m_pen = nullptr;
    HGDIOBJ m_oldBrush = nullptr;
    HGDIOBJ m_oldPen = nullptr;
};

// GDI uses start and end only as directions from the box's centre, so they need not lie on the
// curve.
void ArcCall(HDC dc, int kind, const RECT& box, POINT start, POINT end) {
    // kind: 0 arc, 1 pie, 2 chord
    if (kind == 0)
        Arc(dc, box.left, box.top, box.right, box.bottom, start.x, start.y, end.x, end.y);
    else if (kind == 1)
        Pie(dc, box.left, box.top, box.right, box.bottom, start.x, start.y, end.x, end.y);
    else
        Chord(dc, box.left, box.top, box.right, box.bottom, start.x, start.y, end.x, end.y);
}

RECT Clamped(int64_t l, int64_t t, int64_t r, int64_t b) {
    const auto c = [](int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return RECT{c(l), c(t), c(r), c(b)};
}

// The circle through three points: its box, or false when they are collinear.
bool CircleThrough(POINT a, POINT b, POINT c, RECT& box) {
    const double ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y;
    // Zero when the points lie on one line. For (0,0), (2,0), (0,2) it is 8, which gives the
    // centre (1,1), the radius 1.41 and, after rounding, the box (0,0,2,2).
    const double d = 2.0 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
    if (std::fabs(d) < 1e-9) return false;
    const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    const double ux = (a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / d;
    const double uy = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
    const double r = std::hypot(ax - ux, ay - uy);
    // Points almost on a line give an enormous circle; beyond this radius they count as collinear,
    // and the caller draws a straight line.
    if (!std::isfinite(r) || r > 1e9) return false;
    box = Clamped(std::llround(ux - r), std::llround(uy - r), std::llround(ux + r), std::llround(uy + r));
    return true;
}

// The three-point arc: drawn from P1 through P2 to P3 on their circle. The
// arc calls run counterclockwise on the page, so the ends are swapped when P2
// lies on the clockwise side.
void ThreePointArc(HDC dc, const SCGMState& s, bool close) {
    const POINT p1 = PointAt(s, 0), p2 = PointAt(s, 2), p3 = PointAt(s, 4);
    // The close type is an operand of the closed form only, so it is read only there. Zero makes a
    // pie, any other value a chord.
    const int closeType = close ? ReadCGMParam(s, 6, 2) : 0;
    CCurveObjects objects(dc, s, close);
    RECT box;
    if (!CircleThrough(p1, p2, p3, box)) {
        const POINT line[2] = {p1, p3};
        if (close)
            Polygon(dc, line, 2);
        else
            Polyline(dc, line, 2);
        return;
    }
    // Page coordinates (y down): a positive cross product turns clockwise on the page.
    const double cross = double(p2.x - p1.x) * double(p3.y - p1.y) - double(p2.y - p1.y) * double(p3.x - p1.x);
    // From (0,0) over (5,-5) to (10,0) the product is 5 * 0 + 5 * 10 = 50: left, top, right,
    // clockwise. Swapped, the arc runs counterclockwise from (10,0) over the same top point.
    const bool clockwiseOnPage = cross > 0;
    POINT start = p1, end = p3;
    if (clockwiseOnPage) std::swap(start, end);
    ArcCall(dc, close ? (closeType == 0 ? 1 : 2) : 0, box, start, end);
}

void CentreArc(HDC dc, const SCGMState& s, bool close) {
    const POINT c = PointAt(s, 0);
    const POINT v1 = VectorAt(s, 2), v2 = VectorAt(s, 4);
    const int r = ScaleCGMLength(s, ReadCGMParam(s, 6, 2));
    const int closeType = close ? ReadCGMParam(s, 7, 2) : 0;
    // The vectors have y pointing up and the page has it pointing down, hence the minus. No swap
    // is needed, as the arc is drawn counterclockwise from the first vector to the second.
    const POINT start{c.x + v1.x, c.y - v1.y}, end{c.x + v2.x, c.y - v2.y};
    const RECT box{c.x - r, c.y - r, c.x + r, c.y + r};
    CCurveObjects objects(dc, s, close);
    ArcCall(dc, close ? (closeType == 0 ? 1 : 2) : 0, box, start, end);
}

void EllipseElement(HDC dc, const SCGMState& s) {
    const POINT c = PointAt(s, 0), p1 = PointAt(s, 2), p2 = PointAt(s, 4);
    const int id = s.nId;
    const bool closed = id != 18;
    const int closeType = id == 19 ? ReadCGMParam(s, 10, 2) : 0;
    // Element 17 is the full ellipse and has no vectors; its operands end after the three points.
    const POINT vs = id == 17 ? POINT{} : VectorAt(s, 6), ve = id == 17 ? POINT{} : VectorAt(s, 8);
    // One diameter end level with the centre and the other straight above or below it means the
    // axes follow the page, so GDI can draw it from a box. With centre (100,100) and ends
    // (140,100) and (100,80), a is 40, b is 20 and the box (60,80,140,120).
    if (c.x == p2.x && c.y == p1.y) {
        const int a = p1.x - c.x, b = c.y - p2.y;
        const RECT box{2 * c.x - p1.x, p2.y, p1.x, 2 * c.y - p2.y};
        CCurveObjects objects(dc, s, closed);
        if (id == 17) {
            Ellipse(dc, box.left, box.top, box.right, box.bottom);
            return;
        }
        const SCGMArcPoint a0 = GetCGMArcPoint(a, b, vs.x, vs.y, c.x, c.y);
        const SCGMArcPoint a1 = GetCGMArcPoint(a, b, ve.x, ve.y, c.x, c.y);
        ArcCall(dc, id == 18 ? 0 : closeType == 0 ? 1 : 2, box, POINT{a0.x, a0.y}, POINT{a1.x, a1.y});
        return;
    }
    const ECGMOutline mode = id == 17   ? ECGMOutline::eFull
                             : id == 18 ? ECGMOutline::eArc
                             : closeType == 0 ? ECGMOutline::ePie
                                              : ECGMOutline::eChord;
    const POINT points[4] = {p1, p2, vs, ve};
    std::vector<POINT> outline;
    CCurveObjects objects(dc, s, closed);
    // An outline that can't be built leaves the element undrawn; the context still gets its old
    // objects back.
    if (BuildCGMEllipsePolygon(c.x, c.y, points, outline, mode) != 0 || outline.empty()) return;
    if (id == 18)
        Polyline(dc, outline.data(), static_cast<int>(outline.size()));
    else
        Polygon(dc, outline.data(), static_cast<int>(outline.size()));
}

}  // namespace

void DrawCGMCurve(HDC dc, SCGMState& s) {
    switch (s.nId) {
        case 12: {
            const POINT c = PointAt(s, 0);
            const int r = ScaleCGMLength(s, ReadCGMParam(s, 2, 2));
            CCurveObjects objects(dc, s, true);
            Ellipse(dc, c.x - r, c.y - r, c.x + r, c.y + r);
            break;
        }
        case 13: ThreePointArc(dc, s, false); break;
        case 14: ThreePointArc(dc, s, true); break;
        case 15: CentreArc(dc, s, false); break;
        case 16: CentreArc(dc, s, true); break;
        // Meant for ids 17 to 19; the ellipse code tells them apart itself.
        default: EllipseElement(dc, s); break;
    }
}

// Finds where the ray from the centre along the vector leaves the box of half sizes a and b. The
// smaller of the two stretch factors names the side hit first: with a = 40, b = 20, centre
// (100,100) and vector (10,10) they are 4 and 2, so the ray leaves through the top at (120,80).
// Zero components are handled beforehand, as they would be divisors.
SCGMArcPoint GetCGMArcPoint(int32_t a, int32_t b, int32_t vx, int32_t vy, int32_t cx, int32_t cy) {
    if (vx == 0 && vy == 0) return {cx, cy};
    if (vx == 0) return {cx, vy < 0 ? cy + b : cy - b};
    if (vy == 0) return {vx < 0 ? cx - a : cx + a, cy};
    const float t1 = std::fabs(static_cast<float>(a) / static_cast<float>(vx));
    const float t2 = std::fabs(static_cast<float>(b) / static_cast<float>(vy));
    if (t1 > t2) return {cx + static_cast<int32_t>(static_cast<float>(vx) * t2), vy < 0 ? cy + b : cy - b};
    return {vx < 0 ? cx - a : cx + a, cy - static_cast<int32_t>(static_cast<float>(vy) * t1)};
}

// Whole degrees from 0 to 359, counted counterclockwise from straight down: (0,-1) gives 0, (1,0)
// 90, (0,1) 180 and (-1,0) 270. Zero lies there because the ellipse outline begins straight below
// its centre, so angles grow along it.
int GetCGMVectorAngle(int dx, int dy) {
    const double d = std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * 180.0 * (1.0 / M_PI);
    int a = static_cast<int>(std::floor(d + 0.5));
    if (a < 0) a += 360;
    a += 90;
    if (a >= 360) a -= 360;
    return a;
}

// A binary search, which relies on the angles rising along the outline. Without an exact match it
// returns the last point probed, so the index is always usable for a non-empty outline.
int FindCGMOutlineIndex(const std::vector<POINT>& outline, POINT centre, POINT vector) {
    const int count = static_cast<int>(outline.size());
    if (count <= 0) return 0;
    const int target = GetCGMVectorAngle(vector.x, vector.y);
    int lo = 0, hi = count - 1, mid = 0;
    while (hi >= lo) {
        mid = (lo + hi) / 2;
        const POINT& p = outline[static_cast<size_t>(mid)];
        // The y difference is reversed to match the vectors, whose y points up.
        const int a = GetCGMVectorAngle(p.x - centre.x, centre.y - p.y);
        if (a < target)
            lo = mid + 1;
        else if (a > target)
            hi = mid - 1;
        else
            return mid;
    }
    return std::clamp(mid, 0, count - 1);
}

int BuildCGMEllipsePolygon(int32_t cx, int32_t cy, const POINT p[4], std::vector<POINT>& out, ECGMOutline mode) {
    out.clear();
    // Widened before subtracting, since the difference of two 32-bit coordinates may not fit in 32
    // bits.
    const int64_t d1x = int64_t(p[0].x) - cx, d1y = int64_t(p[0].y) - cy;
    const int64_t d2x = int64_t(p[1].x) - cx, d2y = int64_t(p[1].y) - cy;
    const double r1sq = double(d1x * d1x + d1y * d1y), r2sq = double(d2x * d2x + d2y * d2y);
    // A diameter end on the centre leaves no direction for the first axis.
    if (r1sq == 0.0) return eErrInvalidParameter;
    const double len1 = std::sqrt(r1sq), len2 = std::sqrt(r2sq);
    const double K = r1sq * r2sq;
    const double R = std::max(len1, len2);
    // Large ellipses are sampled more coarsely to limit the columns: a radius of 10000 gives 10000
    // / 4096 + 1 = 3.44, so step 3 and at most 3334 columns.
    const int step = static_cast<int>(R / 4096.0 + 1.0);
    const double c = double(d1x) / len1, sn = double(d1y) / len1;
    // Coefficients of A x² + B x y + Cq y² = K, an ellipse whose first axis points along (c, sn).
    // Each column x is then solved as a quadratic in y.
    const double A = c * c * r2sq + sn * sn * r1sq;
    const double Cq = sn * sn * r2sq + c * c * r1sq;
    const double B = 2.0 * c * sn * (r2sq - r1sq);
    if (Cq == 0.0) return eErrInvalidParameter;
    std::vector<POINT> upper, lower;
    for (int64_t x = 0;; x += step) {
        const double fx = double(x);
        const double disc = (B * fx) * (B * fx) - 4.0 * Cq * (A * fx * fx - K);
        // A negative discriminant means the column lies beyond the ellipse. Written this way, the
        // test also ends the loop on a NaN.
        if (!(disc >= 0.0)) break;
        if (upper.size() + 1 >= kHalfColumns) return eErrInvalidParameter;
        const double root = std::sqrt(disc);
        // y1 is the larger root and so lies lower on the page, although its list is called upper.
        const auto y1 = static_cast<int64_t>((-B * fx + root) / (2.0 * Cq));
        const auto y2 = static_cast<int64_t>((-B * fx - root) / (2.0 * Cq));
        const LONG px = static_cast<LONG>(cx + x);
        upper.push_back(POINT{px, static_cast<LONG>(cy + y1)});
        lower.push_back(POINT{px, static_cast<LONG>(cy + y2)});
    }
    std::vector<POINT> outline;
    outline.reserve(4 * upper.size());
    // Out along one list and back along the other gives the right half from bottom to top;
    // reflecting it through the centre adds the left half from top to bottom. Around (100,100),
    // (140,90) becomes (60,110). The ring thus runs counterclockwise on the page, like the GDI
    // arcs.
    outline.insert(outline.end(), upper.begin(), upper.end());
    outline.insert(outline.end(), lower.rbegin(), lower.rend());
    const size_t half = outline.size();
    for (size_t i = 0; i < half; ++i)
        outline.push_back(POINT{2 * cx - outline[i].x, 2 * cy - outline[i].y});
    if (outline.size() > kOutlinePoints) return eErrInvalidParameter;
    if (mode == ECGMOutline::eFull) {
        out = std::move(outline);
        return 0;
    }
    const POINT centre{cx, cy};
    const int n = static_cast<int>(outline.size());
    const int s = FindCGMOutlineIndex(outline, centre, p[2]);
    const int e = FindCGMOutlineIndex(outline, centre, p[3]);
    if (mode == ECGMOutline::ePie) out.push_back(centre);
    // Both ends belong to the piece, hence the + 1. An arc passing the ring's first point is
    // joined from two runs: with 400 points, s = 350 and e = 20 give 50 + 21 points.
    if (s <= e) {
        out.insert(out.end(), outline.begin() + s, outline.begin() + e + 1);
    } else {
        out.insert(out.end(), outline.begin() + s, outline.begin() + n);
        out.insert(out.end(), outline.begin(), outline.begin() + e + 1);
    }
    return 0;
}
