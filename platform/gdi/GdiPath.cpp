// Paths: the bracket, what the primitives add to it, and the calls that
// read, reshape, paint or clip with the closed path.
#include "platform/gdi/GdiPath.h"
#include "platform/gdi/MetafileRecorder.h"

#include <algorithm>
#include <cmath>

#include "platform/gdi/GdiRaster.h"

namespace gdi {

namespace {

// Halves go up for both signs: 2.5 becomes 3 and -2.5 becomes -2.
double Round(double v) { return std::floor(v + 0.5); }

// Copy on write. A path held by another owner as well is copied first, so a change made here does
// not show in the other holder's figures.
SPathData* Unshared(CDC& dc) {
    std::shared_ptr<SPathData>& path = dc.m_oState.pPath;
    if (!path) return nullptr;
    if (path.use_count() > 1) path = std::make_shared<SPathData>(*path);
    return path.get();
}

}  // namespace

// Zero in the screen's setting means that no limit was set, and kMaxPathPoints applies.
size_t PathPointLimit() {
    const size_t limit = Screen().nPathPointLimit;
    return limit ? limit : kMaxPathPoints;
}

// The bracket is tested before Unshared runs, so asking about a closed path does not cost a copy
// of it.
SPathData* OpenPath(CDC& dc) {
    const SPathData* path = dc.m_oState.pPath.get();
    return path && !path->bClosed ? Unshared(dc) : nullptr;
}

// Leaves bNewStroke as it was; callers set it when the next call has to start a figure of its own.
bool AppendToPath(SPathData& path, const SOutline& o, bool continues, const std::vector<size_t>& returns) {
    SOutline& out = path.oOutline;
    // Tested before anything is written, so a refused outline leaves the path as it was. The count
    // includes moves that may be dropped below.
    if (out.aPoints.size() + o.aPoints.size() > PathPointLimit()) return false;
    size_t i = 0, r = 0;
    // A call that goes on from the current position starts with a move to where the path already
    // stands. Skipping that move keeps one figure: after (0,0)-(10,0), an outline of move (10,0),
    // line (10,10) adds just the line.
    if (continues && !path.bNewStroke && !o.aTypes.empty() && o.aTypes[0] == PT_MOVETO) i = 1;
    for (; i < o.aPoints.size(); ++i) {
        SPointD p{Round(o.aPoints[i].x), Round(o.aPoints[i].y)};
        while (r < returns.size() && returns[r] < i) ++r;
        // `returns` must be in ascending order, because r does not go back. The point is taken
        // from the path and not from the outline, since a joined figure began before this outline
        // did.
        if (r < returns.size() && returns[r] == i) p = path.ptFigureStart;
        if (o.aTypes[i] == PT_MOVETO) {
            // Moves in a row leave only the last.
            if (!out.aTypes.empty() && out.aTypes.back() == PT_MOVETO) {
                // The type is already PT_MOVETO, so replacing the point is enough and both arrays
                // keep the same length.
                out.aPoints.back() = p;
            } else {
                out.MoveTo(p);
            }
            path.ptFigureStart = p;
        } else {
            out.aPoints.push_back(p);
            out.aTypes.push_back(o.aTypes[i]);
        }
    }
    return true;
}

// The comparison is exact and made on unrounded coordinates. Move (0,0), lines to (10,0), (10,10),
// (0,0) loses its last line before closing. With just one line after the move, nothing is taken
// away, so a figure is not reduced to a bare move.
void CGlyphFigures::CloseFigure() {
    std::vector<SPointD>& p = oOutline.aPoints;
    std::vector<uint8_t>& t = oOutline.aTypes;
    if (p.size() > m_nStart + 2 && t.back() == PT_LINETO && p.back().x == p[m_nStart].x &&
        p.back().y == p[m_nStart].y) {
        p.pop_back();
        t.pop_back();
    }
    oOutline.Close();
}

// The figures keep their own first move because `continues` is false. The new stroke is asked for
// only once they are in, so a failure changes nothing.
bool AddFiguresToPath(CDC& dc, const SOutline& figures) {
    SPathData* path = OpenPath(dc);
    if (!path || !AppendToPath(*path, figures, false, {})) return false;
    path->bNewStroke = true;
    return true;
}

}  // namespace gdi

