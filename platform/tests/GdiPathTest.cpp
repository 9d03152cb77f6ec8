// Paths of the drawing interface: widening against stroking, flattening
// against the curve, glyph outlines as figures, the bracket's states and its
// limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiPath.h"
#include "platform/gdi/GdiText.h"
#include "platform/tests/GdiTestSupport.h"

namespace {

using gdi_test_support::CObjectCheck;

// Builds the same geometry in different ways and compares either the ink it leaves or the points
// GetPath reports. The tests record drawing calls between BeginPath and EndPath, then read the
// path back or use it up with a call such as StrokePath or FillPath. SCanvas supplies a white
// bitmap whose pixels are read directly, so anything no longer white counts as ink. The fixture
// runs its object check around each test, so pens, fonts and canvases are released inside the test
// body. The path point limit is set without naming a context, so a test that lowers it puts it
// back to 0 before it ends.
class GdiPaths : public ::testing::Test {
protected:
    void SetUp() override { m_oCheck.Start(); }
    void TearDown() override { m_oCheck.Finish(); }
    CObjectCheck m_oCheck;
};

// A white 32-bit DIB section in a memory context.
struct SCanvas {
    static constexpr int kWidth = 80, kHeight = 60;
    HDC hDC = CreateCompatibleDC(nullptr);
    HBITMAP hBitmap = nullptr;
    HGDIOBJ hOld = nullptr;
    uint32_t* pBits = nullptr;
    SCanvas() {
        BITMAPINFOHEADER h{};
        h.biSize = sizeof h;
        h.biWidth = kWidth;
        // A negative height makes the rows run from the top down, and 32-bit rows need no padding,
        // so pixel (x, y) sits at index y * kWidth + x. With a positive height Ink would read the
        // picture upside down.
        h.biHeight = -kHeight;
        h.biPlanes = 1;
        h.biBitCount = 32;
        void* bits = nullptr;
        hBitmap = CreateDIBSection(hDC, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
        pBits = static_cast<uint32_t*>(bits);
        hOld = SelectObject(hDC, hBitmap);
        // Ink counts whatever is not white, so the bitmap has to be whitened before a test draws.
        PatBlt(hDC, 0, 0, kWidth, kHeight, WHITENESS);
    }
    // The bitmap leaves the context before it is deleted, because GDI does not delete a bitmap
    // that is still selected. Pens and fonts a test selected are the test's own to take out and
    // delete.
    ~SCanvas() {
        SelectObject(hDC, hOld);
        DeleteObject(hBitmap);
        DeleteDC(hDC);
    }
    // The mask drops the top byte, which carries no colour. Pixel (12, 3) is element 3 * 80 + 12 =
    // 252. Coordinates are not checked: x = 80 would read the first pixel of the next row, so
    // callers test the range first.
    bool Ink(int x, int y) const { return (pBits[y * kWidth + x] & 0xFFFFFF) != 0xFFFFFF; }
};

// With a size of 0 GetPath writes nothing and returns the number of points. It returns -1 when
// there is no finished path, so a caller that sizes a buffer from it has to rule out negatives.
int PathCount(HDC dc) { return GetPath(dc, nullptr, nullptr, 0); }

TEST_F(GdiPaths, WidenedPathsFillWhatTheirStrokePaints) {
    static const POINT bend[4] = {{8, 10}, {60, 14}, {30, 40}, {70, 52}};
    static const POINT curve[4] = {{10, 50}, {20, 0}, {60, 70}, {72, 12}};
    static const POINT triangle[3] = {{12, 8}, {66, 20}, {24, 50}};
    const LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
    // Holds a maker rather than a handle, because each of the two canvases gets a pen of its own
    // and deletes it after use.
    struct SPen {
        const char* pszName;
        std::function<HPEN()> make;
    };
    const SPen pens[] = {
        {"flat ends, mitred corners", [&] { return ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_JOIN_MITER, 7, &black, 0, nullptr); }},
        {"square ends, bevelled corners", [&] { return ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_SQUARE | PS_JOIN_BEVEL, 6, &black, 0, nullptr); }},
        {"round ends and corners", [&] { return ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_ROUND | PS_JOIN_ROUND, 9, &black, 0, nullptr); }},
        {"a wide plain pen", [] { return CreatePen(PS_SOLID, 6, RGB(0, 0, 0)); }},
    };
    struct SFigure {
        const char* pszName;
        std::function<void(HDC)> draw;
    };
    // The dot has a segment of no length followed by one of a single unit, so nearly all its ink
    // comes from the pen's width and ends.
    const SFigure figures[] = {
        {"a bent line", [](HDC dc) { Polyline(dc, bend, 4); }},
        {"a curve", [](HDC dc) { PolyBezier(dc, curve, 4); }},
        {"a closed triangle", [](HDC dc) { Polygon(dc, triangle, 3); }},
        {"a dot", [](HDC dc) { MoveToEx(dc, 40, 30, nullptr); LineTo(dc, 40, 30); LineTo(dc, 41, 30); }},
    };
    for (const SPen& pen : pens) {
        for (const SFigure& figure : figures) {
            SCOPED_TRACE(std::string(pen.pszName) + ", " + figure.pszName);
            SCanvas stroked, widened;
            HGDIOBJ oldPen = SelectObject(stroked.hDC, pen.make());
            BeginPath(stroked.hDC);
            figure.draw(stroked.hDC);
            EndPath(stroked.hDC);
            ASSERT_TRUE(StrokePath(stroked.hDC));
            // SelectObject hands back the pen it replaces, so one line restores the old pen and
            // deletes the test's pen once it is no longer selected.
            DeleteObject(SelectObject(stroked.hDC, oldPen));

            oldPen = SelectObject(widened.hDC, pen.make());
            HGDIOBJ oldBrush = SelectObject(widened.hDC, GetStockObject(BLACK_BRUSH));
            // The outline of a wide line can overlap itself at corners and bends. Winding mode
            // fills such overlaps, where the default alternate mode could leave holes that the
            // stroke does not have.
            SetPolyFillMode(widened.hDC, WINDING);
            BeginPath(widened.hDC);
            figure.draw(widened.hDC);
            EndPath(widened.hDC);
            // The width, ends and joins come from the pen selected at this moment, so the pen may
            // be dropped only afterwards. GetPath below reads the result without using it up,
            // which leaves it for FillPath.
            ASSERT_TRUE(WidenPath(widened.hDC));
            // The widened path holds lines only.
            std::vector<POINT> points(size_t(std::max(0, PathCount(widened.hDC))));
            std::vector<BYTE> types(points.size());
            ASSERT_EQ(GetPath(widened.hDC, points.data(), types.data(), int(points.size())), int(points.size()));
            for (BYTE t : types) EXPECT_NE(t & ~PT_CLOSEFIGURE, PT_BEZIERTO);
            DeleteObject(SelectObject(widened.hDC, GetStockObject(NULL_PEN)));
            ASSERT_TRUE(FillPath(widened.hDC));
            SelectObject(widened.hDC, oldPen);
            SelectObject(widened.hDC, oldBrush);

            int inkStroked = 0, inkWidened = 0, apart = 0;
            for (int y = 0; y < SCanvas::kHeight; ++y) {
                for (int x = 0; x < SCanvas::kWidth; ++x) {
                    inkStroked += stroked.Ink(x, y);
                    inkWidened += widened.Ink(x, y);
                    if (stroked.Ink(x, y) == widened.Ink(x, y)) continue;
                    // A difference must lie on the other's edge.
                    const SCanvas& other = stroked.Ink(x, y) ? widened : stroked;
                    // The other canvas has no ink at this very pixel, so one of the eight
                    // neighbours must have it. Neighbours outside the bitmap are skipped, which
                    // leaves three to look at in a corner.
                    bool near = false;
                    for (int dy = -1; dy <= 1 && !near; ++dy) {
                        for (int dx = -1; dx <= 1 && !near; ++dx) {
                            const int nx = x + dx, ny = y + dy;
                            near = nx >= 0 && ny >= 0 && nx < SCanvas::kWidth && ny < SCanvas::kHeight && other.Ink(nx, ny);
                        }
                    }
                    apart += !near;
                }
            }
            EXPECT_GT(inkStroked, 0);
            EXPECT_EQ(apart, 0);
            // The neighbour test alone would accept a shape that is one pixel fatter all round, so
            // the total is bounded too: 400 stroked pixels allow a difference of 400 / 8 + 4 = 54.
            EXPECT_NEAR(inkWidened, inkStroked, inkStroked / 8 + 4);
        }
    }
    // A cosmetic pen has no width to widen with: refused, the path kept.
    SCanvas c;
    BeginPath(c.hDC);
    Polyline(c.hDC, bend, 4);
    EndPath(c.hDC);
    EXPECT_FALSE(WidenPath(c.hDC));
    // Polyline records one move and three lines for its four points.
    EXPECT_EQ(PathCount(c.hDC), 4);
}

