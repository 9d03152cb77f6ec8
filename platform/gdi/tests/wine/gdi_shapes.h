/* Paths and regions asked of the interface by the reference program under
   Wine and by the tests, the same code on both sides: each case reports
   its name, how it is compared, and its numbers (a path's points with their
   types, a region's rectangles). Include after the interface's
   declarations. */
#ifndef KFF_GDI_SHAPES_H
#define KFF_GDI_SHAPES_H

#include "gdi_dib_context.h"

/* The flags fill the four low bits and the tolerance starts at bit 4, so they can be joined with
   |: GDI_SHAPE_NEAR(3) is 48, and with the path bit it is 50. A flag of 16 or more would run into
   the tolerance. */
#define GDI_SHAPE_EXACT 1  /* equal number for number */
#define GDI_SHAPE_PATH 2   /* x, y, type of each point of GetPath */
#define GDI_SHAPE_REGION 4 /* left, top, right, bottom of each rectangle of GetRegionData */
/* A path whose curves are compared by the points they pass through, and
   whose figures may be closed where the reference leaves them open: under
   Wine a glyph's quadratic pieces become cubic ones with other control
   points than an exact conversion has, and only its last contour is closed. */
#define GDI_SHAPE_ON_CURVE 8
/* Otherwise a path has the same types with points within one unit (or this
   many logical units, where one device pixel spans several), and a region's
   pixels differ from the other's only next to the other's edge. */
#define GDI_SHAPE_NEAR(units) ((units) << 4)

/* count is the number of longs, not of points or rectangles; 0 is an empty shape and -1 a failed
   one, whose values mean nothing. values points into a buffer that the next case overwrites, so a
   reporter that needs the numbers later must copy them. */
typedef void (*gdi_shape_report_fn)(const char* name, int flags, int count, const long* values);

/* The most points or rectangles one case may have. A rectangle takes four longs and a point three,
   so the buffer sized for rectangles holds either. */
#define GDI_SHAPE_MAX 1024
static long gdi_shape_values[4 * GDI_SHAPE_MAX];

/* Reads the path of dc, which must be closed with EndPath by now, since GetPath fails on an open
   one. The points come back in logical units, through the mapping in force at this call. */
static void gdi_shape_path(gdi_shape_report_fn report, const char* name, int flags, HDC dc) {
    static POINT points[GDI_SHAPE_MAX];
    static BYTE types[GDI_SHAPE_MAX];
    /* A size of 0 only asks for the number of points. An empty path gives 0, passes the check
       below and is reported with count 0. */
    int n = GetPath(dc, NULL, NULL, 0), i;
    if (n < 0 || n > GDI_SHAPE_MAX || GetPath(dc, points, types, n) != n) {
        report(name, flags | GDI_SHAPE_PATH, -1, gdi_shape_values);
        return;
    }
    /* Three longs a point: point 2 lands in values 6, 7 and 8. */
    for (i = 0; i < n; ++i) {
        gdi_shape_values[3 * i] = points[i].x;
        gdi_shape_values[3 * i + 1] = points[i].y;
        gdi_shape_values[3 * i + 2] = types[i];
    }
    report(name, flags | GDI_SHAPE_PATH, 3 * n, gdi_shape_values);
}

/* Reports the rectangles of region in the order GetRegionData lists them, or -1 for a null region.
   The region still belongs to the caller. */
static void gdi_shape_region(gdi_shape_report_fn report, const char* name, int flags, HRGN region) {
    /* The union gives the byte block the alignment of RGNDATA, with room after the header for
       GDI_SHAPE_MAX rectangles. */
    static union {
        RGNDATA data;
        char bytes[sizeof(RGNDATAHEADER) + GDI_SHAPE_MAX * sizeof(RECT)];
    } block;
    const RECT* rects = (const RECT*)block.data.Buffer;
    /* The first call asks for the size in bytes. An empty region still has its header, so it
       passes the check and is reported with count 0, apart from the -1 of a failure. */
    DWORD size = region ? GetRegionData(region, 0, NULL) : 0, i;
    if (!region || size < sizeof(RGNDATAHEADER) || size > sizeof block || GetRegionData(region, size, &block.data) != size) {
        report(name, flags | GDI_SHAPE_REGION, -1, gdi_shape_values);
        return;
    }
    for (i = 0; i < block.data.rdh.nCount; ++i) {
        gdi_shape_values[4 * i] = rects[i].left;
        gdi_shape_values[4 * i + 1] = rects[i].top;
        gdi_shape_values[4 * i + 2] = rects[i].right;
        gdi_shape_values[4 * i + 3] = rects[i].bottom;
    }
    report(name, flags | GDI_SHAPE_REGION, (int)(4 * block.data.rdh.nCount), gdi_shape_values);
}

/* --- Paths: what each primitive adds between BeginPath and EndPath ---------- */