using namespace gdi;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Curves are flattened out to far beyond any surface (regions reach no further).
const SBox kReach{-(int64_t(1) << 28), -(int64_t(1) << 28), int64_t(1) << 28, int64_t(1) << 28};

// The path's figures as lines; false when they would pass the path's size limit.
bool Flat(const SPathData& path, std::vector<SFlatFigure>* figures) {
    bool overflow = false;
    *figures = FlattenFigures(path.oOutline, kReach, PathPointLimit(), &overflow);
    return !overflow;
}

// For reading only: the path may still be shared with a saved state. The pointer lasts until the
// context's pPath is replaced or reset.
const SPathData* ClosedPath(CDC& dc) {
    const SPathData* path = dc.m_oState.pPath.get();
    return path && path->bClosed ? path : nullptr;
}

// The lock is taken before the handle is looked up and held until f returns, so f works on the
// context under the lock. An unknown handle gives `fail`.
template <class R, class F>
R WithDC(HDC hdc, R fail, F f) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    return dc ? f(*dc) : fail;
}

// Replaces a closed path's figures by `outline` (whole numbers), keeping it closed.
void ReplacePath(CDC& dc, const SOutline& outline) {
    // Builds a new object and does not touch the old one, which a saved state may still hold.
    // Pointers got from ClosedPath must not be used after this.
    auto path = std::make_shared<SPathData>();
    path->bClosed = true;
    AppendToPath(*path, outline, false, {});
    dc.m_oState.pPath = std::move(path);
}

bool PathRegion(CDC& dc, const SPathData& path, CRegionData* out) {
    std::vector<std::vector<SPointD>> polygons;
    std::vector<SFlatFigure> figures;
    if (!Flat(path, &figures)) return false;
    for (SFlatFigure& f : figures) {
        // Fewer than three points enclose no area. Whether a figure was closed is not asked, so
        // open ones count with their ends joined.
        if (f.aPoints.size() > 2) polygons.push_back(std::move(f.aPoints));
    }
    return RegionFromPolygons(polygons, dc.m_oState.nPolyFillMode == WINDING, out);
}

// --- Widening ---------------------------------------------------------------------------

struct SWidener {
    // Half the pen's width in device pixels: the distance from the line to either edge.
    double dHalf;
    DWORD nCap, nJoin;
    double dMiter;
    // Points it may still make; past them it stops and says so.
    mutable size_t nRoom;
    // Mutable, like nRoom, so that the const methods can count. The caller must test it after the
    // last figure.
    mutable bool bFull = false;

    // Once the room is used up, points are dropped without stopping the caller, so the rings are
    // incomplete and must be thrown away when bFull is set.
    void Push(std::vector<SPointD>& out, SPointD p) const {
        if (nRoom == 0) {
            bFull = true;
            return;
        }
        --nRoom;
        out.push_back(p);
    }

    static SPointD Add(SPointD a, SPointD b, double k) { return SPointD{a.x + b.x * k, a.y + b.y * k}; }
    // With y running down, a positive result means that b lies clockwise from a on the screen.
    static double Cross(SPointD a, SPointD b) { return a.x * b.y - a.y * b.x; }
    static double Dot(SPointD a, SPointD b) { return a.x * b.x + a.y * b.y; }

    // Points of the circle of the pen round p from direction u through angle `turn` (neither end included).
    void Arc(std::vector<SPointD>& out, SPointD p, SPointD u, double turn) const {
        // A chord over angle s strays from a circle of radius r by r * (1 - cos(s / 2)); the step
        // keeps that to a quarter pixel. For dHalf 5 the step is about 0.635, so a half turn takes
        // 5 sides. The test for 0.25 also keeps the argument of acos within its range for thin
        // pens.
        const double step = dHalf > 0.25 ? 2 * std::acos(1 - 0.25 / dHalf) : kPi;
        // However wide the pen, a round end has at most 256 sides.
        const int n = std::min(256, std::max(1, int(std::ceil(std::fabs(turn) / step))));
        // Runs from 1 to n - 1 because Join and Cap add both end points themselves; one side
        // therefore adds nothing.
        for (int i = 1; i < n; ++i) {
            const double t = turn * i / n, c = std::cos(t), s = std::sin(t);
            Push(out, SPointD{p.x + dHalf * (u.x * c - u.y * s), p.y + dHalf * (u.x * s + u.y * c)});
        }
    }

