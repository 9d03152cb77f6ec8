#include "platform/gdi/GdiDraw.h"
#include "platform/gdi/GdiPath.h"
#include "platform/gdi/MetafileRecorder.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace gdi {

void SOutline::MoveTo(SPointD p) {
    aPoints.push_back(p);
    aTypes.push_back(PT_MOVETO);
}

void SOutline::LineTo(SPointD p) {
    aPoints.push_back(p);
    aTypes.push_back(PT_LINETO);
}

void SOutline::BezierTo(SPointD c1, SPointD c2, SPointD p) {
    for (const SPointD& q : {c1, c2, p}) {
        aPoints.push_back(q);
        aTypes.push_back(PT_BEZIERTO);
    }
}

void SOutline::Close() {
    if (!aTypes.empty() && aTypes.back() != PT_MOVETO) aTypes.back() |= PT_CLOSEFIGURE;
}

SBox SOutline::Bounds(double margin) const {
    if (aPoints.empty()) return SBox{};
    double l = aPoints[0].x, t = aPoints[0].y, r = l, b = t;
    for (const SPointD& p : aPoints) {
        l = std::min(l, p.x), r = std::max(r, p.x);
        t = std::min(t, p.y), b = std::max(b, p.y);
    }
    // Far beyond any surface, within 64 bits.
    auto clamp = [](double v) { return std::max(-4.0e15, std::min(4.0e15, v)); };
    return SBox{int64_t(std::floor(clamp(l - margin))), int64_t(std::floor(clamp(t - margin))),
                int64_t(std::ceil(clamp(r + margin))) + 1, int64_t(std::ceil(clamp(b + margin))) + 1};
}

namespace {

constexpr double kPi = 3.14159265358979323846;
// Beyond this, coordinates leave cairo's fixed-point range once a tile is translated.
constexpr double kGuard = double(1 << 21);

double Round(double v) { return std::floor(v + 0.5); }

SPointD ToDevice(CDC& dc, double x, double y) {
    double dx, dy;
    dc.ToDevice().Apply(x, y, &dx, &dy);
    return SPointD{Round(dx), Round(dy)};
}

}  // namespace

POINT DeviceToLogical(CDC& dc, SPointD device) {
    SMatrix inverse;
    if (!dc.ToDevice().Invert(&inverse)) return POINT{0, 0};
    double x, y;
    inverse.Apply(device.x, device.y, &x, &y);
    auto fit = [](double v) { return LONG(std::max(-2147483648.0, std::min(2147483647.0, Round(v)))); };
    return POINT{fit(x), fit(y)};
}

namespace {

bool Finite(const SOutline& o) {
    for (const SPointD& p : o.aPoints) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    return true;
}

// --- Flattening and guard clipping ----------------------------------------------

// Curves are flattened where they can be seen: a piece whose control points
// all lie outside `view` is its chord (both lie within those points' hull).
void FlattenBezier(std::vector<SPointD>& out, SPointD p0, SPointD p1, SPointD p2, SPointD p3, int depth,
                   const SBox& view) {
    const double minX = std::min({p0.x, p1.x, p2.x, p3.x}), maxX = std::max({p0.x, p1.x, p2.x, p3.x});
    const double minY = std::min({p0.y, p1.y, p2.y, p3.y}), maxY = std::max({p0.y, p1.y, p2.y, p3.y});
    if (maxX < double(view.left) || minX > double(view.right) || maxY < double(view.top) || minY > double(view.bottom)) {
        out.push_back(p3);
        return;
    }
    // Flat when the control points lie within a quarter pixel of the chord.
    const double dx = p3.x - p0.x, dy = p3.y - p0.y;
    const double d1 = std::fabs((p1.x - p3.x) * dy - (p1.y - p3.y) * dx);
    const double d2 = std::fabs((p2.x - p3.x) * dy - (p2.y - p3.y) * dx);
    if (depth >= 16 || (d1 + d2) * (d1 + d2) <= 0.0625 * (dx * dx + dy * dy) ||
        (std::fabs(dx) + std::fabs(dy) < 0.5 && std::fabs(p1.x - p0.x) + std::fabs(p2.y - p0.y) < 0.5)) {
        out.push_back(p3);
        return;
    }
    const SPointD a{(p0.x + p1.x) / 2, (p0.y + p1.y) / 2}, b{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2},
        c{(p2.x + p3.x) / 2, (p2.y + p3.y) / 2};
    const SPointD ab{(a.x + b.x) / 2, (a.y + b.y) / 2}, bc{(b.x + c.x) / 2, (b.y + c.y) / 2};
    const SPointD m{(ab.x + bc.x) / 2, (ab.y + bc.y) / 2};
    FlattenBezier(out, p0, a, ab, m, depth + 1, view);
    FlattenBezier(out, m, bc, c, p3, depth + 1, view);
}


}  // namespace

std::vector<SFlatFigure> FlattenFigures(const SOutline& o, const SBox& view, size_t limit, bool* overflow) {
    std::vector<SFlatFigure> figures;
    size_t total = 0;
    for (size_t i = 0; i < o.aPoints.size(); ++i) {
        if (total > limit) {
            if (overflow) *overflow = true;
            return {};
        }
        const size_t count = figures.size(), before = count ? figures.back().aPoints.size() : 0;
        const uint8_t type = o.aTypes[i] & ~PT_CLOSEFIGURE;
        if (type == PT_MOVETO || figures.empty()) {
            figures.emplace_back();
            figures.back().aPoints.push_back(o.aPoints[i]);
        } else if (type == PT_BEZIERTO && i + 2 < o.aPoints.size()) {
            const SPointD start = figures.back().aPoints.back();
            FlattenBezier(figures.back().aPoints, start, o.aPoints[i], o.aPoints[i + 1], o.aPoints[i + 2], 0, view);
            i += 2;
        } else {
            figures.back().aPoints.push_back(o.aPoints[i]);
        }
        if (o.aTypes[i] & PT_CLOSEFIGURE) figures.back().bClosed = true;
        total += figures.back().aPoints.size() - (figures.size() == count ? before : 0);
    }
    if (total > limit) {
        if (overflow) *overflow = true;
        return {};
    }
    return figures;
}