static const POINT gdi_shape_pts[5] = {{10, 10}, {40, 12}, {30, 40}, {5, 30}, {20, 5}};
/* A five-pointed star drawn in one stroke. Its edges cross, so the middle is wound round twice:
   ALTERNATE leaves it out and WINDING fills it. */
static const POINT gdi_shape_star[5] = {{24, 2}, {38, 36}, {4, 14}, {44, 14}, {10, 36}};

static void path_lineto(HDC dc) {
    MoveToEx(dc, 3, 4, NULL);
    LineTo(dc, 20, 30);
    LineTo(dc, 25, 5);
}
/* Two moves in a row show whether the first, from which no line is drawn, leaves a point behind. */
static void path_moves(HDC dc) {
    MoveToEx(dc, 3, 4, NULL);
    MoveToEx(dc, 7, 8, NULL);
    LineTo(dc, 20, 30);
    MoveToEx(dc, 1, 1, NULL); /* a move at the end adds nothing */
}
static void path_polyline(HDC dc) { Polyline(dc, gdi_shape_pts, 5); }
static void path_polyline_lineto(HDC dc) {
    MoveToEx(dc, 1, 1, NULL);
    LineTo(dc, 2, 2);
    Polyline(dc, gdi_shape_pts, 3); /* a figure of its own, not from the current position */
    LineTo(dc, 50, 50);
}
/* Unlike Polyline, this draws from the current position, so (1, 2) belongs to the figure ahead of
   the five points. */
static void path_polylineto(HDC dc) {
    MoveToEx(dc, 1, 2, NULL);
    PolylineTo(dc, gdi_shape_pts, 5);
}
static void path_polygon(HDC dc) { Polygon(dc, gdi_shape_pts, 5); }
static void path_polypolygon(HDC dc) {
    /* Splits the five points into a triangle and a figure of two points; the counts must add up to
       no more than the points there are. */
    static const INT counts[2] = {3, 2};
    PolyPolygon(dc, gdi_shape_pts, counts, 2);
}
static void path_polypolyline(HDC dc) {
    static const DWORD counts[2] = {3, 2};
    PolyPolyline(dc, gdi_shape_pts, counts, 2);
}
/* Four points make one curve: a start, two control points and an end. PolyBezierTo below takes its
   start from the current position and so needs only three. */
static void path_polybezier(HDC dc) { PolyBezier(dc, gdi_shape_pts, 4); }
static void path_polybezierto(HDC dc) {
    MoveToEx(dc, 1, 1, NULL);
    LineTo(dc, 2, 2);
    PolyBezierTo(dc, gdi_shape_pts, 3);
    LineTo(dc, 60, 60);
}
static void path_polydraw(HDC dc) {
    /* The three PT_BEZIERTO points belong to one curve, and the close flag may stand only on its
       last point. The line drawn afterwards shows where drawing goes on after such a close. */
    static const BYTE types[5] = {PT_MOVETO, PT_LINETO, PT_BEZIERTO, PT_BEZIERTO, PT_BEZIERTO | PT_CLOSEFIGURE};
    MoveToEx(dc, 1, 2, NULL);
    PolyDraw(dc, gdi_shape_pts, types, 5);
    LineTo(dc, 60, 60);
}
static void path_polydraw_joins(HDC dc) {
    static const BYTE close[1] = {PT_LINETO | PT_CLOSEFIGURE};
    static const BYTE moves[3] = {PT_LINETO, PT_LINETO, PT_MOVETO};
    MoveToEx(dc, 1, 1, NULL);
    LineTo(dc, 2, 2);
    PolyDraw(dc, gdi_shape_pts, close, 1); /* closes the figure the line began */
    LineTo(dc, 60, 60);
    PolyDraw(dc, gdi_shape_pts, moves, 3);
    LineTo(dc, 61, 62);
}
/* The second CloseFigure finds no open figure, and the last line shows where the next figure
   begins after a close. */
static void path_closefigure(HDC dc) {
    MoveToEx(dc, 3, 4, NULL);
    LineTo(dc, 20, 30);
    LineTo(dc, 25, 5);
    CloseFigure(dc);
    CloseFigure(dc);
    LineTo(dc, 40, 40);
}
static void path_rectangle(HDC dc) {
    Rectangle(dc, 10, 20, 30, 50);
    Rectangle(dc, 30, 50, 10, 20);
    Rectangle(dc, 40, 10, 41, 12); /* no inside, still an outline */
    Rectangle(dc, 10, 10, 10, 20); /* nothing */
}
/* The arc direction also sets which way round a rectangle's corners are listed in a path. The
   RoundRect has corners of size zero, so there is nothing to round. */