    // The side `n` (a unit normal times the side's sign) of the corner at p
    // between segments of directions da and db and lengths la and lb.
    void Join(std::vector<SPointD>& out, SPointD p, SPointD da, SPointD db, SPointD na, SPointD nb, double la,
              double lb) const {
        // a is where the edge of the incoming segment ends and b where that of the outgoing one
        // begins, both half a pen width from p.
        const SPointD a = Add(p, na, dHalf), b = Add(p, nb, dHalf);
        const double cross = Cross(da, db), dot = Dot(da, db);
        // Straight on, a and b coincide, and one point is enough. This also keeps parallel
        // directions away from the division by their cross product below.
        if (std::fabs(cross) < 1e-12 && dot > 0) {
            Push(out, a);
            return;
        }
        // The side away from the turn opens out; one turning back opens too.
        const bool outer = std::fabs(cross) < 1e-12 || cross * Dot(na, SPointD{da.y, -da.x}) > 0;
        // Going right and then down, da is (1,0), db is (0,1) and cross is 1. The upper normal
        // (0,-1) gives a positive product, so that side is the outer one; the lower normal (0,1)
        // gives the inner one.
        if (!outer) {
            // Where the two edges cross, when they do within both segments.
            const double t = Cross(Add(b, a, -1), db) / Cross(da, db);
            const SPointD x = Add(a, da, t);
            const double back = -t, ahead = Dot(Add(x, b, -1), db);
            if (back >= 0 && back <= la && -ahead >= 0 && -ahead <= lb) {
                Push(out, x);
            } else {
                // This way the edge runs through the corner point itself, which ties both segments
                // together.
                Push(out, a);
                Push(out, p);
                Push(out, b);
            }
            return;
        }
        // a and b frame whatever the join puts between them; a bevel puts nothing there and is the
        // straight edge from a to b.
        Push(out, a);
        if (nJoin == DWORD(PS_JOIN_MITER)) {
            // The dot product of the normals is the cosine of the turn, and this is the cosine of
            // half of it. The max keeps a rounding error just below -1 out of the square root.
            const double cosHalf = std::sqrt(std::max(0.0, (1 + Dot(na, nb)) / 2));
            // The miter's length over the pen's width is 1 / cosHalf: a right angle gives about
            // 1.414. Past the limit the corner stays a bevel. The first test keeps out a line
            // turning back on itself, whose normals cancel and would leave a zero length to divide
            // by.
            if (cosHalf > 1e-9 && 1 / cosHalf <= dMiter) {
                const SPointD mid{na.x + nb.x, na.y + nb.y};
                const double len = std::hypot(mid.x, mid.y);
                // The tip lies on the bisector of the normals, dHalf / cosHalf from p: about 7.07
                // for a right angle and dHalf 5.
                Push(out, Add(p, SPointD{mid.x / len, mid.y / len}, dHalf / cosHalf));
            }
        } else if (nJoin != DWORD(PS_JOIN_BEVEL)) {
            // Round the outside; a line that turns back goes round its end.
            Arc(out, p, na, std::fabs(cross) < 1e-12 ? kPi : std::atan2(Cross(na, nb), Dot(na, nb)));
        }
        Push(out, b);
    }

    // The end at p of a line of direction d (outward) and unit normal n: from +n to -n.
    void Cap(std::vector<SPointD>& out, SPointD p, SPointD d, SPointD n) const {
        const SPointD a = Add(p, n, dHalf), b = Add(p, n, -dHalf);
        Push(out, a);
        // A square end reaches half a pen width past p; a flat one stops at p, with a and b alone.
        if (nCap == DWORD(PS_ENDCAP_SQUARE)) {
            Push(out, Add(a, d, dHalf));
            Push(out, Add(b, d, dHalf));
        } else if (nCap != DWORD(PS_ENDCAP_FLAT)) {
            // The sign sends the arc round through d, outside the line. For n (0,-1) and d (1,0)
            // the cross product is 1, and a positive quarter turn of n does give d.
            Arc(out, p, n, Cross(n, d) > 0 ? kPi : -kPi);
        }
        Push(out, b);
    }