namespace {

bool NeedsGuard(const SOutline& o) {
    for (const SPointD& p : o.aPoints) {
        if (std::fabs(p.x) > kGuard || std::fabs(p.y) > kGuard) return true;
    }
    return false;
}

// An open run cut to the guard square: the pieces inside (Liang-Barsky per segment).
void ClipPolyline(const std::vector<SPointD>& line, SOutline* out) {
    bool open = false;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        SPointD a = line[i], b = line[i + 1];
        double t0 = 0, t1 = 1;
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double p[4] = {-dx, dx, -dy, dy};
        const double q[4] = {a.x + kGuard, kGuard - a.x, a.y + kGuard, kGuard - a.y};
        bool visible = true;
        for (int k = 0; k < 4 && visible; ++k) {
            if (p[k] == 0) {
                visible = q[k] >= 0;
            } else {
                const double t = q[k] / p[k];
                if (p[k] < 0) t0 = std::max(t0, t);
                else t1 = std::min(t1, t);
                visible = t0 <= t1;
            }
        }
        if (!visible) {
            open = false;
            continue;
        }
        const SPointD s{a.x + t0 * dx, a.y + t0 * dy}, e{a.x + t1 * dx, a.y + t1 * dy};
        if (!open || t0 > 0) out->MoveTo(s);
        out->LineTo(e);
        open = t1 >= 1;
    }
}

// What a stroke keeps of an outline beyond cairo's range: its runs cut to the guard square.
SOutline Guarded(const SOutline& o, const SBox& view) {
    if (!NeedsGuard(o)) return o;
    SOutline out;
    for (SFlatFigure& f : FlattenFigures(o, view)) {
        if (f.bClosed) f.aPoints.push_back(f.aPoints.front());
        ClipPolyline(f.aPoints, &out);
    }
    return out;
}

void AppendPath(cairo_t* cr, const SOutline& o) {
    // Pixel centres sit at .5 in cairo's space.
    for (size_t i = 0; i < o.aPoints.size(); ++i) {
        const uint8_t type = o.aTypes[i] & ~PT_CLOSEFIGURE;
        const SPointD& p = o.aPoints[i];
        if (type == PT_MOVETO) {
            cairo_move_to(cr, p.x + 0.5, p.y + 0.5);
        } else if (type == PT_BEZIERTO && i + 2 < o.aPoints.size()) {
            const SPointD& q = o.aPoints[i + 1];
            const SPointD& r = o.aPoints[i + 2];
            cairo_curve_to(cr, p.x + 0.5, p.y + 0.5, q.x + 0.5, q.y + 0.5, r.x + 0.5, r.y + 0.5);
            i += 2;
        } else {
            cairo_line_to(cr, p.x + 0.5, p.y + 0.5);
        }
        if (o.aTypes[i] & PT_CLOSEFIGURE) cairo_close_path(cr);
    }
}

// --- Pens ---------------------------------------------------------------------

}  // namespace

double PenDeviceWidth(CDC& dc, const CPen& pen) {
    const SMatrix& m = dc.ToDevice();
    const double w = double(pen.m_nWidth);
    return std::hypot(w * m.m11, w * m.m12);
}

bool IsWidePen(CDC& dc, const CPen& pen) {
    if (pen.Type() == OBJ_EXTPEN) return !pen.IsCosmetic();
    return Round(PenDeviceWidth(dc, pen)) > 1;
}

namespace {

std::vector<int> CosmeticDashes(const CPen& pen) {
    switch (pen.Style()) {
    case PS_DASH:
        return {18, 6};
    case PS_DOT:
        return {3, 3};
    case PS_DASHDOT:
        return {9, 6, 3, 6};
    case PS_DASHDOTDOT:
        return {9, 3, 3, 3, 3, 3};
    case PS_ALTERNATE:
        return {1, 1};
    case PS_USERSTYLE: {
        std::vector<int> dashes;
        for (DWORD d : pen.m_aUserStyle) dashes.push_back(int(std::min<DWORD>(d, 1u << 20)));
        return dashes;
    }
    default:
        return {};
    }
}

COLORREF PenColour(CDC& dc, const CPen& pen) {
    return pen.Handle() == Table().Stock(DC_PEN) ? dc.m_oState.crDCPen : pen.m_crColour;
}

}  // namespace

void FillOutline(CDC& dc, const SOutline& outline) {
    CBitmap* surface = dc.Surface();
    if (!surface || outline.IsEmpty()) return;
    const CColourMapper mapper(*surface, *SelectedPalette(dc));
    bool painted = false;
    const SPaint paint = BrushPaint(dc, *SelectedBrush(dc), mapper, &painted);
    if (!painted) return;
    const CClip clip(dc, *surface);
    CSpanWriter writer(*surface, clip, paint, dc.m_oState.nRop2);
    std::vector<std::vector<SPointD>> polygons;
    SBox view = clip.Bounds();
    view.left -= 2, view.top -= 2, view.right += 2, view.bottom += 2;
    for (SFlatFigure& f : FlattenFigures(outline, view)) {
        if (f.aPoints.size() > 2) polygons.push_back(std::move(f.aPoints));
    }
    FillPolygons(polygons, dc.m_oState.nPolyFillMode == WINDING, writer);
}