static void path_rectangle_clockwise(HDC dc) {
    SetArcDirection(dc, AD_CLOCKWISE);
    Rectangle(dc, 10, 20, 30, 50);
    RoundRect(dc, 0, 0, 40, 20, 0, 0);
}
static void path_rect_then_line(HDC dc) {
    MoveToEx(dc, 1, 1, NULL);
    LineTo(dc, 2, 2);
    Rectangle(dc, 10, 10, 50, 40);
    LineTo(dc, 60, 60);
}
static void path_mapped(HDC dc) {
    /* The mode comes first, because GDI ignores the extents in MM_TEXT. Here x becomes 3x + 5 and
       y becomes 2y + 7, so (1, 2) is stored as (8, 11) and GetPath has to turn it back. */
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 10, 10, NULL);
    SetViewportExtEx(dc, 30, 20, NULL);
    SetViewportOrgEx(dc, 5, 7, NULL);
    Rectangle(dc, 1, 2, 11, 13);
    MoveToEx(dc, 1, 2, NULL);
    LineTo(dc, 4, 5);
}
/* In MM_LOMETRIC y grows upwards, so the negative y values lie on the surface, below its top edge. */
static void path_lometric(HDC dc) {
    SetMapMode(dc, MM_LOMETRIC);
    Rectangle(dc, 100, -100, 300, -250);
    MoveToEx(dc, 10, -10, NULL);
    LineTo(dc, 200, -60);
}
static void path_advanced_rect(HDC dc) {
    /* In the advanced mode the right and bottom edges belong to the rectangle; in the default mode
       the outline stops one unit short of them, at 29 and 49. */
    SetGraphicsMode(dc, GM_ADVANCED);
    Rectangle(dc, 10, 20, 30, 50);
}
static void path_ellipse(HDC dc) {
    Ellipse(dc, 10, 20, 31, 50);
    Ellipse(dc, 0, 0, 401, 201);
}
static void path_ellipse_clockwise(HDC dc) {
    SetArcDirection(dc, AD_CLOCKWISE);
    Ellipse(dc, 10, 20, 30, 50);
}
static void path_ellipse_mapped(HDC dc) {
    SetMapMode(dc, MM_LOMETRIC);
    Ellipse(dc, 100, -100, 300, -250);
    /* GetPath uses the mapping in force when it is called, so the first ellipse too is read back
       in MM_TEXT units, not in those it was drawn with. */
    SetMapMode(dc, MM_TEXT);
    SetGraphicsMode(dc, GM_ADVANCED);
    Ellipse(dc, 10, 20, 30, 50);
}
/* Small corners, larger ones, and corners of 500 by 500 that do not fit a box of 401 by 201. */
static void path_roundrect(HDC dc) {
    RoundRect(dc, 10, 20, 50, 50, 10, 8);
    RoundRect(dc, 0, 0, 401, 201, 100, 60);
    RoundRect(dc, 0, 0, 401, 201, 500, 500);
}
static void path_roundrect_clockwise(HDC dc) {
    SetArcDirection(dc, AD_CLOCKWISE);
    RoundRect(dc, 0, 0, 401, 201, 100, 60);
}
/* Arcs of the ellipse (0, 0)-(401, 201), radials far out at these angles. */
static void gdi_shape_arc(HDC dc, int a0, int a1) {
    /* Cosine and sine times 1000 for each 15 degrees, counterclockwise from the right. */
    static const int c[24][2] = {{1000, 0},   {966, 259},   {866, 500},   {707, 707},   {500, 866},   {259, 966},
                                 {0, 1000},   {-259, 966},  {-500, 866},  {-707, 707},  {-866, 500},  {-966, 259},
                                 {-1000, 0},  {-966, -259}, {-866, -500}, {-707, -707}, {-500, -866}, {-259, -966},
                                 {0, -1000},  {259, -966},  {500, -866},  {707, -707},  {866, -500},  {966, -259}};
    /* Angles are meant to be multiples of 15; others are cut to one. Adding 24 brings negative
       angles into the table: -30 gives -2, then 22, which is (866, -500). */
    const int i = ((a0 / 15) % 24 + 24) % 24, k = ((a1 / 15) % 24 + 24) % 24;
    /* The box has its centre at (200, 100), as its right and bottom edges are left out. The sine
       is subtracted because y grows downwards: 30 degrees gives the radial point (1066, -400). */
    Arc(dc, 0, 0, 401, 201, 200 + c[i][0], 100 - c[i][1], 200 + c[k][0], 100 - c[k][1]);
}
static void path_arcs(HDC dc) {
    gdi_shape_arc(dc, 30, 195);
    gdi_shape_arc(dc, 0, 90); /* an end on an axis: a last piece of no length */
    gdi_shape_arc(dc, 15, 75);
    gdi_shape_arc(dc, 15, 105);
    gdi_shape_arc(dc, 45, 45); /* the same radial twice: a whole turn */
    gdi_shape_arc(dc, 0, 0);
    gdi_shape_arc(dc, 90, 0);
    gdi_shape_arc(dc, -30, 30);
    Arc(dc, 10, 10, 50, 40, 50, 25, 30, 10);
}
/* The same radials as in path_arcs, the other way round: 30 to 195 now sweeps 195 degrees instead
   of 165, and 90 to 0 a quarter instead of three quarters. */