    void Figure(const SFlatFigure& figure, std::vector<std::vector<SPointD>>& out) const {
        std::vector<SPointD> p;
        for (const SPointD& q : figure.aPoints) {
            // Repeated points would make segments of length zero, and the direction below is
            // divided by that length.
            if (p.empty() || std::hypot(q.x - p.back().x, q.y - p.back().y) > 1e-9) p.push_back(q);
        }
        // A closed figure of two points is widened as an open line, with caps.
        const bool closed = figure.bClosed && p.size() > 2;
        // The closing segment is made by the modulo below, so a last point equal to the first
        // would add a segment of no length.
        if (closed && std::hypot(p.front().x - p.back().x, p.front().y - p.back().y) <= 1e-9) p.pop_back();
        if (p.empty()) return;
        if (p.size() == 1) {
            // A dot: the pen's shape, when its caps have one.
            if (nCap == DWORD(PS_ENDCAP_FLAT)) return;
            std::vector<SPointD> dot;
            // Two caps back to back, right half then left half. Square caps with dHalf 5 round
            // (0,0) give a square from (-5,-5) to (5,5).
            Cap(dot, p[0], SPointD{1, 0}, SPointD{0, -1});
            Cap(dot, p[0], SPointD{-1, 0}, SPointD{0, 1});
            out.push_back(std::move(dot));
            return;
        }
        const size_t n = p.size(), segments = closed ? n : n - 1;
        std::vector<SPointD> d(segments), nl(segments);
        std::vector<double> len(segments);
        for (size_t i = 0; i < segments; ++i) {
            const SPointD a = p[i], b = p[(i + 1) % n];
            len[i] = std::hypot(b.x - a.x, b.y - a.y);
            d[i] = SPointD{(b.x - a.x) / len[i], (b.y - a.y) / len[i]};
            // The normal on the left of the direction of travel as seen on the screen: going right
            // (1,0), it is (0,-1), which points up.
            nl[i] = SPointD{d[i].y, -d[i].x};
        }
        auto neg = [](SPointD v) { return SPointD{-v.x, -v.y}; };
        // A closed figure has no ends, so it becomes two rings, one along either side.
        if (closed) {
            std::vector<SPointD> left, right;
            for (size_t i = 0; i < n; ++i) {
                const size_t a = (i + segments - 1) % segments, b = i;
                Join(left, p[i], d[a], d[b], nl[a], nl[b], len[a], len[b]);
            }
            // The other side is walked backwards with directions and normals negated. The two
            // rings so wind opposite ways, and the middle of a square much larger than the pen
            // stays empty in either fill mode.
            for (size_t k = n; k-- > 0;) {
                const size_t a = k, b = (k + segments - 1) % segments;
                Join(right, p[k], neg(d[a]), neg(d[b]), neg(nl[a]), neg(nl[b]), len[a], len[b]);
            }
            out.push_back(std::move(left));
            out.push_back(std::move(right));
            return;
        }
        std::vector<SPointD> ring;
        // An open figure gives one ring: out along the left side, round the far cap, back along
        // the other side and round the near cap. The line (0,0)-(10,0) with dHalf 2 and flat caps
        // gives (0,-2), (10,-2), (10,2), (0,2), (0,-2).
        Push(ring, Add(p[0], nl[0], dHalf));
        for (size_t i = 1; i + 1 < n; ++i) Join(ring, p[i], d[i - 1], d[i], nl[i - 1], nl[i], len[i - 1], len[i]);
        Cap(ring, p[n - 1], d[segments - 1], nl[segments - 1]);
        // n is at least 2 here, so n - 2 does not wrap; with two points there is no inner corner
        // and the loop does not run.
        for (size_t i = n - 2; i >= 1; --i) Join(ring, p[i], neg(d[i]), neg(d[i - 1]), neg(nl[i]), neg(nl[i - 1]), len[i], len[i - 1]);
        Cap(ring, p[0], neg(d[0]), neg(nl[0]));
        out.push_back(std::move(ring));
    }
};

}  // namespace

BOOL BeginPath(HDC hdc) {
    return WithDC(hdc, FALSE, [](CDC& dc) {
        // While a metafile is being recorded, the call becomes a record and the context's own path
        // is left alone.
        if (dc.m_pRecorder) return BOOL(dc.m_pRecorder->Path(EPathRecord::eBegin));
        // A bracket opened again starts afresh.
        dc.m_oState.pPath = std::make_shared<SPathData>();
        return TRUE;
    });
}