void StrokeOutline(CDC& dc, const SOutline& outline) {
    CBitmap* surface = dc.Surface();
    CPen& pen = *SelectedPen(dc);
    if (!surface || outline.IsEmpty() || pen.Style() == PS_NULL) return;
    const SDCState& s = dc.m_oState;
    const CColourMapper mapper(*surface, *SelectedPalette(dc));
    const CClip clip(dc, *surface);
    if (!IsWidePen(dc, pen)) {
        const SPaint ink = SPaint::Solid(mapper.Ink(PenColour(dc, pen), s.crBk));
        const SPaint gap = SPaint::Solid(mapper.Ink(s.crBk, s.crBk));
        CSpanWriter inkWriter(*surface, clip, ink, s.nRop2);
        CSpanWriter gapWriter(*surface, clip, gap, s.nRop2);
        std::vector<int> dashes = CosmeticDashes(pen);
        CCosmeticLine line(inkWriter, !dashes.empty() && s.nBkMode == OPAQUE ? &gapWriter : nullptr, dashes);
        auto fit = [](double v) { return int64_t(std::max(-1.0e12, std::min(1.0e12, Round(v)))); };
        SBox view = clip.Bounds();
        view.left -= 2, view.top -= 2, view.right += 2, view.bottom += 2;
        for (const SFlatFigure& f : FlattenFigures(outline, view)) {
            const std::vector<SPointD>& p = f.aPoints;
            for (size_t i = 0; i + 1 < p.size(); ++i) {
                line.Segment(fit(p[i].x), fit(p[i].y), fit(p[i + 1].x), fit(p[i + 1].y));
            }
            if (f.bClosed && p.size() > 1) {
                line.Segment(fit(p.back().x), fit(p.back().y), fit(p[0].x), fit(p[0].y));
            }
        }
        return;
    }
    // Geometric pens: cairo strokes the outline with the pen's caps and joins.
    double width = std::max(1.0, PenDeviceWidth(dc, pen));
    SPaint ink;
    if (pen.m_nBrushStyle == BS_HATCHED) {
        CBrush hatch;
        hatch.m_oLog = LOGBRUSH{BS_HATCHED, pen.m_crColour, pen.m_nHatch};
        bool painted = false;
        ink = BrushPaint(dc, hatch, mapper, &painted);
    } else {
        ink = SPaint::Solid(mapper.Ink(PenColour(dc, pen), s.crBk));
    }
    CSpanWriter writer(*surface, clip, ink, s.nRop2);
    const DWORD cap = pen.m_nStyle & PS_ENDCAP_MASK, join = pen.m_nStyle & PS_JOIN_MASK;
    std::vector<double> dashes;
    if (pen.Type() == OBJ_EXTPEN) {
        for (int d : CosmeticDashes(pen)) dashes.push_back(pen.Style() == PS_USERSTYLE ? d : d * width / 3.0);
    }
    const double miter = std::max(1.0, double(s.fMiterLimit));
    SBox view = clip.Bounds();
    // Far beyond any surface, within 64 bits, whatever the pen's width.
    const int64_t reach = int64_t(std::min(width * std::max(1.0, double(s.fMiterLimit)), 4.0e15)) + 4;
    view.left -= reach, view.top -= reach, view.right += reach, view.bottom += reach;
    const SOutline shape = Guarded(outline, view);
    const double margin = width * (join == DWORD(PS_JOIN_MITER) ? miter : 1.0) + 2;
    PaintCairo(shape.Bounds(margin), [&](cairo_t* cr) {
        AppendPath(cr, shape);
        cairo_set_line_width(cr, width);
        // Round ends and joins of pens far wider than any surface would take
        // millions of sides at the usual tolerance; below 4000 pixels it stays.
        cairo_set_tolerance(cr, std::max(0.1, width * 2.5e-5));
        cairo_set_line_cap(cr, cap == DWORD(PS_ENDCAP_FLAT)     ? CAIRO_LINE_CAP_BUTT
                               : cap == DWORD(PS_ENDCAP_SQUARE) ? CAIRO_LINE_CAP_SQUARE
                                                                : CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, join == DWORD(PS_JOIN_MITER)   ? CAIRO_LINE_JOIN_MITER
                                : join == DWORD(PS_JOIN_BEVEL) ? CAIRO_LINE_JOIN_BEVEL
                                                               : CAIRO_LINE_JOIN_ROUND);
        cairo_set_miter_limit(cr, miter);
        if (!dashes.empty()) cairo_set_dash(cr, dashes.data(), int(dashes.size()), 0);
        cairo_stroke(cr);
    }, writer);
}