static void path_arcs_clockwise(HDC dc) {
    SetArcDirection(dc, AD_CLOCKWISE);
    gdi_shape_arc(dc, 30, 195);
    gdi_shape_arc(dc, 90, 0);
}
static void path_arc_lometric(HDC dc) {
    SetMapMode(dc, MM_LOMETRIC);
    Arc(dc, 100, -100, 300, -250, 300, -175, 200, -100);
}
/* ArcTo first joins the current position to the start of the arc and leaves the position at its
   end, so the last line goes on from there. */
static void path_arcto(HDC dc) {
    MoveToEx(dc, 1, 2, NULL);
    ArcTo(dc, 10, 10, 50, 40, 50, 25, 30, 10);
    LineTo(dc, 0, 0);
}
/* AngleArc takes a centre, a radius, a start angle and a sweep, not an end angle; a negative sweep
   runs clockwise. Each call is joined by a line to the point before it. */
static void path_anglearc(HDC dc) {
    MoveToEx(dc, 1, 2, NULL);
    AngleArc(dc, 40, 30, 15, 30.0f, 200.0f);
    AngleArc(dc, 200, 100, 100, 30.0f, -200.0f);
    AngleArc(dc, 200, 100, 100, 0.0f, 90.0f);
    LineTo(dc, 0, 0);
}
/* Chord closes its arc, here the upper half, with a straight line; Pie closes it through the
   centre. The last Pie has its radials far outside the box, where only their direction counts: a
   quarter from the right to the top. */
static void path_chord_pie(HDC dc) {
    Chord(dc, 10, 10, 50, 40, 50, 25, 10, 25);
    Pie(dc, 10, 10, 50, 40, 50, 25, 30, 10);
    Pie(dc, 0, 0, 401, 201, 1200, 100, 200, -900);
}
/* Shows how a path that was begun and ended with nothing between is read: as count 0 or as a
   failure. */
static void path_empty(HDC dc) { (void)dc; }
/* Text adds its glyphs' outlines, and paints nothing. */
static void path_text(HDC dc) {
    LOGFONTA lf;
    HGDIOBJ old;
    memset(&lf, 0, sizeof lf);
    /* A negative height asks for the size of the characters themselves, without the internal
       leading. */
    lf.lfHeight = -20;
    lf.lfWeight = FW_NORMAL;
    strcpy(lf.lfFaceName, "Arial");
    old = SelectObject(dc, CreateFontIndirectA(&lf));
    TextOutA(dc, 5, 30, "Io", 2);
    /* Selecting the old font back returns the new one, which can be deleted only once it is out of
       the context. */
    DeleteObject(SelectObject(dc, old));
}

typedef void (*gdi_path_fn)(HDC dc);
/* Flags of 0 ask for the near comparison with a tolerance of one unit. The path bit is left out
   here, as gdi_shape_path adds it when it reports. */
static const struct {
    const char* name;
    int flags;
    gdi_path_fn draw;
} gdi_shape_paths[] = {
    {"path_lineto", GDI_SHAPE_EXACT, path_lineto},
    {"path_moves", GDI_SHAPE_EXACT, path_moves},
    {"path_polyline", GDI_SHAPE_EXACT, path_polyline},
    {"path_polyline_lineto", GDI_SHAPE_EXACT, path_polyline_lineto},
    {"path_polylineto", GDI_SHAPE_EXACT, path_polylineto},
    {"path_polygon", GDI_SHAPE_EXACT, path_polygon},
    {"path_polypolygon", GDI_SHAPE_EXACT, path_polypolygon},
    {"path_polypolyline", GDI_SHAPE_EXACT, path_polypolyline},
    {"path_polybezier", GDI_SHAPE_EXACT, path_polybezier},
    {"path_polybezierto", GDI_SHAPE_EXACT, path_polybezierto},
    {"path_polydraw", GDI_SHAPE_EXACT, path_polydraw},
    {"path_polydraw_joins", GDI_SHAPE_EXACT, path_polydraw_joins},
    {"path_closefigure", GDI_SHAPE_EXACT, path_closefigure},
    {"path_rectangle", GDI_SHAPE_EXACT, path_rectangle},
    {"path_rectangle_clockwise", GDI_SHAPE_EXACT, path_rectangle_clockwise},
    {"path_rect_then_line", GDI_SHAPE_EXACT, path_rect_then_line},
    {"path_mapped", GDI_SHAPE_EXACT, path_mapped},
    {"path_lometric", GDI_SHAPE_EXACT, path_lometric},
    {"path_advanced_rect", GDI_SHAPE_EXACT, path_advanced_rect},
    {"path_empty", GDI_SHAPE_EXACT, path_empty},
    {"path_ellipse", 0, path_ellipse},
    {"path_ellipse_clockwise", 0, path_ellipse_clockwise},
    {"path_ellipse_mapped", GDI_SHAPE_NEAR(3), path_ellipse_mapped},
    {"path_roundrect", 0, path_roundrect},
    {"path_roundrect_clockwise", 0, path_roundrect_clockwise},
    {"path_arcs", 0, path_arcs},
    {"path_arcs_clockwise", 0, path_arcs_clockwise},
    {"path_arc_lometric", GDI_SHAPE_NEAR(3), path_arc_lometric},
    {"path_arcto", 0, path_arcto},
    {"path_anglearc", 0, path_anglearc},
    {"path_chord_pie", 0, path_chord_pie},
    {"path_text", GDI_SHAPE_ON_CURVE, path_text},
};