TEST_F(GdiPaths, FlattenedCurvesStayOnTheCurve) {
    SCanvas c;
    BeginPath(c.hDC);
    // Without its right and bottom edges the box spans 0 to 200 and 0 to 100, so the centre is
    // (100, 50) and the radii are 100 and 50. Point (200, 50) gives u = 1, v = 0 and a distance of
    // exactly 1.
    Ellipse(c.hDC, 0, 0, 201, 101);
    // This second figure shows that flattening carries on past the curve and leaves lines alone.
    // It takes the last two points, so the ellipse ends at n - 3 and the loop below stops before n
    // - 2.
    MoveToEx(c.hDC, 5, 5, nullptr);
    LineTo(c.hDC, 9, 9);
    EndPath(c.hDC);
    ASSERT_TRUE(FlattenPath(c.hDC));
    const int n = PathCount(c.hDC);
    ASSERT_GT(n, 40);
    std::vector<POINT> points(static_cast<size_t>(n));
    std::vector<BYTE> types(static_cast<size_t>(n));
    ASSERT_EQ(GetPath(c.hDC, points.data(), types.data(), n), n);
    // The ellipse of the compatible mode: right and bottom edges left out.
    int moves = 0;
    for (int i = 0; i < n - 2; ++i) {
        EXPECT_NE(types[size_t(i)] & ~PT_CLOSEFIGURE, PT_BEZIERTO);
        moves += types[size_t(i)] == PT_MOVETO;
        const double u = (points[size_t(i)].x - 100) / 100.0, v = (points[size_t(i)].y - 50) / 50.0;
        // In these scaled units 0.02 is two pixels across and one pixel down, which leaves room
        // for points rounded to whole coordinates.
        EXPECT_NEAR(std::hypot(u, v), 1.0, 0.02) << "point " << i;
    }
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(types[size_t(n - 3)], PT_LINETO | PT_CLOSEFIGURE) << "the ellipse stays closed";
    EXPECT_EQ(types[size_t(n - 2)], PT_MOVETO);
    EXPECT_EQ(types[size_t(n - 1)], PT_LINETO);
    EXPECT_EQ(points[size_t(n - 1)].x, 9);
}