namespace {

// --- Shapes within a rectangle ---------------------------------------------------

// Where a shape of the rectangle family is built: in device space when the
// transform keeps axes (corners rounded, right and bottom left out in the
// compatible mode), otherwise in logical space and transformed after.
struct SFrame {
    double l, t, r, b;
    // The same edges on whole pixels, for rectangles (as given in a logical frame).
    double il, it, ir, ib;
    // The centre of the rectangle as given: radial points are seen from it.
    double rcx = 0, rcy = 0;
    // The rectangle as given covers no pixel: nothing at all is made.
    bool bVoid = false;
    bool bLogical = false;
    SMatrix mToDevice;
    SPointD Out(double x, double y) const {
        if (!bLogical) return SPointD{x, y};
        SPointD p;
        mToDevice.Apply(x, y, &p.x, &p.y);
        return p;
    }
    // Nothing is drawn in a frame without an inside (a path still takes its outline).
    bool IsEmpty() const { return ir <= il || ib <= it; }
    // A point of the caller's in the frame's space.
    SPointD In(CDC& dc, int x, int y) const {
        if (bLogical) return SPointD{double(x), double(y)};
        SPointD p;
        dc.ToDevice().Apply(x, y, &p.x, &p.y);
        return p;
    }
};

// Curves take the rectangle as mapped, rectangles its corners rounded to pixels.
SFrame MakeFrame(CDC& dc, int left, int top, int right, int bottom, double inset) {
    SFrame f;
    const SMatrix& m = dc.ToDevice();
    if (m.IsAxisAligned()) {
        double ax, ay, bx, by;
        m.Apply(left, top, &ax, &ay);
        m.Apply(right, bottom, &bx, &by);
        f.l = std::min(ax, bx), f.r = std::max(ax, bx);
        f.t = std::min(ay, by), f.b = std::max(ay, by);
        f.il = Round(f.l), f.ir = Round(f.r), f.it = Round(f.t), f.ib = Round(f.b);
        f.rcx = (f.l + f.r) / 2, f.rcy = (f.t + f.b) / 2;
        f.bVoid = f.il == f.ir || f.it == f.ib;
        if (dc.m_oState.nGraphicsMode == GM_COMPATIBLE) {
            f.r = std::max(f.l, f.r - 1);
            f.b = std::max(f.t, f.b - 1);
            f.ir = std::max(f.il, f.ir - 1);
            f.ib = std::max(f.it, f.ib - 1);
        }
    } else {
        f.bLogical = true;
        f.mToDevice = m;
        f.l = std::min(left, right), f.r = std::max(left, right);
        f.t = std::min(top, bottom), f.b = std::max(top, bottom);
        f.il = f.l, f.ir = f.r, f.it = f.t, f.ib = f.b;
        f.rcx = (f.l + f.r) / 2, f.rcy = (f.t + f.b) / 2;
        f.bVoid = left == right || top == bottom;
    }
    if (inset > 0) {
        const double ix = std::min(inset, (f.r - f.l) / 2), iy = std::min(inset, (f.b - f.t) / 2);
        f.l += ix, f.r -= ix, f.t += iy, f.b -= iy;
        const double jx = std::min(inset, (f.ir - f.il) / 2), jy = std::min(inset, (f.ib - f.it) / 2);
        f.il += jx, f.ir -= jx, f.it += jy, f.ib -= jy;
    }
    return f;
}

struct SEllipse {
    double cx, cy, rx, ry;
};

SEllipse EllipseOf(const SFrame& f) { return SEllipse{(f.l + f.r) / 2, (f.t + f.b) / 2, (f.r - f.l) / 2, (f.b - f.t) / 2}; }

// Whether shapes of the frame run counterclockwise as seen: the arc
// direction, which holds in logical space when the frame is logical; a
// device frame of the advanced mode sees a mirrored mapping turn it round.
bool Counterclockwise(CDC& dc, const SFrame& f) {
    bool counterclockwise = dc.m_oState.nArcDirection == AD_COUNTERCLOCKWISE;
    if (!f.bLogical && dc.m_oState.nGraphicsMode == GM_ADVANCED && dc.ToDevice().Determinant() < 0) {
        counterclockwise = !counterclockwise;
    }
    return counterclockwise;
}

// One Bezier of the ellipse from angle a to b (radians, counterclockwise as
// seen), at most a quarter turn.
void AppendArcPiece(SOutline& o, const SFrame& f, const SEllipse& e, double a, double b) {
    const double k = 4.0 / 3.0 * std::tan((b - a) / 4);
    auto at = [&](double u, double v) { return f.Out(e.cx + e.rx * u, e.cy - e.ry * v); };
    const double c0 = std::cos(a), s0 = std::sin(a), c1 = std::cos(b), s1 = std::sin(b);
    o.BezierTo(at(c0 - k * s0, s0 + k * c0), at(c1 + k * s1, s1 - k * c1), at(c1, s1));
}

// An arc from a0 to a1, one piece for each quadrant it passes through, as
// the interface splits arcs: an arc ending on an axis (as counted
// counterclockwise) gets a last piece of no length.
void AppendArc(SOutline& o, const SFrame& f, const SEllipse& e, double a0, double a1) {
    constexpr double h = kPi / 2;
    auto quadrant = [](double a) { return int64_t(std::floor(a / h + 1e-9)); };
    const int64_t q0 = quadrant(a0), q1 = quadrant(a1);
    if (a1 >= a0) {
        for (int64_t q = q0; q <= q1; ++q) AppendArcPiece(o, f, e, std::max(a0, double(q) * h), std::min(a1, double(q + 1) * h));
    } else {
        for (int64_t q = q0; q >= q1; --q) AppendArcPiece(o, f, e, std::min(a0, double(q + 1) * h), std::max(a1, double(q) * h));
    }
}

struct SArc {
    SEllipse e;
    double a0, a1;
    SPointD start, end;  // on the ellipse, in device space
};

// The angle of a point of the frame's space, seen from the radial centre.
double RadialAngle(const SFrame& f, const SEllipse& e, const SPointD& p) {
    const double u = e.rx > 0 ? (p.x - f.rcx) / e.rx : p.x - f.rcx;
    const double v = e.ry > 0 ? -(p.y - f.rcy) / e.ry : -(p.y - f.rcy);
    return std::atan2(v, u);
}

void FinishArc(const SFrame& f, SArc& arc) {
    arc.start = f.Out(arc.e.cx + arc.e.rx * std::cos(arc.a0), arc.e.cy - arc.e.ry * std::sin(arc.a0));
    arc.end = f.Out(arc.e.cx + arc.e.rx * std::cos(arc.a1), arc.e.cy - arc.e.ry * std::sin(arc.a1));
}

// The arc from the radial through (xs, ys) to the radial through (xe, ye); the same radial twice is a whole turn.
SArc MakeArc(CDC& dc, const SFrame& f, int xs, int ys, int xe, int ye, bool counterclockwise) {
    SArc arc;
    arc.e = EllipseOf(f);
    arc.a0 = RadialAngle(f, arc.e, f.In(dc, xs, ys));
    double a1 = RadialAngle(f, arc.e, f.In(dc, xe, ye));
    if (counterclockwise) {
        while (a1 <= arc.a0) a1 += 2 * kPi;
    } else {
        while (a1 >= arc.a0) a1 -= 2 * kPi;
    }
    arc.a1 = a1;
    FinishArc(f, arc);
    return arc;
}

double InsideFrameInset(CDC& dc) {
    const CPen& pen = *SelectedPen(dc);
    if (pen.Style() != PS_INSIDEFRAME || !IsWidePen(dc, pen)) return 0;
    return (PenDeviceWidth(dc, pen) - 1) / 2;
}

// Corners from the top right, round the way the shapes run.
void BuildRectangle(const SFrame& f, bool counterclockwise, bool roundCorners, SOutline& o) {
    auto corner = [&f, roundCorners](double x, double y) {
        const SPointD d = f.Out(x, y);
        return roundCorners ? SPointD{Round(d.x), Round(d.y)} : d;
    };
    const SPointD c[4] = {corner(f.ir, f.it), corner(f.il, f.it), corner(f.il, f.ib), corner(f.ir, f.ib)};
    const int order[2][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}};
    o.MoveTo(c[order[counterclockwise ? 0 : 1][0]]);
    for (int i = 1; i < 4; ++i) o.LineTo(c[order[counterclockwise ? 0 : 1][i]]);
    o.Close();
}