/* --- Regions ----------------------------------------------------------------- */

static HRGN rgn_rect(HDC dc) {
    (void)dc;
    return CreateRectRgn(10, 20, 30, 40);
}
static HRGN rgn_rect_reversed(HDC dc) {
    RECT r = {30, 40, 10, 20};
    (void)dc;
    return CreateRectRgnIndirect(&r);
}
/* No width, so the handle is valid but the region has no rectangles. */
static HRGN rgn_rect_empty(HDC dc) {
    (void)dc;
    return CreateRectRgn(10, 20, 10, 40);
}
static HRGN rgn_star_alternate(HDC dc) {
    (void)dc;
    return CreatePolygonRgn(gdi_shape_star, 5, ALTERNATE);
}
static HRGN rgn_star_winding(HDC dc) {
    (void)dc;
    return CreatePolygonRgn(gdi_shape_star, 5, WINDING);
}
static HRGN rgn_polypolygon(HDC dc) {
    /* Two triangles that overlap and a last figure of two points, which encloses nothing. The
       counts must add up to the eight points. */
    static const POINT points[8] = {{2, 2}, {30, 4}, {16, 30}, {20, 10}, {44, 8}, {40, 40}, {12, 34}, {34, 20}};
    static const INT counts[3] = {3, 3, 2};
    (void)dc;
    return CreatePolyPolygonRgn(points, counts, 3, ALTERNATE);
}
/* Two overlapping squares combined each way, and the result moved. */
static HRGN gdi_shape_combined(int mode) {
    /* CombineRgn writes into a region that must already exist, hence the empty d, which the caller
       then owns. RGN_AND gives (10, 10)-(20, 20); RGN_DIFF gives (0, 0)-(20, 10) and (0, 10)-(10,
       20). */
    HRGN a = CreateRectRgn(0, 0, 20, 20), b = CreateRectRgn(10, 10, 30, 30), d = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(d, a, b, mode);
    DeleteObject(a);
    DeleteObject(b);
    return d;
}
static HRGN rgn_and(HDC dc) {
    (void)dc;
    return gdi_shape_combined(RGN_AND);
}
static HRGN rgn_or(HDC dc) {
    (void)dc;
    return gdi_shape_combined(RGN_OR);
}
static HRGN rgn_xor(HDC dc) {
    (void)dc;
    return gdi_shape_combined(RGN_XOR);
}
static HRGN rgn_diff(HDC dc) {
    (void)dc;
    return gdi_shape_combined(RGN_DIFF);
}
/* RGN_COPY takes the first square and ignores the second: (0, 0)-(20, 20). */
static HRGN rgn_copy(HDC dc) {
    (void)dc;
    return gdi_shape_combined(RGN_COPY);
}
static HRGN rgn_stripes(HDC dc) {
    /* Bands that touch and match become one; xor of crossing stripes makes a checkerboard. */
    HRGN across = CreateRectRgn(0, 0, 0, 0), down = CreateRectRgn(0, 0, 0, 0), d = CreateRectRgn(0, 0, 0, 0), r;
    int i;
    (void)dc;
    /* Each stripe is merged into a region that is both source and target, and can be deleted at
       once because CombineRgn keeps no hold on it. */
    for (i = 0; i < 4; ++i) {
        r = CreateRectRgn(0, i * 10, 40, i * 10 + 5);
        CombineRgn(across, across, r, RGN_OR);
        DeleteObject(r);
        r = CreateRectRgn(i * 10, 0, i * 10 + 5, 40);
        CombineRgn(down, down, r, RGN_OR);
        DeleteObject(r);
    }
    /* Eight bands of four 5 by 5 squares remain, 32 rectangles in all. The move takes the first
       from (5, 0)-(10, 5) to (8, -2)-(13, 3), so negative coordinates are covered too. */
    CombineRgn(d, across, down, RGN_XOR);
    OffsetRgn(d, 3, -2);
    DeleteObject(across);
    DeleteObject(down);
    return d;
}
/* Builds a region from three hand-written rectangles, through xf if it is not null. With flip 0
   the third has its left edge at 12 and its right at 8; with flip 1 they are in order. The caller
   owns the result. */