// Appends outlines to the path behind a handle without going through a text call. The lock is
// taken before the lookup and held until the append is done. The result is false both when no
// context is found and when the path refuses the figures.
bool AddFigures(HDC hdc, const gdi::SOutline& figures) {
    gdi::CGdiLock lock;
    gdi::CDC* dc = gdi::FindDC(hdc);
    return dc && gdi::AddFiguresToPath(*dc, figures);
}

TEST_F(GdiPaths, GlyphOutlinesBecomeClosedFiguresOfThePath) {
    SCanvas c;
    gdi_font::SFontRequest request;
    request.sFace = "Arial";
    request.nHeight = -40;
    auto font = gdi_font::Realize(request);
    ASSERT_TRUE(font);
    gdi::CGlyphFigures glyphs;
    const std::u16string text = u"Io";
    // The origin is (10, 45), so the baseline is at y = 45, which the check on the stem's bottom
    // edge relies on. The same outlines are added to three brackets below.
    font->AppendOutlines(glyphs, 10, 45, text.data(), text.size(), nullptr, 0);
    EXPECT_FALSE(AddFigures(c.hDC, glyphs.oOutline)) << "no bracket is open";

    BeginPath(c.hDC);
    MoveToEx(c.hDC, 60, 5, nullptr);
    LineTo(c.hDC, 70, 5);
    ASSERT_TRUE(AddFigures(c.hDC, glyphs.oOutline));
    // A line after the glyphs goes on from the current position, not from the glyph's last point.
    LineTo(c.hDC, 75, 5);
    EndPath(c.hDC);
    const int n = PathCount(c.hDC);
    ASSERT_GT(n, 8);
    std::vector<POINT> points(static_cast<size_t>(n));
    std::vector<BYTE> types(static_cast<size_t>(n));
    ASSERT_EQ(GetPath(c.hDC, points.data(), types.data(), n), n);
    // The glyph's last figure is closed, so the line needs a figure of its own: a move to (70, 5),
    // where the earlier LineTo ended, then the line to (75, 5).
    EXPECT_EQ(types[size_t(n) - 2], PT_MOVETO);
    EXPECT_EQ(points[size_t(n) - 2].x, 70);
    EXPECT_EQ(types[size_t(n) - 1], PT_LINETO);
    // One figure for the I, two for the o, each closed; the o is curved.
    int figures = 0, closed = 0, curves = 0;
    RECT stem{1000, 1000, -1000, -1000};
    // Points 0 and 1 are the line drawn before the glyphs and the last two the line after them,
    // which leaves only glyph points here.
    for (int i = 2; i < n - 2; ++i) {
        figures += types[size_t(i)] == PT_MOVETO;
        curves += (types[size_t(i)] & ~PT_CLOSEFIGURE) == PT_BEZIERTO;
        if (types[size_t(i)] & PT_CLOSEFIGURE) {
            ++closed;
            EXPECT_TRUE(i + 1 == n - 2 || types[size_t(i) + 1] == PT_MOVETO) << "figure closed at point " << i;
        }
        // The count goes up at a figure's first point, so it is 1 for exactly the points of the I.
        if (figures == 1) {
            stem.left = std::min(stem.left, points[size_t(i)].x), stem.right = std::max(stem.right, points[size_t(i)].x);
            stem.top = std::min(stem.top, points[size_t(i)].y), stem.bottom = std::max(stem.bottom, points[size_t(i)].y);
        }
    }
    EXPECT_EQ(figures, 3);
    EXPECT_EQ(closed, 3);
    EXPECT_GT(curves, 0);
    EXPECT_EQ(stem.bottom, 45) << "the I stands on the baseline";
    EXPECT_GT(stem.bottom - stem.top, 25);

    // Filled, the stem is solid and the o keeps its counter.
    AbortPath(c.hDC);
    BeginPath(c.hDC);
    AddFigures(c.hDC, glyphs.oOutline);
    EndPath(c.hDC);
    HGDIOBJ old = SelectObject(c.hDC, GetStockObject(BLACK_BRUSH));
    ASSERT_TRUE(FillPath(c.hDC));
    SelectObject(c.hDC, old);
    for (int y = stem.top + 1; y < stem.bottom - 1; ++y)
        for (int x = stem.left + 1; x < stem.right - 1; ++x) EXPECT_TRUE(c.Ink(x, y)) << x << "," << y;
    // The starting values are crossed over: if the row holds no ink right of the stem, the
    // comparison below fails instead of testing a made-up centre.
    int oLeft = SCanvas::kWidth, oRight = 0;
    const int middle = 45 - 10;
    for (int x = stem.right + 2; x < SCanvas::kWidth; ++x) {
        if (c.Ink(x, middle)) oLeft = std::min(oLeft, x), oRight = std::max(oRight, x);
    }
    ASSERT_LT(oLeft, oRight);
    EXPECT_FALSE(c.Ink((oLeft + oRight) / 2, middle)) << "the counter of the o";

    // Past the path's size limit the figures are refused and the path stays as it was.
    gdi_test::SetPathPointLimit(glyphs.oOutline.aPoints.size() + 1);
    BeginPath(c.hDC);
    LineTo(c.hDC, 20, 20);
    EXPECT_FALSE(AddFigures(c.hDC, glyphs.oOutline));
    EndPath(c.hDC);
    EXPECT_EQ(PathCount(c.hDC), 2);
    gdi_test::SetPathPointLimit(0);
    AbortPath(c.hDC);
}