// From the right end of the top right corner (the bottom right corner when
// clockwise), each corner a quarter of the corner ellipse.
void BuildRoundRect(CDC& dc, const SFrame& f, int width, int height, SOutline& o) {
    double rw = std::fabs(double(width)), rh = std::fabs(double(height));
    if (!f.bLogical) {
        const SMatrix& m = dc.ToDevice();
        rw = std::fabs(rw * m.m11), rh = std::fabs(rh * m.m22);
    }
    const double rx = std::min(rw, f.r - f.l) / 2, ry = std::min(rh, f.b - f.t) / 2;
    const bool ccw = Counterclockwise(dc, f);
    if (rx <= 0 || ry <= 0) {
        BuildRectangle(f, ccw, !f.bLogical, o);
        return;
    }
    const double h = kPi / 2;
    const SEllipse tr{f.r - rx, f.t + ry, rx, ry}, tl{f.l + rx, f.t + ry, rx, ry};
    const SEllipse bl{f.l + rx, f.b - ry, rx, ry}, br{f.r - rx, f.b - ry, rx, ry};
    if (ccw) {
        o.MoveTo(f.Out(f.r, f.t + ry));
        AppendArcPiece(o, f, tr, 0, h);
        o.LineTo(f.Out(f.l + rx, f.t));
        AppendArcPiece(o, f, tl, h, 2 * h);
        o.LineTo(f.Out(f.l, f.b - ry));
        AppendArcPiece(o, f, bl, 2 * h, 3 * h);
        o.LineTo(f.Out(f.r - rx, f.b));
        AppendArcPiece(o, f, br, 3 * h, 4 * h);
    } else {
        o.MoveTo(f.Out(f.r, f.b - ry));
        AppendArcPiece(o, f, br, 0, -h);
        o.LineTo(f.Out(f.l + rx, f.b));
        AppendArcPiece(o, f, bl, -h, -2 * h);
        o.LineTo(f.Out(f.l, f.t + ry));
        AppendArcPiece(o, f, tl, -2 * h, -3 * h);
        o.LineTo(f.Out(f.r - rx, f.t));
        AppendArcPiece(o, f, tr, -3 * h, -4 * h);
    }
    o.Close();
}

// --- The primitives -------------------------------------------------------------------

struct SBuilt {
    SOutline oOutline;
    SOutline oInterior;  // what the brush fills when not the outline itself
    bool bFill = false;
    bool bMoves = false;  // the call moves the current position ...
    POINT ptNew{0, 0};    // ... here (logical)
    // The outline starts at the current position (a path figure may go on instead).
    bool bContinues = false;
    // Nothing to draw, but a path takes the outline.
    bool bPathOnly = false;
    // PolyDraw: the moves back to a figure's start after closing it.
    std::vector<size_t> aReturns;
};

bool BuildPolyDraw(CDC& dc, const SPrimitive& p, SBuilt& built) {
    SOutline& o = built.oOutline;
    SPointD figureStart = ToDevice(dc, dc.m_oState.ptCurrent.x, dc.m_oState.ptCurrent.y);
    o.MoveTo(figureStart);
    for (size_t i = 0; i < p.nPoints; ++i) {
        const uint8_t type = p.pTypes[i] & ~PT_CLOSEFIGURE;
        const SPointD d = ToDevice(dc, p.pPoints[i].x, p.pPoints[i].y);
        if (type == PT_MOVETO) {
            o.MoveTo(d);
            figureStart = d;
        } else if (type == PT_LINETO) {
            o.LineTo(d);
        } else if (type == PT_BEZIERTO) {
            if (i + 2 >= p.nPoints || (p.pTypes[i + 1] & ~PT_CLOSEFIGURE) != PT_BEZIERTO ||
                (p.pTypes[i + 2] & ~PT_CLOSEFIGURE) != PT_BEZIERTO) {
                return false;
            }
            o.BezierTo(d, ToDevice(dc, p.pPoints[i + 1].x, p.pPoints[i + 1].y),
                       ToDevice(dc, p.pPoints[i + 2].x, p.pPoints[i + 2].y));
            i += 2;
        } else {
            return false;
        }
        if (p.pTypes[i] & PT_CLOSEFIGURE) {
            if (type == PT_MOVETO) return false;
            o.Close();
            o.MoveTo(figureStart);
            built.aReturns.push_back(o.aPoints.size() - 1);
        }
    }
    built.bMoves = true;
    built.bContinues = true;
    built.ptNew = p.pPoints[p.nPoints - 1];
    return true;
}