static HRGN gdi_shape_ext(const XFORM* xf, int flip) {
    static union {
        RGNDATA data;
        char bytes[sizeof(RGNDATAHEADER) + 3 * sizeof(RECT)];
    } block;
    RECT* r = (RECT*)block.data.Buffer;
    /* The block is static, so it is cleared for each call; the bounding rectangle in the header
       stays zero. */
    memset(&block, 0, sizeof block);
    block.data.rdh.dwSize = sizeof(RGNDATAHEADER);
    block.data.rdh.iType = RDH_RECTANGLES;
    block.data.rdh.nCount = 3;
    block.data.rdh.nRgnSize = 3 * sizeof(RECT);
    r[0].left = 0, r[0].top = 0, r[0].right = 10, r[0].bottom = 10;
    r[1].left = 5, r[1].top = 5, r[1].right = 15, r[1].bottom = 15;
    /* overlapping, out of order, and (untransformed) one the wrong way round */
    r[2].left = flip ? 8 : 12, r[2].top = 0, r[2].right = flip ? 12 : 8, r[2].bottom = 4;
    return ExtCreateRegion(xf, sizeof block, &block.data);
}
static HRGN rgn_ext(HDC dc) {
    (void)dc;
    return gdi_shape_ext(NULL, 0);
}
static HRGN rgn_ext_scaled(HDC dc) {
    /* x becomes 2x + 10 and y becomes 3y + 20, so the first rectangle turns into (10, 20)-(30,
       50). */
    XFORM xf = {2, 0, 0, 3, 10, 20};
    (void)dc;
    return gdi_shape_ext(&xf, 1);
}
static HRGN rgn_ext_mirrored(HDC dc) {
    /* Negating x swaps left and right: 0 to 10 becomes 0 to -10, which has to be put in order
       again. */
    XFORM xf = {-1, 0, 0, 1, 0, 0};
    (void)dc;
    return gdi_shape_ext(&xf, 1);
}
static HRGN rgn_ext_halved(HDC dc) {
    /* Leaves edges between whole pixels, so rounding shows: the second rectangle runs from (2.75,
       2.5) to (7.75, 7.5). */
    XFORM xf = {0.5f, 0, 0, 0.5f, 0.25f, 0};
    (void)dc;
    return gdi_shape_ext(&xf, 1);
}
static HRGN rgn_ext_turned(HDC dc) {
    /* A turn by 30 degrees, which takes (10, 0) to about (8.66, 5). The sides are now slanted, so
       the region consists of steps rather than three rectangles. */
    XFORM xf = {0.8660254f, 0.5f, -0.5f, 0.8660254f, 0, 0};
    (void)dc;
    return gdi_shape_ext(&xf, 1);
}
static HRGN rgn_path_rect(HDC dc) {
    BeginPath(dc);
    Rectangle(dc, 10, 20, 30, 50);
    EndPath(dc);
    return PathToRegion(dc);
}
static HRGN rgn_path_star(HDC dc) {
    BeginPath(dc);
    Polygon(dc, gdi_shape_star, 5);
    EndPath(dc);
    /* A path holds points, not a fill mode, so it is enough to set the mode after EndPath, but it
       must be before PathToRegion, which reads it. */
    SetPolyFillMode(dc, WINDING);
    return PathToRegion(dc);
}
static HRGN rgn_path_mapped(HDC dc) {
    SetViewportOrgEx(dc, 7, 3, NULL);
    /* Has no effect on the points, as GDI ignores extents in MM_TEXT. Only the origin counts:
       regions are in device pixels, so (10, 10) becomes (17, 13). */
    SetWindowExtEx(dc, 2, 2, NULL);
    BeginPath(dc);
    Polygon(dc, gdi_shape_pts, 5);
    EndPath(dc);
    return PathToRegion(dc);
}
/* The ellipse and the curve overlap, and the default fill mode is ALTERNATE, so what both enclose
   is left out. */