// Pixels of `a` with no pixel of `b` at or next to them.
int Unexplained(const SCanvas& a, const SCanvas& b) {
    int n = 0;
    for (int y = 0; y < SCanvas::kHeight; ++y) {
        for (int x = 0; x < SCanvas::kWidth; ++x) {
            if (!a.Ink(x, y)) continue;
            bool near = false;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int u = x + dx, v = y + dy;
                    near |= u >= 0 && v >= 0 && u < SCanvas::kWidth && v < SCanvas::kHeight && b.Ink(u, v);
                }
            }
            n += !near;
        }
    }
    return n;
}

TEST_F(GdiPaths, TextInABracketAddsItsOutlinesAndPaintsNothing) {
    LOGFONTA lf{};
    lf.lfHeight = -40;
    lf.lfQuality = NONANTIALIASED_QUALITY;
    std::strcpy(lf.lfFaceName, "Arial");
    HFONT font = CreateFontIndirectA(&lf);
    SCanvas path, drawn;
    for (SCanvas* c : {&path, &drawn}) {
        SelectObject(c->hDC, font);
        // With TA_UPDATECP text starts at the current position and moves it along, so the 0, 0
        // passed to the text calls is ignored and both canvases start at (10, 45).
        SetTextAlign(c->hDC, TA_UPDATECP | TA_BASELINE);
        // Red counts as ink, so a background painted by mistake would show. In the default white
        // it would go unseen.
        SetBkColor(c->hDC, RGB(255, 0, 0));
        MoveToEx(c->hDC, 10, 45, nullptr);
    }
    BeginPath(path.hDC);
    EXPECT_TRUE(TextOutA(path.hDC, 0, 0, "Io", 2));
    const RECT all{0, 0, SCanvas::kWidth, SCanvas::kHeight};
    EXPECT_TRUE(ExtTextOutA(path.hDC, 0, 0, ETO_OPAQUE, &all, "", 0, nullptr));
    EndPath(path.hDC);
    for (int y = 0; y < SCanvas::kHeight; ++y)
        for (int x = 0; x < SCanvas::kWidth; ++x) ASSERT_FALSE(path.Ink(x, y)) << "no background, rectangle or glyph";
    POINT moved{};
    GetCurrentPositionEx(path.hDC, &moved);
    EXPECT_GT(moved.x, 30) << "the current position goes past the text as outside a bracket";

    // One closed figure for the I, two for the o.
    const int n = PathCount(path.hDC);
    ASSERT_GT(n, 0);
    std::vector<POINT> points(static_cast<size_t>(n));
    std::vector<BYTE> types(static_cast<size_t>(n));
    ASSERT_EQ(GetPath(path.hDC, points.data(), types.data(), n), n);
    int figures = 0, closed = 0;
    for (BYTE t : types) figures += t == PT_MOVETO, closed += (t & PT_CLOSEFIGURE) != 0;
    EXPECT_EQ(figures, 3);
    EXPECT_EQ(closed, 3);

    // Filled, the outlines cover what the same text paints, give or take a pixel at the edges.
    HGDIOBJ oldBrush = SelectObject(path.hDC, GetStockObject(BLACK_BRUSH));
    ASSERT_TRUE(FillPath(path.hDC));
    SelectObject(path.hDC, oldBrush);
    // In the default opaque mode the red background would fill the text's cells and count as ink
    // that the path lacks.
    SetBkMode(drawn.hDC, TRANSPARENT);
    ASSERT_TRUE(TextOutA(drawn.hDC, 0, 0, "Io", 2));
    EXPECT_EQ(Unexplained(path, drawn), 0);
    EXPECT_EQ(Unexplained(drawn, path), 0);
    int inked = 0;
    for (int y = 0; y < SCanvas::kHeight; ++y)
        for (int x = 0; x < SCanvas::kWidth; ++x) inked += path.Ink(x, y);
    EXPECT_GT(inked, 150);

    // Past the path's size limit the text fails and adds nothing.
    gdi_test::SetPathPointLimit(8);
    BeginPath(path.hDC);
    EXPECT_FALSE(TextOutA(path.hDC, 0, 0, "o", 1));
    EndPath(path.hDC);
    EXPECT_EQ(PathCount(path.hDC), 0);
    gdi_test::SetPathPointLimit(0);
    // Both contexts let go of the font before it is deleted.
    for (SCanvas* c : {&path, &drawn}) SelectObject(c->hDC, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST_F(GdiPaths, TheBracketKeepsWhatFailsAndStaysBounded) {
    SCanvas c;
    static const POINT points[3] = {{1, 1}, {5, 5}, {9, 1}};
    // A bracket opened again starts afresh.
    BeginPath(c.hDC);
    Polyline(c.hDC, points, 3);
    BeginPath(c.hDC);
    MoveToEx(c.hDC, 2, 2, nullptr);
    LineTo(c.hDC, 3, 3);
    EndPath(c.hDC);
    // Two points and not five: the three of the first bracket are gone.
    EXPECT_EQ(PathCount(c.hDC), 2);
    // A refused mode leaves the path for another try.
    EXPECT_FALSE(SelectClipPath(c.hDC, 0));
    EXPECT_EQ(PathCount(c.hDC), 2);
    // A call that fails in a bracket adds nothing.
    BeginPath(c.hDC);
    Polyline(c.hDC, points, 3);
    // Curve points have to come in threes, so the single one in the middle makes the list invalid.
    // The line before it is valid, so the whole list must be checked before anything is added.
    static const BYTE badTypes[3] = {PT_LINETO, PT_BEZIERTO, PT_LINETO};
    EXPECT_FALSE(PolyDraw(c.hDC, points, badTypes, 3));
    // A Bezier run takes one starting point and three for each curve, so three points are too few.
    EXPECT_FALSE(PolyBezier(c.hDC, points, 3));
    // No sweep: only the line to where the arc would start.
    MoveToEx(c.hDC, 0, 0, nullptr);
    EXPECT_TRUE(AngleArc(c.hDC, 20, 20, 10, 0.0f, 0.0f));
    EndPath(c.hDC);
    // Three points from the polyline, then a move to (0, 0) and a line to (30, 20), where an arc
    // of radius 10 around (20, 20) starts at angle 0.
    EXPECT_EQ(PathCount(c.hDC), 5);
    // Nothing is drawn while the bracket is open.
    BeginPath(c.hDC);
    Rectangle(c.hDC, 0, 0, 40, 40);
    EXPECT_FALSE(c.Ink(0, 0));
    EndPath(c.hDC);
    EXPECT_EQ(GetPath(c.hDC, nullptr, nullptr, 0), 4);

    // Past the path's size limit a call fails and the path stays as it was.
    gdi_test::SetPathPointLimit(9);
    BeginPath(c.hDC);
    EXPECT_TRUE(Polyline(c.hDC, points, 3));
    EXPECT_TRUE(Polyline(c.hDC, points, 3));
    EXPECT_FALSE(Rectangle(c.hDC, 0, 0, 8, 8));
    EndPath(c.hDC);
    EXPECT_EQ(PathCount(c.hDC), 6);
    // An ellipse is one move and four curves of three points, 13 in all, so it just fits while its
    // flattened form does not.
    gdi_test::SetPathPointLimit(13);
    BeginPath(c.hDC);
    Ellipse(c.hDC, 0, 0, 30, 30);
    EndPath(c.hDC);
    EXPECT_FALSE(FlattenPath(c.hDC)) << "flattened it would pass the limit";
    EXPECT_EQ(PathCount(c.hDC), 13);
    BeginPath(c.hDC);
    MoveToEx(c.hDC, 10, 10, nullptr);
    LineTo(c.hDC, 20, 10);
    EndPath(c.hDC);
    LOGBRUSH black{BS_SOLID, 0, 0};
    HGDIOBJ old = SelectObject(c.hDC, ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_ROUND, 30, &black, 0, nullptr));
    EXPECT_FALSE(WidenPath(c.hDC)) << "round ends of that pen need more points";
    EXPECT_EQ(PathCount(c.hDC), 2);
    DeleteObject(SelectObject(c.hDC, old));
    gdi_test::SetPathPointLimit(0);
    AbortPath(c.hDC);
}

}  // namespace