bool Build(CDC& dc, const SPrimitive& p, SBuilt& built, bool inPath) {
    SOutline& o = built.oOutline;
    auto dev = [&dc](const POINT& q) { return ToDevice(dc, q.x, q.y); };
    const POINT cp = dc.m_oState.ptCurrent;
    // A path takes the shape as given, whatever the pen.
    auto inset = [&dc, inPath] { return inPath ? 0.0 : InsideFrameInset(dc); };
    switch (p.eKind) {
    case EPrimitive::eLineTo:
        o.MoveTo(ToDevice(dc, cp.x, cp.y));
        o.LineTo(ToDevice(dc, p.aArgs[0], p.aArgs[1]));
        built.bMoves = built.bContinues = true;
        built.ptNew = POINT{p.aArgs[0], p.aArgs[1]};
        return true;
    case EPrimitive::ePolyline:
    case EPrimitive::ePolygon:
        if (!p.pPoints || p.nPoints < 2) return false;
        o.MoveTo(dev(p.pPoints[0]));
        for (size_t i = 1; i < p.nPoints; ++i) o.LineTo(dev(p.pPoints[i]));
        if (p.eKind == EPrimitive::ePolygon) o.Close(), built.bFill = true;
        return true;
    case EPrimitive::ePolylineTo:
        if (!p.pPoints || p.nPoints < 1) return false;
        o.MoveTo(ToDevice(dc, cp.x, cp.y));
        for (size_t i = 0; i < p.nPoints; ++i) o.LineTo(dev(p.pPoints[i]));
        built.bMoves = built.bContinues = true;
        built.ptNew = p.pPoints[p.nPoints - 1];
        return true;
    case EPrimitive::ePolyPolygon:
    case EPrimitive::ePolyPolyline: {
        if (!p.pPoints || (!p.pPolygonCounts && !p.pLineCounts) || p.nFigures < 1) return false;
        size_t at = 0;
        for (size_t f = 0; f < p.nFigures; ++f) {
            const int64_t n = p.pPolygonCounts ? int64_t(p.pPolygonCounts[f]) : int64_t(p.pLineCounts[f]);
            if (n < 2) return false;
            o.MoveTo(dev(p.pPoints[at]));
            for (int64_t i = 1; i < n; ++i) o.LineTo(dev(p.pPoints[at + size_t(i)]));
            if (p.eKind == EPrimitive::ePolyPolygon) o.Close();
            at += size_t(n);
        }
        built.bFill = p.eKind == EPrimitive::ePolyPolygon;
        return true;
    }
    case EPrimitive::ePolyBezier:
    case EPrimitive::ePolyBezierTo: {
        const bool to = p.eKind == EPrimitive::ePolyBezierTo;
        if (!p.pPoints || (p.nPoints + (to ? 0 : 2)) % 3 != 0 || p.nPoints < (to ? 3u : 1u)) return false;
        size_t i = 0;
        if (to) {
            o.MoveTo(ToDevice(dc, cp.x, cp.y));
        } else {
            o.MoveTo(dev(p.pPoints[0]));
            i = 1;
        }
        for (; i + 2 < p.nPoints + 0; i += 3) o.BezierTo(dev(p.pPoints[i]), dev(p.pPoints[i + 1]), dev(p.pPoints[i + 2]));
        if (to) {
            built.bMoves = built.bContinues = true;
            built.ptNew = p.pPoints[p.nPoints - 1];
        }
        return true;
    }
    case EPrimitive::ePolyDraw:
        if (!p.pPoints || !p.pTypes || p.nPoints < 1) return false;
        return BuildPolyDraw(dc, p, built);
    case EPrimitive::eRectangle: {
        const SFrame f = MakeFrame(dc, p.aArgs[0], p.aArgs[1], p.aArgs[2], p.aArgs[3], inset());
        if (f.bVoid) return true;
        built.bPathOnly = f.IsEmpty();
        const CPen& pen = *SelectedPen(dc);
        if (!f.bLogical && pen.Style() != PS_NULL && !IsWidePen(dc, pen)) {
            // A one-pixel outline is drawn once: the brush fills inside it.
            SOutline& in = built.oInterior;
            in.MoveTo(SPointD{f.il + 1, f.it + 1});
            in.LineTo(SPointD{f.ir, f.it + 1});
            in.LineTo(SPointD{f.ir, f.ib});
            in.LineTo(SPointD{f.il + 1, f.ib});
            in.Close();
        }
        // A rotated rectangle is a polygon, its corners on device pixels.
        BuildRectangle(f, Counterclockwise(dc, f), true, o);
        built.bFill = true;
        return true;
    }
    case EPrimitive::eRoundRect: {
        const SFrame f = MakeFrame(dc, p.aArgs[0], p.aArgs[1], p.aArgs[2], p.aArgs[3], inset());
        if (f.bVoid) return true;
        built.bPathOnly = f.IsEmpty();
        BuildRoundRect(dc, f, p.aArgs[4], p.aArgs[5], o);
        built.bFill = true;
        return true;
    }
    case EPrimitive::eEllipse: {
        const SFrame f = MakeFrame(dc, p.aArgs[0], p.aArgs[1], p.aArgs[2], p.aArgs[3], inset());
        if (f.bVoid) return true;
        built.bPathOnly = f.IsEmpty();
        const SEllipse e = EllipseOf(f);
        const double quarter = Counterclockwise(dc, f) ? kPi / 2 : -kPi / 2;
        o.MoveTo(f.Out(e.cx + e.rx, e.cy));
        for (int k = 0; k < 4; ++k) AppendArcPiece(o, f, e, k * quarter, (k + 1) * quarter);
        o.Close();
        built.bFill = true;
        return true;
    }
    case EPrimitive::eArc:
    case EPrimitive::eArcTo:
    case EPrimitive::eChord:
    case EPrimitive::ePie: {
        const bool closed = p.eKind == EPrimitive::eChord || p.eKind == EPrimitive::ePie;
        const SFrame f = MakeFrame(dc, p.aArgs[0], p.aArgs[1], p.aArgs[2], p.aArgs[3], closed ? inset() : 0);
        if (closed && f.bVoid) return true;
        built.bPathOnly = closed && f.IsEmpty();
        const SArc arc = MakeArc(dc, f, p.aArgs[4], p.aArgs[5], p.aArgs[6], p.aArgs[7], Counterclockwise(dc, f));
        if (p.eKind == EPrimitive::eArcTo) {
            o.MoveTo(ToDevice(dc, cp.x, cp.y));
            o.LineTo(arc.start);
        } else {
            o.MoveTo(arc.start);
        }
        AppendArc(o, f, arc.e, arc.a0, arc.a1);
        if (p.eKind == EPrimitive::ePie) o.LineTo(f.Out(arc.e.cx, arc.e.cy));
        if (closed) o.Close(), built.bFill = true;
        if (p.eKind == EPrimitive::eArcTo) {
            built.bMoves = built.bContinues = true;
            built.ptNew = DeviceToLogical(dc, arc.end);
        }
        return true;
    }
    case EPrimitive::eAngleArc: {
        // The arc of the circle's bounding square, counterclockwise in logical space for a positive sweep.
        double sweep = p.fSweepAngle;
        if (!std::isfinite(sweep) || !std::isfinite(p.fStartAngle)) return false;
        if (std::fabs(sweep) > 720) sweep = std::fmod(sweep, 360.0) + (sweep > 0 ? 360 : -360);
        const int64_t r = p.nRadius, x = p.aArgs[0], y = p.aArgs[1];
        auto fit = [](double v) { return int(std::max<double>(INT32_MIN, std::min<double>(INT32_MAX, Round(v)))); };
        const SFrame f = MakeFrame(dc, fit(double(x - r)), fit(double(y - r)), fit(double(x + r)), fit(double(y + r)), 0);
        const double a0 = p.fStartAngle * kPi / 180, a1 = a0 + sweep * kPi / 180;
        const double r1 = double(r);
        // The ends as radial points, as the interface takes them.
        const int xs = fit(double(x) + r1 * std::cos(a0)), ys = fit(double(y) - r1 * std::sin(a0));
        const int xe = fit(double(x) + r1 * std::cos(a1)), ye = fit(double(y) - r1 * std::sin(a1));
        bool counterclockwise = sweep > 0;
        if (!f.bLogical && dc.ToDevice().Determinant() < 0) counterclockwise = !counterclockwise;
        SArc arc;
        arc.e = EllipseOf(f);
        arc.a0 = RadialAngle(f, arc.e, f.In(dc, xs, ys));
        const double turn = (counterclockwise ? 1 : -1) * std::fabs(sweep) * kPi / 180;
        if (std::fabs(sweep) < 360) {
            // The end radial's angle, taken the number of turns that brings it nearest the sweep.
            const double end = RadialAngle(f, arc.e, f.In(dc, xe, ye));
            arc.a1 = end + 2 * kPi * std::round((arc.a0 + turn - end) / (2 * kPi));
        } else {
            arc.a1 = arc.a0 + turn;
        }
        FinishArc(f, arc);
        o.MoveTo(ToDevice(dc, cp.x, cp.y));
        o.LineTo(arc.start);
        if (sweep != 0) AppendArc(o, f, arc.e, arc.a0, arc.a1);
        built.bMoves = built.bContinues = true;
        built.ptNew = POINT{LONG(Round(double(x) + r1 * std::cos(a1))), LONG(Round(double(y) - r1 * std::sin(a1)))};
        return true;
    }
    }
    return false;
}

}  // namespace