static HRGN rgn_path_curves(HDC dc) {
    BeginPath(dc);
    Ellipse(dc, 4, 6, 60, 40);
    PolyBezier(dc, gdi_shape_pts, 4);
    EndPath(dc);
    return PathToRegion(dc);
}
static HRGN rgn_ellipse(HDC dc) {
    (void)dc;
    return CreateEllipticRgn(10, 20, 31, 50);
}
static HRGN rgn_ellipse_even(HDC dc) {
    (void)dc;
    return CreateEllipticRgn(0, 0, 40, 30);
}
/* The corners are given the wrong way round, for a box of 41 by 31. */
static HRGN rgn_ellipse_odd(HDC dc) {
    (void)dc;
    return CreateEllipticRgn(41, 31, 0, 0);
}
static HRGN rgn_ellipse_large(HDC dc) {
    (void)dc;
    return CreateEllipticRgn(-50, 10, 151, 71);
}
/* Clip regions as GetClipRgn reads them (device pixels). */
static HRGN gdi_shape_clip(HDC dc) {
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    /* 1 means a clip region was copied into r; 0 (none is set) and -1 (an error) both end as null,
       which is reported as -1. */
    if (GetClipRgn(dc, r) != 1) {
        DeleteObject(r);
        return NULL;
    }
    return r;
}
/* The box less its hole, moved: (13, 14)-(53, 44) without (23, 24)-(33, 34), which makes four
   rectangles. */
static HRGN clip_rects(HDC dc) {
    IntersectClipRect(dc, 10, 10, 50, 40);
    ExcludeClipRect(dc, 20, 20, 30, 30);
    OffsetClipRgn(dc, 3, 4);
    return gdi_shape_clip(dc);
}
static HRGN clip_exclude_alone(HDC dc) {
    ExcludeClipRect(dc, 20, 20, 30, 30); /* cut from the whole surface */
    return gdi_shape_clip(dc);
}
static HRGN clip_mapped(HDC dc) {
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 10, 10, NULL);
    SetViewportExtEx(dc, 20, 30, NULL);
    SetViewportOrgEx(dc, 5, 7, NULL);
    IntersectClipRect(dc, 1, 1, 4, 3);
    /* The move is in logical units too, but without the origin. The clip (7, 10)-(13, 16) moves by
       2 and 3 pixels to (9, 13)-(15, 19). */
    OffsetClipRgn(dc, 1, 1);
    return gdi_shape_clip(dc);
}
static HRGN clip_lometric(HDC dc) {
    SetMapMode(dc, MM_LOMETRIC);
    IntersectClipRect(dc, 10, -10, 50, -40);
    /* With y growing upwards, a positive y offset moves the clip towards the top of the surface. */
    OffsetClipRgn(dc, 10, 10);
    return gdi_shape_clip(dc);
}
/* The xor cuts b out where the clip already covers it, between y 5 and 15, and adds it elsewhere.
   The context keeps a copy of a region selected for clipping, so a and b can be deleted before the
   clip is read. */
static HRGN clip_modes(HDC dc) {
    HRGN a = CreateRectRgn(5, 5, 15, 15), b = CreateRectRgn(8, 0, 12, 40);
    IntersectClipRect(dc, 0, 0, 8, 8);
    ExtSelectClipRgn(dc, a, RGN_OR);
    ExtSelectClipRgn(dc, b, RGN_XOR);
    DeleteObject(a);
    DeleteObject(b);
    return gdi_shape_clip(dc);
}
static HRGN clip_modes_unclipped(HDC dc) {
    HRGN a = CreateRectRgn(5, 5, 15, 15);
    ExtSelectClipRgn(dc, a, RGN_DIFF); /* from the whole surface */
    DeleteObject(a);
    return gdi_shape_clip(dc);
}
static HRGN clip_path(HDC dc) {
    BeginPath(dc);
    Rectangle(dc, 2, 2, 12, 12);
    EndPath(dc);
    /* SelectClipPath uses up the path, so the polygon needs a BeginPath of its own. */
    SelectClipPath(dc, RGN_COPY);
    BeginPath(dc);
    Polygon(dc, gdi_shape_pts, 5);
    EndPath(dc);
    SelectClipPath(dc, RGN_OR);
    return gdi_shape_clip(dc);
}
static HRGN clip_meta(HDC dc) {
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    IntersectClipRect(dc, 10, 10, 50, 40);
    /* SetMetaRgn moves the clip into the meta region, intersecting the two, and leaves no clip.
       The second call narrows it to (10, 10)-(20, 20), and RestoreDC should bring back (10,
       10)-(50, 40), the one read here. */
    SetMetaRgn(dc);
    IntersectClipRect(dc, 0, 0, 20, 20);
    SaveDC(dc);
    SetMetaRgn(dc);
    RestoreDC(dc, -1);
    if (GetMetaRgn(dc, r) != 1) {
        DeleteObject(r);
        return NULL;
    }
    return r;
}
static HRGN clip_restored(HDC dc) {
    IntersectClipRect(dc, 10, 10, 50, 40);
    SaveDC(dc);
    ExcludeClipRect(dc, 0, 0, 20, 20);
    SaveDC(dc);
    SelectClipRgn(dc, NULL);
    /* A positive number names a saved level, so this goes back to the first SaveDC and drops the
       second; -1 would restore only the latest. The clip is again (10, 10)-(50, 40). */
    RestoreDC(dc, 1);
    return gdi_shape_clip(dc);
}