BOOL EndPath(HDC hdc) {
    return WithDC(hdc, FALSE, [](CDC& dc) {
        if (dc.m_pRecorder) return BOOL(dc.m_pRecorder->Path(EPathRecord::eEnd));
        // OpenPath gives null for a closed path, so a second EndPath fails.
        SPathData* path = OpenPath(dc);
        if (!path) return FALSE;
        path->bClosed = true;
        return TRUE;
    });
}

BOOL AbortPath(HDC hdc) {
    return WithDC(hdc, FALSE, [](CDC& dc) {
        if (dc.m_pRecorder) return BOOL(dc.m_pRecorder->Path(EPathRecord::eAbort));
        // Drops an open or a closed path alike and succeeds even when there is none. A saved state
        // keeps its own reference.
        dc.m_oState.pPath.reset();
        return TRUE;
    });
}

BOOL CloseFigure(HDC hdc) {
    return WithDC(hdc, FALSE, [](CDC& dc) {
        if (dc.m_pRecorder) return BOOL(dc.m_pRecorder->Path(EPathRecord::eCloseFigure));
        SPathData* path = OpenPath(dc);
        if (!path) return FALSE;
        path->oOutline.Close();
        // Without this, a following call that goes on from the current position would be joined to
        // the figure just closed.
        path->bNewStroke = true;
        return TRUE;
    });
}

int GetPath(HDC hdc, LPPOINT points, BYTE* types, int count) {
    return WithDC(hdc, -1, [=](CDC& dc) {
        const SPathData* path = ClosedPath(dc);
        if (!path) return -1;
        const SOutline& o = path->oOutline;
        const int n = int(o.aPoints.size());
        // A count of zero asks for the size alone, so both pointers may be null.
        if (count == 0) return n;
        // A buffer too small gets nothing written, not a part of the path.
        if (count < n || !points || !types) return -1;
        for (int i = 0; i < n; ++i) {
            points[i] = DeviceToLogical(dc, o.aPoints[size_t(i)]);
            types[i] = o.aTypes[size_t(i)];
        }
        return n;
    });
}

BOOL FlattenPath(HDC hdc) {
    return WithDC(hdc, FALSE, [](CDC& dc) {
        if (dc.m_pRecorder) return BOOL(dc.m_pRecorder->Path(EPathRecord::eFlatten));
        const SPathData* path = ClosedPath(dc);
        if (!path) return FALSE;
        SOutline flat;
        std::vector<SFlatFigure> figures;
        // The old path stays in place when flattening fails, since it is replaced only at the end.
        if (!Flat(*path, &figures)) return FALSE;
        for (const SFlatFigure& f : figures) {
            flat.MoveTo(f.aPoints[0]);
            for (size_t i = 1; i < f.aPoints.size(); ++i) {
                // Rounded as AppendToPath will round, so the test below compares the points that
                // will be kept: x of 10.2, 10.4 and 10.9 become 10, 10 and 11, and the middle one
                // goes.
                const SPointD p{std::floor(f.aPoints[i].x + 0.5), std::floor(f.aPoints[i].y + 0.5)};
                const SPointD& last = flat.aPoints.back();
                // Points that round onto the one before add nothing but the last.
                if (p.x != std::floor(last.x + 0.5) || p.y != std::floor(last.y + 0.5) || i + 1 == f.aPoints.size()) flat.LineTo(p);
            }
            if (f.bClosed) flat.Close();
        }
        ReplacePath(dc, flat);
        return TRUE;
    });
}