bool DrawPrimitive(CDC& dc, const SPrimitive& primitive) {
    SBuilt built;
    SPathData* path = OpenPath(dc);
    if (!Build(dc, primitive, built, path != nullptr) || !Finite(built.oOutline)) return false;
    if (path) {
        if (!AppendToPath(*path, built.oOutline, built.bContinues, built.aReturns)) return false;
        // After a figure of its own, the next call that goes on from the current position starts a new one.
        path->bNewStroke = !built.bContinues;
    } else if (!built.bPathOnly) {
        if (built.bFill) FillOutline(dc, built.oInterior.IsEmpty() ? built.oOutline : built.oInterior);
        StrokeOutline(dc, built.oOutline);
    }
    if (built.bMoves) dc.m_oState.ptCurrent = built.ptNew;
    return true;
}

}  // namespace gdi

using namespace gdi;

namespace {

BOOL Draw(HDC hdc, const SPrimitive& primitive) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    if (dc && dc->m_pRecorder) return dc->m_pRecorder->Primitive(*dc, primitive) ? TRUE : FALSE;
    return dc && DrawPrimitive(*dc, primitive) ? TRUE : FALSE;
}

SPrimitive Args(EPrimitive kind, std::initializer_list<int> args) {
    SPrimitive p{kind};
    int i = 0;
    for (int a : args) p.aArgs[i++] = a;
    return p;
}