typedef HRGN (*gdi_region_fn)(HDC dc);
/* Each make function returns a region that the caller must delete, or null. Curved outlines have
   flags 0, as their edge pixels may differ. */
static const struct {
    const char* name;
    int flags;
    gdi_region_fn make;
} gdi_shape_regions[] = {
    {"rgn_rect", GDI_SHAPE_EXACT, rgn_rect},
    {"rgn_rect_reversed", GDI_SHAPE_EXACT, rgn_rect_reversed},
    {"rgn_rect_empty", GDI_SHAPE_EXACT, rgn_rect_empty},
    {"rgn_star_alternate", GDI_SHAPE_EXACT, rgn_star_alternate},
    {"rgn_star_winding", GDI_SHAPE_EXACT, rgn_star_winding},
    {"rgn_polypolygon", GDI_SHAPE_EXACT, rgn_polypolygon},
    {"rgn_and", GDI_SHAPE_EXACT, rgn_and},
    {"rgn_or", GDI_SHAPE_EXACT, rgn_or},
    {"rgn_xor", GDI_SHAPE_EXACT, rgn_xor},
    {"rgn_diff", GDI_SHAPE_EXACT, rgn_diff},
    {"rgn_copy", GDI_SHAPE_EXACT, rgn_copy},
    {"rgn_stripes", GDI_SHAPE_EXACT, rgn_stripes},
    {"rgn_ext", GDI_SHAPE_EXACT, rgn_ext},
    {"rgn_ext_scaled", GDI_SHAPE_EXACT, rgn_ext_scaled},
    {"rgn_ext_mirrored", GDI_SHAPE_EXACT, rgn_ext_mirrored},
    {"rgn_ext_halved", GDI_SHAPE_EXACT, rgn_ext_halved},
    {"rgn_ext_turned", GDI_SHAPE_EXACT, rgn_ext_turned},
    {"rgn_path_rect", GDI_SHAPE_EXACT, rgn_path_rect},
    {"rgn_path_star", GDI_SHAPE_EXACT, rgn_path_star},
    {"rgn_path_mapped", GDI_SHAPE_EXACT, rgn_path_mapped},
    {"clip_rects", GDI_SHAPE_EXACT, clip_rects},
    {"clip_exclude_alone", GDI_SHAPE_EXACT, clip_exclude_alone},
    {"clip_mapped", GDI_SHAPE_EXACT, clip_mapped},
    {"clip_lometric", GDI_SHAPE_EXACT, clip_lometric},
    {"clip_modes", GDI_SHAPE_EXACT, clip_modes},
    {"clip_modes_unclipped", GDI_SHAPE_EXACT, clip_modes_unclipped},
    {"clip_path", GDI_SHAPE_EXACT, clip_path},
    {"clip_meta", GDI_SHAPE_EXACT, clip_meta},
    {"clip_restored", GDI_SHAPE_EXACT, clip_restored},
    {"rgn_path_curves", 0, rgn_path_curves},
    {"rgn_ellipse", 0, rgn_ellipse},
    {"rgn_ellipse_even", 0, rgn_ellipse_even},
    {"rgn_ellipse_odd", 0, rgn_ellipse_odd},
    {"rgn_ellipse_large", 0, rgn_ellipse_large},
};

/* Every case on a fresh memory context holding a 64 x 48 DIB section. */
static void gdi_shapes(gdi_shape_report_fn report) {
    size_t i;
    unsigned* bits;
    HBITMAP dib;
    HGDIOBJ old;
    HDC dc;
    for (i = 0; i < sizeof gdi_shape_paths / sizeof gdi_shape_paths[0]; ++i) {
        /* A new context for each case keeps mapping modes, arc directions, clips and current
           positions from leaking into the next, so the cases do not depend on their order. */
        dc = gdi_dib_context(&dib, &old, &bits);
        /* The path is opened here, so a draw function must not call BeginPath itself: that would
           drop what it had recorded. */
        BeginPath(dc);
        gdi_shape_paths[i].draw(dc);
        EndPath(dc);
        gdi_shape_path(report, gdi_shape_paths[i].name, gdi_shape_paths[i].flags, dc);
        /* The old bitmap goes back first, because one still selected into a context cannot be
           deleted. */
        SelectObject(dc, old);
        DeleteObject(dib);
        DeleteDC(dc);
    }
    for (i = 0; i < sizeof gdi_shape_regions / sizeof gdi_shape_regions[0]; ++i) {
        HRGN region;
        dc = gdi_dib_context(&dib, &old, &bits);
        /* No path is open here; the cases that need one begin and end it themselves. */
        region = gdi_shape_regions[i].make(dc);
        gdi_shape_region(report, gdi_shape_regions[i].name, gdi_shape_regions[i].flags, region);
        if (region) DeleteObject(region);
        SelectObject(dc, old);
        DeleteObject(dib);
        DeleteDC(dc);
    }
}

#endif