BOOL WidenPath(HDC hdc) {
    return WithDC(hdc, FALSE, [](CDC& dc) {
        if (dc.m_pRecorder) return BOOL(dc.m_pRecorder->Path(EPathRecord::eWiden));
        const SPathData* path = ClosedPath(dc);
        CPen& pen = *SelectedPen(dc);
        // Needs a closed path and a pen that IsWidePen accepts; PS_NULL draws no line to widen.
        if (!path || pen.Style() == PS_NULL || !IsWidePen(dc, pen)) return FALSE;
        // The field order of SWidener matters here. The miter limit is raised to at least 1, the
        // ratio of a miter on a straight line.
        const SWidener widener{PenDeviceWidth(dc, pen) / 2, pen.m_nStyle & PS_ENDCAP_MASK, pen.m_nStyle & PS_JOIN_MASK,
                               std::max(1.0, double(dc.m_oState.fMiterLimit)), PathPointLimit()};
        std::vector<std::vector<SPointD>> rings;
        std::vector<SFlatFigure> figures;
        if (!Flat(*path, &figures)) return FALSE;
        for (const SFlatFigure& f : figures) widener.Figure(f, rings);
        // The rings are cut short in this case, so the path is left unwidened.
        if (widener.bFull) return FALSE;
        SOutline wide;
        for (const std::vector<SPointD>& ring : rings) {
            if (ring.empty()) continue;
            // Each ring becomes a closed figure, so a closed square comes out as two figures.
            wide.MoveTo(ring[0]);
            for (size_t i = 1; i < ring.size(); ++i) wide.LineTo(ring[i]);
            wide.Close();
        }
        // ReplacePath does not report a refusal, so the size is tested while the old path still
        // stands.
        if (wide.aPoints.size() > PathPointLimit()) return FALSE;
        ReplacePath(dc, wide);
        return TRUE;
    });
}

namespace {

// Paints with the closed path and lets it go.
BOOL PaintPath(HDC hdc, bool fill, bool stroke) {
    return WithDC(hdc, FALSE, [=](CDC& dc) {
        if (dc.m_pRecorder) {
            return BOOL(dc.m_pRecorder->Path(!stroke ? EPathRecord::eFill
                                             : fill  ? EPathRecord::eStrokeAndFill
                                                     : EPathRecord::eStroke));
        }
        // This reference keeps the figures alive after the context lets go of them below. An open
        // path is refused and stays with the context.
        const std::shared_ptr<SPathData> path = dc.m_oState.pPath;
        if (!path || !path->bClosed) return FALSE;
        dc.m_oState.pPath.reset();
        if (fill) FillOutline(dc, path->oOutline);
        if (!stroke) return TRUE;
        // Stroked alone, open figures stay open and get their end caps.
        if (!fill) {
            StrokeOutline(dc, path->oOutline);
            return TRUE;
        }
        // Filled and stroked, every figure is closed for both.
        SOutline closed = path->oOutline;
        // Works on a copy, since a saved state may share the path. The last point of a figure is
        // the one before a move or at the end: for move, line, line, move, line, the third and
        // fifth get the flag. A move with nothing after it is left alone.
        for (size_t i = 0; i < closed.aTypes.size(); ++i) {
            if (i + 1 == closed.aTypes.size() || closed.aTypes[i + 1] == PT_MOVETO) {
                if (closed.aTypes[i] != PT_MOVETO) closed.aTypes[i] |= PT_CLOSEFIGURE;
            }
        }
        StrokeOutline(dc, closed);
        return TRUE;
    });
}

}  // namespace

BOOL StrokePath(HDC hdc) { return PaintPath(hdc, false, true); }

BOOL FillPath(HDC hdc) { return PaintPath(hdc, true, false); }

BOOL StrokeAndFillPath(HDC hdc) { return PaintPath(hdc, true, true); }

BOOL SelectClipPath(HDC hdc, int mode) {
    return WithDC(hdc, FALSE, [=](CDC& dc) {
        if (dc.m_pRecorder) return BOOL(dc.m_pRecorder->Path(EPathRecord::eSelectClip, mode));
        const SPathData* path = ClosedPath(dc);
        CRegionData region;
        // The path is turned into a region by the context's current fill mode, not the one in
        // force when the bracket was opened.
        if (!path || mode < RGN_AND || mode > RGN_COPY || !PathRegion(dc, *path, &region)) return FALSE;
        if (CombineClip(dc, &region, mode) == ERROR) return FALSE;
        // Reached only after the clip has changed, so a failed call leaves the path to be used
        // again.
        dc.m_oState.pPath.reset();
        return TRUE;
    });
}

HRGN PathToRegion(HDC hdc) {
    return WithDC(hdc, HRGN(nullptr), [](CDC& dc) {
        const SPathData* path = ClosedPath(dc);
        CRegionData region;
        if (!path || !PathRegion(dc, *path, &region)) return HRGN(nullptr);
        // The region holds its own data by now, so the path can go. The caller owns the handle
        // returned.
        dc.m_oState.pPath.reset();
        return AddRegion(std::move(region));
    });
}