SPrimitive Points(EPrimitive kind, const POINT* points, int64_t count) {
    SPrimitive p{kind};
    p.pPoints = points;
    p.nPoints = count < 0 ? 0 : size_t(count);
    return p;
}

}  // namespace

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    if (!dc || (dc->m_pRecorder && !dc->m_pRecorder->MoveTo(*dc, x, y))) return FALSE;
    if (previous) *previous = dc->m_oState.ptCurrent;
    dc->m_oState.ptCurrent = POINT{x, y};
    if (SPathData* path = OpenPath(*dc)) path->bNewStroke = true;
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) { return Draw(hdc, Args(EPrimitive::eLineTo, {x, y})); }

BOOL Polyline(HDC hdc, const POINT* points, int count) {
    return Draw(hdc, Points(EPrimitive::ePolyline, points, count));
}

BOOL PolylineTo(HDC hdc, const POINT* points, DWORD count) {
    return Draw(hdc, Points(EPrimitive::ePolylineTo, points, count));
}

BOOL Polygon(HDC hdc, const POINT* points, int count) { return Draw(hdc, Points(EPrimitive::ePolygon, points, count)); }

BOOL PolyPolygon(HDC hdc, const POINT* points, const INT* counts, int polygons) {
    if (polygons == 0) return TRUE;
    if (polygons < 0) return FALSE;
    SPrimitive p = Points(EPrimitive::ePolyPolygon, points, 0);
    p.pPolygonCounts = counts;
    p.nFigures = size_t(polygons);
    return Draw(hdc, p);
}

BOOL PolyPolyline(HDC hdc, const POINT* points, const DWORD* counts, DWORD polylines) {
    if (polylines == 0) return TRUE;
    SPrimitive p = Points(EPrimitive::ePolyPolyline, points, 0);
    p.pLineCounts = counts;
    p.nFigures = polylines;
    return Draw(hdc, p);
}

BOOL PolyBezier(HDC hdc, const POINT* points, DWORD count) {
    return Draw(hdc, Points(EPrimitive::ePolyBezier, points, count));
}

BOOL PolyBezierTo(HDC hdc, const POINT* points, DWORD count) {
    return Draw(hdc, Points(EPrimitive::ePolyBezierTo, points, count));
}

BOOL PolyDraw(HDC hdc, const POINT* points, const BYTE* types, int count) {
    SPrimitive p = Points(EPrimitive::ePolyDraw, points, count);
    p.pTypes = types;
    return Draw(hdc, p);
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    return Draw(hdc, Args(EPrimitive::eRectangle, {left, top, right, bottom}));
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
    return Draw(hdc, Args(EPrimitive::eRoundRect, {left, top, right, bottom, width, height}));
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    return Draw(hdc, Args(EPrimitive::eEllipse, {left, top, right, bottom}));
}

BOOL Arc(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
    return Draw(hdc, Args(EPrimitive::eArc, {left, top, right, bottom, xStart, yStart, xEnd, yEnd}));
}

BOOL ArcTo(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
    return Draw(hdc, Args(EPrimitive::eArcTo, {left, top, right, bottom, xStart, yStart, xEnd, yEnd}));
}

BOOL Chord(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
    return Draw(hdc, Args(EPrimitive::eChord, {left, top, right, bottom, xStart, yStart, xEnd, yEnd}));
}

BOOL Pie(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
    return Draw(hdc, Args(EPrimitive::ePie, {left, top, right, bottom, xStart, yStart, xEnd, yEnd}));
}

BOOL AngleArc(HDC hdc, int x, int y, DWORD radius, FLOAT startAngle, FLOAT sweepAngle) {
    SPrimitive p = Args(EPrimitive::eAngleArc, {x, y});
    p.nRadius = radius;
    p.fStartAngle = startAngle;
    p.fSweepAngle = sweepAngle;
    return Draw(hdc, p);
}

namespace {

// The device pixel of a logical point; false outside the surface.
bool PixelAt(CDC& dc, int x, int y, CBitmap** surface, int* px, int* py) {
    const SPointD d = ToDevice(dc, x, y);
    *surface = dc.Surface();
    if (!*surface || !(d.x >= 0 && d.y >= 0 && d.x < (*surface)->m_nWidth && d.y < (*surface)->m_nHeight)) {
        return false;
    }
    *px = int(d.x), *py = int(d.y);
    return true;
}

}  // namespace

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF colour) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    CBitmap* surface;
    int px, py;
    if (!dc) return CLR_INVALID;
    if (dc->m_pRecorder) return dc->m_pRecorder->SetPixel(*dc, x, y, colour) ? colour : CLR_INVALID;
    // Outside the surface nothing is set, and the answer is black.
    if (!PixelAt(*dc, x, y, &surface, &px, &py)) return 0;
    const CColourMapper mapper(*surface, *SelectedPalette(*dc));
    const uint32_t value = mapper.Pixel(colour);
    // Outside the clip nothing is set either, but the answer is the colour.
    if (CClip(*dc, *surface).Contains(px, py)) WritePixel(*surface, px, py, value);
    return mapper.Colour(value);
}

BOOL SetPixelV(HDC hdc, int x, int y, COLORREF colour) { return SetPixel(hdc, x, y, colour) != CLR_INVALID; }

COLORREF GetPixel(HDC hdc, int x, int y) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    CBitmap* surface;
    int px, py;
    if (!dc || !PixelAt(*dc, x, y, &surface, &px, &py)) return CLR_INVALID;
    if (!CClip(*dc, *surface).Contains(px, py)) return CLR_INVALID;
    const CColourMapper mapper(*surface, *SelectedPalette(*dc));
    return mapper.Colour(ReadPixel(*surface, px, py));
}
