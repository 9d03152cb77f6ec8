/* Drawing cases run twice with the same code: by the reference program under
   Wine (compiled as C against the platform's own headers) and by the tests
   against this library (compiled as C++). Each case draws into a memory
   context holding a DIB section of the given size and depth, filled white
   beforehand. Include after the interface's declarations. */
#ifndef KFF_GDI_CASES_H
#define KFF_GDI_CASES_H

/* Forms a table of small drawing routines together with the helpers they share for pens, brushes,
   a two-coloured backdrop and source pictures. The table at the end ties a routine to a surface
   size, a depth and a rule of comparison, and one routine may serve several rows. A case that
   selects its own pen or brush puts the former one back before deleting its own, because an object
   still selected into a context must not be deleted. gdi_case_use and gdi_case_done hand the
   former objects over through two shared statics, so they have to be called in pairs and cannot
   nest. Mapping, clip, fill mode and raster operation are often left changed, so a case counts on
   a freshly made context. */
typedef void (*gdi_case_fn)(HDC dc);

/* Flags of a case. */
#define GDI_CASE_EXACT 1     /* equal pixel for pixel */
/* A bit of its own, to be OR-ed with GDI_CASE_EXACT: the row rect_24_bottom_up carries 1 | 2 = 3.
   Tolerances begin at bit 4, so GDI_CASE_NEAR(2) is 32 and leaves the low four bits to flags like
   this one. */
#define GDI_CASE_BOTTOM_UP 2 /* a bottom-up DIB section */
/* Otherwise every differing pixel finds its colour in the other rendering
   within this many pixels (curves and wide pens are drawn by different rules). */
#define GDI_CASE_NEAR(pixels) ((pixels) << 4)

/* The rows of gdi_cases fill these fields by position, so a field added or moved here changes the
   meaning of the whole table. */
struct gdi_case {
    const char* name;
    int width, height, bits, flags;
    gdi_case_fn draw;
};

/* The colour table of the 8-, 4- and 1-bit cases: a 6 x 6 x 6 cube and a grey ramp. */
static void gdi_case_colours(RGBQUAD* table, int bits) {
    /* A depth other than 1 or 4 falls through to the last loop and writes 256 entries, so the
       caller's table needs room for 2, 16 or 256 entries to match bits. */
    int i;
    if (bits == 1) {
        table[0].rgbRed = table[0].rgbGreen = table[0].rgbBlue = 0;
        table[1].rgbRed = table[1].rgbGreen = table[1].rgbBlue = 255;
        table[0].rgbReserved = table[1].rgbReserved = 0;
        return;
    }
    if (bits == 4) {
        /* The rows are in the order red, green, blue, while RGBQUAD stores blue first, so the
           bytes are assigned by field name and cannot be copied as a block. */
        static const BYTE vga[16][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                        {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                        {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                        {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
        for (i = 0; i < 16; ++i) {
            table[i].rgbRed = vga[i][0];
            table[i].rgbGreen = vga[i][1];
            table[i].rgbBlue = vga[i][2];
            table[i].rgbReserved = 0;
        }
        return;
    }
    /* In the cube an index is 36 * red + 6 * green + blue with levels 0 to 5, and a level is worth
       51. Index 100 has levels 2, 4 and 4, giving (102, 204, 204). */
    for (i = 0; i < 256; ++i) {
        if (i < 216) {
            table[i].rgbRed = (BYTE)(i / 36 * 51);
            table[i].rgbGreen = (BYTE)(i / 6 % 6 * 51);
            table[i].rgbBlue = (BYTE)(i % 6 * 51);
        } else {
            /* The remaining 40 entries spread over 39 steps, so 216 is black and 255 is exactly
               255. The product is taken before the division to keep precision: 217 gives 255 / 39
               = 6. */
            table[i].rgbRed = table[i].rgbGreen = table[i].rgbBlue = (BYTE)((i - 216) * 255 / 39);
        }
        table[i].rgbReserved = 0;
    }
}

/* Selects a new pen and brush; gdi_case_done deletes them again. */
static HGDIOBJ gdi_case_old_pen, gdi_case_old_brush;
/* Takes over both handles, as gdi_case_done will delete them. There is one slot for each former
   object, so a second call before gdi_case_done would overwrite the context's own pen and brush
   with the case's. */
static void gdi_case_use(HDC dc, HPEN pen, HBRUSH brush) {
    gdi_case_old_pen = SelectObject(dc, pen);
    gdi_case_old_brush = SelectObject(dc, brush);
}
/* SelectObject returns the object it replaces, which here is the case's own, so it is already out
   of the context when DeleteObject gets it. A stock object such as NULL_PEN may pass through here
   too, since deleting one does no harm. */
static void gdi_case_done(HDC dc) {
    DeleteObject(SelectObject(dc, gdi_case_old_pen));
    DeleteObject(SelectObject(dc, gdi_case_old_brush));
}
/* The new pen and brush are known to nobody but the context, so gdi_case_done has to follow or
   they leak. */
static void gdi_case_pen_brush(HDC dc, int style, int width, COLORREF pen, COLORREF brush) {
    gdi_case_use(dc, CreatePen(style, width, pen), CreateSolidBrush(brush));
}
/* A grey background to show what raster operations and gaps do. */
static void gdi_case_backdrop(HDC dc, int width, int height) {
    /* FillRect leaves out the right and bottom edges, so the two halves meet without overlap: at
       width 48 the first covers columns 0 to 23 and the second 24 to 47. The brushes are passed
       directly, which leaves the context's selected brush alone. */
    HBRUSH b1 = CreateSolidBrush(RGB(40, 120, 200)), b2 = CreateSolidBrush(RGB(230, 200, 60));
    RECT r1 = {0, 0, 0, 0}, r2 = {0, 0, 0, 0};
    r1.right = width / 2;
    r1.bottom = height;
    r2.left = width / 2;
    r2.right = width;
    r2.bottom = height;
    FillRect(dc, &r1, b1);
    FillRect(dc, &r2, b2);
    DeleteObject(b1);
    DeleteObject(b2);
}

/* --- Rectangles and aliased fills ------------------------------------------ */

static void case_rect_pen_brush(HDC dc) {
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(0, 0, 0), RGB(255, 0, 0));
    /* The right and bottom edges are left out, so the outline runs through columns 5 and 29 and
       rows 5 and 24, with the brush inside it. */
    Rectangle(dc, 5, 5, 30, 25);
    /* Two by two pixels is all outline and has no inside for the brush; the next one shrinks to a
       single pixel. */
    Rectangle(dc, 34, 20, 36, 22);
    Rectangle(dc, 40, 5, 41, 6);
    gdi_case_done(dc);
}

static void case_rect_null_pen(HDC dc) {
    /* Without a pen Rectangle covers one pixel less in width and height. The first box below
       therefore fills columns 5 to 28, and the 2 by 2 boxes come out as single pixels. */
    gdi_case_use(dc, (HPEN)GetStockObject(NULL_PEN), CreateSolidBrush(RGB(0, 0, 255)));
    Rectangle(dc, 5, 5, 30, 25);
    Rectangle(dc, 34, 20, 36, 22);
    Rectangle(dc, 40, 5, 42, 7);
    Rectangle(dc, 30, 35, 5, 28); /* corners given the other way round */
    gdi_case_done(dc);
}

static void case_rect_null_brush(HDC dc) {
    /* A pen of width 0 is one pixel wide under any mapping. */
    gdi_case_pen_brush(dc, PS_SOLID, 0, RGB(0, 128, 0), RGB(0, 0, 0));
    /* Swaps the brush just made for the null brush and deletes it at once, so the inside of the
       box keeps its background. gdi_case_old_brush still holds the brush from before the case,
       which is why the end selects it back by name. */
    DeleteObject(SelectObject(dc, GetStockObject(NULL_BRUSH)));
    Rectangle(dc, 3, 4, 40, 30);
    Rectangle(dc, 10, 10, 10, 20); /* empty */
    SelectObject(dc, gdi_case_old_brush);
    DeleteObject(SelectObject(dc, gdi_case_old_pen));
}

static void case_fillrect(HDC dc) {
    HBRUSH b = CreateSolidBrush(RGB(0, 160, 0));
    /* The second rectangle has its right edge (25) to the left of its left edge (30). The third
       covers the single pixel (30, 30). */
    RECT r = {4, 4, 20, 15}, empty = {30, 10, 25, 20}, one = {30, 30, 31, 31};
    FillRect(dc, &r, b);
    FillRect(dc, &empty, b);
    FillRect(dc, &one, b);
    /* Stock brushes belong to the system, so b is the one brush that has to be deleted at the end. */
    FillRect(dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH)); /* over the first */
    r.left = 22;
    r.right = 44;
    FillRect(dc, &r, (HBRUSH)GetStockObject(GRAY_BRUSH));
    DeleteObject(b);
}

static void case_patblt(HDC dc) {
    HGDIOBJ old;
    /* The backdrop changes colour at column 24, so an operation that crosses it shows its effect
       on two different destinations. */
    gdi_case_backdrop(dc, 48, 40);
    old = SelectObject(dc, CreateSolidBrush(RGB(255, 0, 0)));
    PatBlt(dc, 2, 2, 20, 8, PATCOPY);
    /* XOR with red turns the left colour (40, 120, 200) into (215, 120, 200) and the right one
       (230, 200, 60) into (25, 200, 60). Columns 20 and 21 overlap the red patch above in rows 4
       to 9, where red XOR red gives black. */
    PatBlt(dc, 20, 4, 20, 8, PATINVERT);
    /* Takes no notice of the brush: (40, 120, 200) becomes (215, 135, 55). */
    PatBlt(dc, 4, 14, 40, 6, DSTINVERT);
    PatBlt(dc, 4, 22, 10, 6, BLACKNESS);
    PatBlt(dc, 16, 22, 10, 6, WHITENESS);
    PatBlt(dc, 40, 38, -12, -8, PATCOPY); /* extends up and to the left */
    PatBlt(dc, 28, 22, 10, 6, 0x00A000C9); /* PDna: pattern and destination */
    DeleteObject(SelectObject(dc, old));
}

/* A five-pointed star drawn in one stroke, so its edges cross and the outline winds twice round
   the middle. ALTERNATE leaves that middle empty and WINDING fills it. Fill, clip, region and path
   cases share these points, so changing one alters all of them. */
static const POINT gdi_case_star[5] = {{24, 2}, {38, 36}, {4, 14}, {44, 14}, {10, 36}};

static void case_polygon_alternate(HDC dc) {
    /* No fill mode is set because a new context starts with ALTERNATE. If a case that sets WINDING
       had used the context before, the middle of the star would be filled here. */
    gdi_case_use(dc, (HPEN)GetStockObject(NULL_PEN), CreateSolidBrush(RGB(128, 0, 128)));
    Polygon(dc, gdi_case_star, 5);
    gdi_case_done(dc);
}

static void case_polygon_winding(HDC dc) {
    gdi_case_use(dc, (HPEN)GetStockObject(NULL_PEN), CreateSolidBrush(RGB(128, 0, 128)));
    /* Fills the doubly wound middle as well. The mode stays set when the case ends. */
    SetPolyFillMode(dc, WINDING);
    Polygon(dc, gdi_case_star, 5);
    gdi_case_done(dc);
}

static void case_polygon_slanted(HDC dc) {
    static const POINT tri[3] = {{3, 3}, {44, 11}, {13, 37}};
    /* A sliver one pixel wide, moving 16 columns over 18 rows, so a different rounding of the
       slanted edges would show at once. */
    static const POINT thin[4] = {{30, 20}, {46, 38}, {45, 38}, {29, 20}};
    gdi_case_use(dc, (HPEN)GetStockObject(NULL_PEN), CreateSolidBrush(RGB(0, 0, 0)));
    Polygon(dc, tri, 3);
    Polygon(dc, thin, 4);
    gdi_case_done(dc);
}

static void case_polygon_pen(HDC dc) {
    /* The same triangle as in case_polygon_slanted, here with a pen, so that the outline covers
       the pixels at the edges of the fill. */
    static const POINT tri[3] = {{3, 3}, {44, 11}, {13, 37}};
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(255, 0, 0), RGB(0, 255, 255));
    Polygon(dc, tri, 3);
    gdi_case_done(dc);
}

static void case_polypolygon(HDC dc) {
    /* Two squares that overlap in columns 16 to 30 and rows 10 to 30. Both count as one figure, so
       under the default ALTERNATE mode the overlap is crossed twice and stays unfilled. */
    static const POINT pts[8] = {{2, 2}, {30, 2}, {30, 30}, {2, 30}, {16, 10}, {46, 10}, {46, 38}, {16, 38}};
    /* The counts must add up to the number of points, 4 + 4 = 8. */
    static const INT counts[2] = {4, 4};
    gdi_case_use(dc, (HPEN)GetStockObject(NULL_PEN), CreateSolidBrush(RGB(0, 0, 128)));
    PolyPolygon(dc, pts, counts, 2);
    gdi_case_done(dc);
}

static void case_polypolygon_winding(HDC dc) {
    /* Both squares run round in the same direction, so the winding number in the overlap is 2 and
       WINDING fills it. Turning one of them round would bring it to 0 and leave a gap. */
    static const POINT pts[8] = {{2, 2}, {30, 2}, {30, 30}, {2, 30}, {16, 10}, {46, 10}, {46, 38}, {16, 38}};
    static const INT counts[2] = {4, 4};
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(255, 0, 0), RGB(0, 0, 128));
    SetPolyFillMode(dc, WINDING);
    PolyPolygon(dc, pts, counts, 2);
    gdi_case_done(dc);
}

/* --- Cosmetic lines ---------------------------------------------------------- */

static void case_lines(HDC dc) {
    /* Offsets from the centre (24, 20), chosen all round it so that steep, flat, upright and level
       lines are drawn in both directions. They reach from 2 to 46 across and from 1 to 39 down, so
       the ends stay on the surface. */
    static const int ends[16][2] = {{22, 0},  {22, 9},  {22, 19}, {15, 19}, {9, 19},   {0, 19}, {-9, 19}, {-15, 19},
                                    {-22, 19}, {-22, 9}, {-22, 0}, {-22, -9}, {-22, -19}, {-9, -19}, {0, -19}, {17, -19}};
    int i;
    gdi_case_pen_brush(dc, PS_SOLID, 0, RGB(0, 0, 0), RGB(0, 0, 0));
    for (i = 0; i < 16; ++i) {
        /* LineTo moves the current position to its end, so it has to be set back to the centre
           before the next ray. LineTo also leaves out its last pixel. */
        MoveToEx(dc, 24, 20, NULL);
        LineTo(dc, 24 + ends[i][0], 20 + ends[i][1]);
    }
    gdi_case_done(dc);
}

static void case_polyline(HDC dc) {
    static const POINT zig[7] = {{2, 30}, {10, 4}, {18, 30}, {26, 4}, {34, 30}, {42, 4}, {46, 38}};
    static const POINT to[3] = {{40, 36}, {20, 38}, {2, 36}};
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(0, 0, 200), RGB(0, 0, 0));
    /* Polyline neither uses nor moves the current position, hence the MoveToEx before PolylineTo. */
    Polyline(dc, zig, 7);
    MoveToEx(dc, 46, 34, NULL);
    PolylineTo(dc, to, 3);
    /* PolylineTo leaves the current position at its last point, so this line runs from (2, 36) up
       to (2, 2). */
    LineTo(dc, 2, 2);
    gdi_case_done(dc);
}

static void case_polypolyline(HDC dc) {
    static const POINT pts[7] = {{2, 2}, {46, 6}, {2, 10}, {4, 38}, {24, 14}, {44, 38}, {24, 20}};
    /* The first three points form one line and the other four another; nothing joins (2, 10) to
       (4, 38). */
    static const DWORD counts[2] = {3, 4};
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(200, 0, 0), RGB(0, 0, 0));
    PolyPolyline(dc, pts, counts, 2);
    gdi_case_done(dc);
}

static void case_dashes(HDC dc) {
    int style;
    /* Starts from a stock pen so that the first pass of the loop, which deletes whatever pen it
       replaces, meets an object that may be handed to DeleteObject without effect. */
    HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_PEN));
    SetBkColor(dc, RGB(255, 255, 0));
    /* The styles from PS_DASH to PS_DASHDOTDOT are the numbers 1 to 4, which also give the rows:
       style 1 is drawn at rows 2 and 20, style 4 at rows 14 and 32. */
    for (style = PS_DASH; style <= PS_DASHDOTDOT; ++style) {
        DeleteObject(SelectObject(dc, CreatePen(style, 1, RGB(0, 0, 255))));
        /* In OPAQUE mode the gaps between dashes take the yellow background colour; in TRANSPARENT
           mode below they keep what was there. The second line also drops by one row, to show the
           dashes across a step. */
        SetBkMode(dc, OPAQUE);
        MoveToEx(dc, 1, 2 + 4 * (style - 1), NULL);
        LineTo(dc, 47, 2 + 4 * (style - 1));
        SetBkMode(dc, TRANSPARENT);
        MoveToEx(dc, 1, 20 + 4 * (style - 1), NULL);
        LineTo(dc, 47, 21 + 4 * (style - 1));
    }
    DeleteObject(SelectObject(dc, old));
}

static void case_dashed_polyline(HDC dc) {
    static const POINT pts[5] = {{2, 2}, {40, 2}, {40, 30}, {6, 36}, {6, 10}};
    HGDIOBJ old = SelectObject(dc, CreatePen(PS_DASHDOT, 0, RGB(0, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    /* One call goes round three corners; the two LineTo calls below turn a corner in separate
       calls. Together they show how the dash pattern carries on from one segment to the next. */
    Polyline(dc, pts, 5);
    MoveToEx(dc, 10, 14, NULL);
    LineTo(dc, 30, 14);
    LineTo(dc, 30, 26);
    DeleteObject(SelectObject(dc, old));
}

static void case_setpixel(HDC dc) {
    int i;
    /* The largest i is 39, giving 39 * 6 = 234 and 255 - 234 = 21, so the channels stay within a
       byte. */
    for (i = 0; i < 40; ++i) SetPixel(dc, i, i, RGB(i * 6, 255 - i * 6, 128));
    SetPixelV(dc, 47, 0, RGB(1, 2, 3));
    /* Column -1 and, below, column 48 lie just outside a surface 48 wide, so neither call may
       change a pixel. */
    SetPixel(dc, -1, 5, RGB(0, 0, 0));
    SetPixel(dc, 48, 5, RGB(0, 0, 0));
}

/* --- Brushes ----------------------------------------------------------------- */

static void case_hatches(HDC dc) {
    int h;
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN)), oldBrush;
    /* A stock brush goes in first because the loop deletes the brush it replaces on each pass. */
    oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    SetBkColor(dc, RGB(255, 255, 160));
    for (h = HS_HORIZONTAL; h <= HS_DIAGCROSS; ++h) {
        DeleteObject(SelectObject(dc, CreateHatchBrush(h, RGB(0, 0, 160))));
        /* The gaps between hatch lines are filled with the background colour in OPAQUE mode; the
           last style leaves them as they were. */
        SetBkMode(dc, h == HS_DIAGCROSS ? TRANSPARENT : OPAQUE);
        /* Three boxes to a row: h = 4 gives the corner (17, 21). The last column ends at 49 and
           the second row at 41, so those boxes run off the 48 by 40 surface and are cut there. */
        Rectangle(dc, 1 + (h % 3) * 16, 1 + (h / 3) * 20, 17 + (h % 3) * 16, 21 + (h / 3) * 20);
    }
    DeleteObject(SelectObject(dc, oldBrush));
    SelectObject(dc, oldPen);
}

static void case_hatch_origin(HDC dc) {
    HGDIOBJ old = SelectObject(dc, CreateHatchBrush(HS_DIAGCROSS, RGB(160, 0, 0)));
    RECT r = {2, 2, 46, 18};
    PatBlt(dc, 2, 2, 44, 16, PATCOPY);
    /* Moves the point from which the hatch pattern is laid out, so the lower band should differ
       from the upper one in the phase of its lines. */
    SetBrushOrgEx(dc, 3, 5, NULL);
    r.top = 20;
    r.bottom = 38;
    /* Passes the very brush that is selected, so the two bands differ in brush origin and in the
       call used, not in the brush. */
    FillRect(dc, &r, (HBRUSH)GetCurrentObject(dc, OBJ_BRUSH));
    DeleteObject(SelectObject(dc, old));
}

static void case_pattern_brushes(HDC dc) {
    /* CreateBitmap expects rows padded to a whole WORD. On a little-endian machine the low byte of
       the WORD comes first and supplies the eight pixels. */
    static const WORD rows[8] = {0xF0, 0xE0, 0xC0, 0x80, 0x01, 0x03, 0x07, 0x0F};
    /* A packed DIB: CreateDIBPatternBrushPt finds the colours right after the header and the bits
       right after the colours, so the order of these members must stay. A DWORD per row meets the
       four-byte alignment of DIB scan lines. */
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD c[2];
        DWORD bits[8];
    } dib;
    HBITMAP mono = CreateBitmap(8, 8, 1, 1, rows);
    HBRUSH fromBitmap = CreatePatternBrush(mono), fromDib;
    RECT r = {2, 2, 46, 18};
    int y;
    memset(&dib, 0, sizeof dib);
    dib.h.biSize = sizeof dib.h;
    dib.h.biWidth = 4;
    dib.h.biHeight = 8;
    dib.h.biPlanes = 1;
    dib.h.biBitCount = 1;
    dib.c[0].rgbRed = 200;
    dib.c[1].rgbBlue = 200;
    /* With a width of 4, the top four bits of the first byte count: 0xA0 gives 1010 and 0x50 gives
       0101. Alternating them by row makes a chequerboard of the two colours set above. */
    for (y = 0; y < 8; ++y) dib.bits[y] = (DWORD)(y & 1 ? 0x50 : 0xA0);
    fromDib = CreateDIBPatternBrushPt(&dib, DIB_RGB_COLORS);
    /* A brush made from a monochrome bitmap has no colours of its own: 0 bits are drawn in the
       text colour and 1 bits in the background colour of the context. */
    SetTextColor(dc, RGB(0, 128, 0));
    SetBkColor(dc, RGB(255, 200, 200));
    FillRect(dc, &r, fromBitmap);
    r.top = 20;
    r.bottom = 38;
    SetBrushOrgEx(dc, 1, 2, NULL);
    FillRect(dc, &r, fromDib);
    DeleteObject(fromBitmap);
    DeleteObject(fromDib);
    DeleteObject(mono);
}

static void case_rop2(HDC dc) {
    static const int rops[8] = {R2_COPYPEN, R2_NOT, R2_XORPEN, R2_BLACK, R2_WHITE, R2_NOP, R2_MERGEPEN, R2_MASKNOTPEN};
    int i;
    gdi_case_backdrop(dc, 48, 40);
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(255, 0, 0), RGB(0, 200, 100));
    for (i = 0; i < 8; ++i) {
        SetROP2(dc, rops[i]);
        /* Four boxes to a row, with outline and inside both going through the raster operation.
           For i = 5, R2_NOP, the box at columns 13 to 22 and rows 21 to 37 must leave the backdrop
           as it was. */
        Rectangle(dc, 2 + (i % 4) * 11, 2 + (i / 4) * 19, 12 + (i % 4) * 11, 19 + (i / 4) * 19);
    }
    SetROP2(dc, R2_XORPEN);
    MoveToEx(dc, 0, 20, NULL);
    /* Ends at column 48, one past the surface, because LineTo leaves out its last pixel; that way
       column 47 is still drawn. */
    LineTo(dc, 48, 22);
    gdi_case_done(dc);
}

/* --- Mapping ------------------------------------------------------------------ */

static void case_negative_extents(HDC dc) {
    static const POINT tri[3] = {{10, 10}, {90, 30}, {30, 90}};
    /* The mode has to be set first, since extents are ignored in the fixed mapping modes. */
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 100, -100, NULL);
    SetViewportExtEx(dc, -48, 40, NULL);
    /* The signs of the extents turn both axes: x goes to 47 - 0.48x and y to 39 - 0.4y. The
       triangle's point (90, 30) lands near (4, 27), so the picture starts at the lower right
       corner. */
    SetViewportOrgEx(dc, 47, 39, NULL);
    gdi_case_pen_brush(dc, PS_SOLID, 0, RGB(0, 0, 0), RGB(255, 128, 0));
    Polygon(dc, tri, 3);
    Rectangle(dc, 60, 60, 90, 95);
    MoveToEx(dc, 0, 0, NULL);
    LineTo(dc, 100, 50);
    gdi_case_done(dc);
}

static void case_lometric(HDC dc) {
    /* The y axis points up in this mode, so the coordinates below are negative to come down onto
       the surface. A unit is a tenth of a millimetre, so the size in pixels follows from the
       resolution the device reports. */
    SetMapMode(dc, MM_LOMETRIC);
    gdi_case_pen_brush(dc, PS_SOLID, 0, RGB(0, 0, 255), RGB(200, 200, 255));
    Rectangle(dc, 10, -10, 100, -80);
    MoveToEx(dc, 0, 0, NULL);
    LineTo(dc, 120, -100);
    gdi_case_done(dc);
}

static void case_isotropic(HDC dc) {
    SetMapMode(dc, MM_ISOTROPIC);
    /* In MM_ISOTROPIC the window extent must be set before the viewport extent, because the latter
       call is what adjusts the scale to be equal both ways. With square pixels 48 by -20 shrinks
       to 20 by -20, and the box from 5 to 95 spans about 1 to 19 across and 38 up to 20. */
    SetWindowExtEx(dc, 100, 100, NULL);
    SetViewportExtEx(dc, 48, -20, NULL);
    SetViewportOrgEx(dc, 0, 39, NULL);
    gdi_case_pen_brush(dc, PS_SOLID, 0, RGB(0, 100, 0), RGB(100, 255, 100));
    Rectangle(dc, 5, 5, 95, 95);
    gdi_case_done(dc);
}

static void case_world_translate(HDC dc) {
    /* Maps x to 2x + 3 and y to 1.5y + 4. The second box below, from 12 to 20, goes to columns 27
       to 43 and rows 22 to 34. */
    XFORM xf = {2.0f, 0.0f, 0.0f, 1.5f, 3.0f, 4.0f};
    /* SetWorldTransform fails unless the context is in advanced mode, so this has to come first. */
    SetGraphicsMode(dc, GM_ADVANCED);
    SetWorldTransform(dc, &xf);
    gdi_case_pen_brush(dc, PS_SOLID, 0, RGB(0, 0, 0), RGB(255, 255, 0));
    Rectangle(dc, 1, 1, 11, 11);
    gdi_case_done(dc);
    gdi_case_use(dc, (HPEN)GetStockObject(NULL_PEN), CreateSolidBrush(RGB(0, 0, 255)));
    Rectangle(dc, 12, 12, 20, 20);
    gdi_case_done(dc);
}

/* --- Blits --------------------------------------------------------------------- */

/* A 12 x 10 32-bit source with four coloured quarters and a diagonal. */
static HDC gdi_case_source(HBITMAP* bitmap, HGDIOBJ* old) {
    /* A header alone is enough for the cast to BITMAPINFO below, because an uncompressed 32-bit
       DIB needs no colour table. */
    struct {
        BITMAPINFOHEADER h;
    } bi;
    void* bits = NULL;
    HDC src = CreateCompatibleDC(NULL);
    DWORD* p;
    int x, y;
    memset(&bi, 0, sizeof bi);
    bi.h.biSize = sizeof bi.h;
    bi.h.biWidth = 12;
    /* A negative height makes the rows run from the top down, so row y of the array is row y of
       the picture. */
    bi.h.biHeight = -10;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 32;
    *bitmap = CreateDIBSection(src, (BITMAPINFO*)&bi, DIB_RGB_COLORS, &bits, NULL, 0);
    /* The pixels belong to the bitmap, so this pointer is good for as long as the bitmap exists. */
    p = (DWORD*)bits;
    for (y = 0; y < 10; ++y) {
        for (x = 0; x < 12; ++x) {
            /* A 32-bit pixel reads as 0xRRGGBB: red at the upper left, blue at the upper right,
               green at the lower left and white at the lower right. The diagonal ends at (9, 9),
               as there are ten rows. */
            DWORD c = x < 6 ? (y < 5 ? 0xFF0000 : 0x00FF00) : (y < 5 ? 0x0000FF : 0xFFFFFF);
            if (x == y) c = 0x000000;
            /* A row is 12 * 4 = 48 bytes and needs no padding, so 12 is the stride in pixels. */
            p[y * 12 + x] = c;
        }
    }
    *old = SelectObject(src, *bitmap);
    /* The caller owns the context and the bitmap, and gives them back through gdi_case_source_done
       with the old object stored here. */
    return src;
}

static void gdi_case_source_done(HDC src, HBITMAP bitmap, HGDIOBJ old) {
    /* The bitmap must leave the context before it can be deleted. */
    SelectObject(src, old);
    DeleteObject(bitmap);
    DeleteDC(src);
}

static void case_bitblt_rops(HDC dc) {
    static const DWORD rops[6] = {SRCCOPY, SRCPAINT, SRCAND, SRCINVERT, NOTSRCCOPY, MERGECOPY};
    HBITMAP bitmap;
    HGDIOBJ old, oldBrush;
    HDC src = gdi_case_source(&bitmap, &old);
    int i;
    gdi_case_backdrop(dc, 48, 40);
    /* MERGECOPY combines the source with the selected brush by AND. With green the white quarter
       turns green and the red one black. */
    oldBrush = SelectObject(dc, CreateSolidBrush(RGB(0, 255, 0)));
    for (i = 0; i < 6; ++i) BitBlt(dc, 2 + (i % 3) * 15, 4 + (i / 3) * 16, 12, 10, src, 0, 0, rops[i]);
    /* Covers columns 40 to 51 and rows 36 to 45, of which 8 by 4 pixels are on the surface. The
       source rectangle reaches past the 12 by 10 bitmap as well, but the part that shows reads
       source columns 2 to 9 and rows 2 to 5. */
    BitBlt(dc, 40, 36, 12, 10, src, 2, 2, SRCCOPY); /* partly outside */
    DeleteObject(SelectObject(dc, oldBrush));
    gdi_case_source_done(src, bitmap, old);
}

static void case_stretchblt(HDC dc) {
    HBITMAP bitmap;
    HGDIOBJ old;
    HDC src = gdi_case_source(&bitmap, &old);
    /* Rows and columns that do not fit are dropped, not merged, so no colours arise that the
       source does not have. */
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, 0, 0, 30, 25, src, 0, 0, 12, 10, SRCCOPY);  /* up */
    StretchBlt(dc, 31, 0, 7, 6, src, 0, 0, 12, 10, SRCCOPY);   /* down */
    StretchBlt(dc, 47, 26, -16, 13, src, 0, 0, 12, 10, SRCCOPY); /* mirrored */
    /* Starts at the last source pixel (11, 9) and reads backwards both ways, so the picture
       appears turned by half a circle. */
    StretchBlt(dc, 2, 27, 12, 12, src, 11, 9, -12, -10, SRCCOPY); /* source the other way */
    gdi_case_source_done(src, bitmap, old);
}

static void case_stretchblt_modes(HDC dc) {
    HBITMAP bitmap;
    HGDIOBJ old;
    HDC src = gdi_case_source(&bitmap, &old);
    /* Merges the pixels lost in shrinking by AND, so the black diagonal tends to survive.
       WHITEONBLACK merges them by OR, and COLORONCOLOR drops them. The three copies stand side by
       side at columns 1, 8 and 15, which fits the 24 by 6 surface of this case. */
    SetStretchBltMode(dc, BLACKONWHITE);
    StretchBlt(dc, 1, 1, 5, 4, src, 0, 0, 12, 10, SRCCOPY);
    SetStretchBltMode(dc, WHITEONBLACK);
    StretchBlt(dc, 8, 1, 5, 4, src, 0, 0, 12, 10, SRCCOPY);
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, 15, 1, 5, 4, src, 0, 0, 12, 10, SRCCOPY);
    gdi_case_source_done(src, bitmap, old);
}

/* An 8-bit bottom-up DIB of 10 x 6 pixels with the case colours. */
struct gdi_case_dib8 {
    /* The colours must follow the header directly and number 256, because the struct is passed as
       a BITMAPINFO and the table is looked for there. */
    BITMAPINFOHEADER h;
    RGBQUAD c[256];
    /* Ten pixels are padded to 12 bytes, as DIB scan lines are multiples of four bytes long. */
    BYTE bits[6][12];
};
static void gdi_case_make_dib8(struct gdi_case_dib8* d) {
    int x, y;
    memset(d, 0, sizeof *d);
    d->h.biSize = sizeof d->h;
    d->h.biWidth = 10;
    /* The height is positive, so bits[0] is the bottom row. */
    d->h.biHeight = 6;
    d->h.biPlanes = 1;
    d->h.biBitCount = 8;
    gdi_case_colours(d->c, 8);
    /* The largest index is 5 * 36 + 9 * 4 + 1 = 217, well within the table and just into the grey
       ramp. The extra 1 from column 6 onwards makes the right part use other blue levels. */
    for (y = 0; y < 6; ++y)
        for (x = 0; x < 10; ++x) d->bits[y][x] = (BYTE)(y * 36 + x * 4 + (x > 5 ? 1 : 0));
}

static void case_stretchdibits(HDC dc) {
    struct gdi_case_dib8 d;
    struct {
        BITMAPINFOHEADER h;
        /* Four pixels of three bytes make 12, already a multiple of four, so there is no padding. */
        BYTE bits[4][12];
    } rgb;
    int x, y;
    gdi_case_make_dib8(&d);
    StretchDIBits(dc, 1, 1, 10, 6, 0, 0, 10, 6, d.bits, (BITMAPINFO*)&d, DIB_RGB_COLORS, SRCCOPY);
    /* Three times as wide and twice as high as the source. */
    StretchDIBits(dc, 13, 1, 30, 12, 0, 0, 10, 6, d.bits, (BITMAPINFO*)&d, DIB_RGB_COLORS, SRCCOPY);
    StretchDIBits(dc, 1, 14, 10, 6, 2, 1, 5, 3, d.bits, (BITMAPINFO*)&d, DIB_RGB_COLORS, SRCCOPY);
    /* A negative height draws upwards from row 30 and turns the picture upside down. */
    StretchDIBits(dc, 1, 30, 10, -6, 0, 0, 10, 6, d.bits, (BITMAPINFO*)&d, DIB_RGB_COLORS, SRCCOPY);
    memset(&rgb, 0, sizeof rgb);
    rgb.h.biSize = sizeof rgb.h;
    rgb.h.biWidth = 4;
    rgb.h.biHeight = -4; /* top-down */
    rgb.h.biPlanes = 1;
    rgb.h.biBitCount = 24;
    for (y = 0; y < 4; ++y)
        for (x = 0; x < 4; ++x) {
            /* The bytes of a 24-bit pixel are blue, green, red: blue grows to the right, green
               downwards, and red stays at 200. The largest value is 3 * 80 = 240. */
            rgb.bits[y][3 * x] = (BYTE)(x * 80);
            rgb.bits[y][3 * x + 1] = (BYTE)(y * 80);
            rgb.bits[y][3 * x + 2] = 200;
        }
    StretchDIBits(dc, 20, 20, 24, 18, 0, 0, 4, 4, rgb.bits, (BITMAPINFO*)&rgb, DIB_RGB_COLORS, SRCCOPY);
    /* Drawn with XOR on the white ground: the first pixel (200, 0, 0) comes out as (55, 255, 255).
       The same routine also runs on an 8-bit surface, in the row blits_8. */
    StretchDIBits(dc, 13, 20, 6, 6, 0, 0, 4, 4, rgb.bits, (BITMAPINFO*)&rgb, DIB_RGB_COLORS, SRCINVERT);
}

static void case_setdibitstodevice(HDC dc) {
    struct gdi_case_dib8 d;
    gdi_case_make_dib8(&d);
    SetDIBitsToDevice(dc, 2, 2, 10, 6, 0, 0, 0, 6, d.bits, (BITMAPINFO*)&d, DIB_RGB_COLORS);
    SetDIBitsToDevice(dc, 20, 2, 6, 4, 3, 1, 0, 6, d.bits, (BITMAPINFO*)&d, DIB_RGB_COLORS);
    /* Scan lines 2 to 4 only, from the third row of bits. */
    SetDIBitsToDevice(dc, 2, 20, 10, 6, 0, 0, 2, 3, d.bits[2], (BITMAPINFO*)&d, DIB_RGB_COLORS);
}

static void case_mono_blits(HDC dc) {
    /* Rows are padded to a WORD, so the second byte of each pair is filler. */
    static const BYTE rows[16] = {0xFF, 0, 0x81, 0, 0xBD, 0, 0xA5, 0, 0xA5, 0, 0xBD, 0, 0x81, 0, 0xFF, 0};
    HBITMAP mono = CreateBitmap(8, 8, 1, 1, rows), target, sourceBitmap;
    HDC src = CreateCompatibleDC(NULL), back = CreateCompatibleDC(NULL), colourSource;
    HGDIOBJ old = SelectObject(src, mono), oldTarget, sourceOld;
    /* Going from monochrome to colour, 0 bits take the text colour and 1 bits the background
       colour of the destination, so both have to be set before the blits. */
    SetTextColor(dc, RGB(255, 0, 0));
    SetBkColor(dc, RGB(0, 0, 255));
    BitBlt(dc, 2, 2, 8, 8, src, 0, 0, SRCCOPY);
    StretchBlt(dc, 12, 2, 16, 16, src, 0, 0, 8, 8, SRCCOPY);
    /* Colour to monochrome: the source's background colour becomes white. */
    colourSource = gdi_case_source(&sourceBitmap, &sourceOld);
    /* Created without contents; the 12 by 10 blit below covers it completely before it is read. */
    target = CreateBitmap(12, 10, 1, 1, NULL);
    oldTarget = SelectObject(back, target);
    /* Set on the source context, since its background colour decides which pixels become white.
       Here it is the blue upper right quarter, a block of 6 by 5 pixels, and the rest becomes
       black. */
    SetBkColor(colourSource, RGB(0, 0, 255));
    BitBlt(back, 0, 0, 12, 10, colourSource, 0, 0, SRCCOPY);
    /* Black and white replace the red and blue from above, so the monochrome picture is shown in
       its own two colours. */
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
    BitBlt(dc, 30, 2, 12, 10, back, 0, 0, SRCCOPY);
    /* The bitmaps are taken out of their contexts before they and the contexts are deleted. */
    SelectObject(back, oldTarget);
    DeleteObject(target);
    gdi_case_source_done(colourSource, sourceBitmap, sourceOld);
    SelectObject(src, old);
    DeleteObject(mono);
    DeleteDC(src);
    DeleteDC(back);
}

static void case_bitblt_overlap(HDC dc) {
    HBRUSH b = CreateSolidBrush(RGB(255, 0, 0));
    RECT r = {2, 2, 20, 12};
    FillRect(dc, &r, b);
    DeleteObject(b);
    /* Source and destination share pixels, so the result must be as if the whole source had been
       read first. At (8, 6) red meets red and turns black; at (20, 12) red meets white and gives
       (0, 255, 255). */
    BitBlt(dc, 8, 6, 20, 12, dc, 2, 2, SRCINVERT);
    /* Copies rows 4 to 19 to rows 20 to 35, so this time the two areas do not touch. */
    BitBlt(dc, 10, 20, 30, 16, dc, 6, 4, SRCCOPY);
}

/* --- Other depths -------------------------------------------------------------- */

static void case_colours_on_indexed(HDC dc) {
    /* Some of these are in the 8-bit table, such as (51, 102, 153) at index 36 + 2 * 6 + 3 = 51.
       Others, such as (250, 10, 10), are not, and so show how a colour is fitted to the table. */
    static const COLORREF colours[8] = {RGB(255, 0, 0),   RGB(250, 10, 10), RGB(128, 128, 128), RGB(100, 150, 200),
                                        RGB(0, 0, 0),     RGB(10, 20, 30),  RGB(255, 255, 0),   RGB(51, 102, 153)};
    int i;
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    for (i = 0; i < 8; ++i) {
        HGDIOBJ old = SelectObject(dc, CreateSolidBrush(colours[i]));
        Rectangle(dc, 1 + (i % 4) * 11, 1 + (i / 4) * 14, 12 + (i % 4) * 11, 15 + (i / 4) * 14);
        DeleteObject(SelectObject(dc, old));
        /* Sets the same colour as a single pixel, so the choice made for a pixel can be compared
           with that made for a brush. */
        SetPixel(dc, 2 + i * 5, 34, colours[i]);
    }
    SelectObject(dc, oldPen);
    /* The case selects no pen of its own for this line, so it is drawn with the one the context
       came with. */
    MoveToEx(dc, 0, 38, NULL);
    LineTo(dc, 48, 38);
}

static void case_rops_on_indexed(HDC dc) {
    gdi_case_backdrop(dc, 48, 40);
    PatBlt(dc, 2, 2, 10, 10, BLACKNESS);
    PatBlt(dc, 14, 2, 10, 10, WHITENESS);
    PatBlt(dc, 26, 2, 20, 10, DSTINVERT);
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(255, 0, 0), RGB(0, 0, 255));
    /* On an indexed surface NOT and XOR work on the stored indices, so the colours that appear
       depend on the order of the table. */
    SetROP2(dc, R2_NOT);
    Rectangle(dc, 2, 16, 22, 36);
    SetROP2(dc, R2_XORPEN);
    Rectangle(dc, 26, 16, 46, 36);
    gdi_case_done(dc);
}

/* --- Curves and wide pens (compared within a tolerance) --------------------- */

static void case_ellipses(HDC dc) {
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(0, 0, 0), RGB(255, 200, 0));
    Ellipse(dc, 2, 2, 30, 22);
    Ellipse(dc, 32, 2, 46, 38);
    /* Five pixels each way, so small that a different rounding of the curve changes its shape
       noticeably. */
    Ellipse(dc, 4, 26, 9, 31);
    gdi_case_done(dc);
    gdi_case_use(dc, (HPEN)GetStockObject(NULL_PEN), CreateSolidBrush(RGB(0, 128, 255)));
    Ellipse(dc, 12, 24, 30, 38);
    gdi_case_done(dc);
}

static void case_roundrect(HDC dc) {
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(128, 0, 0), RGB(220, 220, 255));
    RoundRect(dc, 2, 2, 46, 20, 12, 8);
    /* The corner ellipse of 30 by 30 is larger than the box of 20 by 16, so the corners have to be
       limited to the box. */
    RoundRect(dc, 4, 22, 24, 38, 30, 30);
    gdi_case_done(dc);
}

static void case_arcs(HDC dc) {
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(0, 0, 0), RGB(0, 0, 0));
    /* The last two points give directions from the centre (16, 16): from the right to the top. In
       the default counterclockwise direction that is a quarter of the ellipse. */
    Arc(dc, 2, 2, 30, 30, 30, 16, 16, 2);
    /* Again from the right to the top, but going clockwise, which makes the next arc three
       quarters long. The direction stays set afterwards. */
    SetArcDirection(dc, AD_CLOCKWISE);
    Arc(dc, 20, 8, 46, 38, 46, 23, 33, 8);
    gdi_case_done(dc);
}

static void case_chord_pie(HDC dc) {
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(0, 0, 128), RGB(128, 255, 128));
    /* The ends of the arc are joined by a straight line, while Pie joins them through the centre.
       The slice below runs from the right to the top, a quarter. */
    Chord(dc, 2, 2, 30, 26, 30, 6, 2, 20);
    Pie(dc, 18, 12, 46, 38, 46, 25, 32, 12);
    gdi_case_done(dc);
}

static void case_arcto_anglearc(HDC dc) {
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(160, 0, 160), RGB(0, 0, 0));
    MoveToEx(dc, 2, 38, NULL);
    /* Draws a line from the current position (2, 38) to the start of the arc at (28, 16), then
       goes over the top to (4, 16). The LineTo after it starts from there. */
    ArcTo(dc, 4, 4, 28, 28, 28, 16, 4, 16);
    LineTo(dc, 24, 38);
    MoveToEx(dc, 30, 38, NULL);
    /* Centre (36, 20), radius 10, from 30 degrees through 200 counterclockwise to 230. A line from
       (30, 38) leads to its start, and the last LineTo goes on from its end. */
    AngleArc(dc, 36, 20, 10, 30.0f, 200.0f);
    LineTo(dc, 47, 2);
    gdi_case_done(dc);
}

static void case_beziers(HDC dc) {
    /* One start point and three more for a curve, so 7 points make two curves. The controls on
       both sides of (24, 20) lie on one line through it, which makes the join smooth. */
    static const POINT curve[7] = {{2, 38}, {10, 0}, {20, 40}, {24, 20}, {28, 0}, {40, 0}, {46, 38}};
    static const POINT more[3] = {{20, 30}, {30, 38}, {2, 2}};
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(0, 0, 0), RGB(0, 0, 0));
    PolyBezier(dc, curve, 7);
    MoveToEx(dc, 46, 2, NULL);
    /* Takes the current position (46, 2) as its start, so the count is a multiple of three. It
       ends at (2, 2), where the next line begins. */
    PolyBezierTo(dc, more, 3);
    LineTo(dc, 2, 20);
    gdi_case_done(dc);
}

static void case_polydraw(HDC dc) {
    static const POINT pts[8] = {{4, 4}, {40, 4}, {44, 20}, {20, 30}, {4, 20}, {30, 34}, {40, 38}, {46, 30}};
    /* PT_BEZIERTO has to come in threes, and the close flag sits on the last of them, drawing a
       line from (4, 20) back to the figure's start at (4, 4). */
    static const BYTE types[8] = {PT_MOVETO, PT_LINETO, PT_BEZIERTO, PT_BEZIERTO, PT_BEZIERTO | PT_CLOSEFIGURE,
                                  PT_MOVETO, PT_LINETO, PT_LINETO};
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(0, 128, 0), RGB(0, 0, 0));
    PolyDraw(dc, pts, types, 8);
    LineTo(dc, 2, 38);
    gdi_case_done(dc);
}

static void case_wide_pens(HDC dc) {
    static const POINT bend[3] = {{26, 36}, {36, 20}, {46, 36}};
    gdi_case_pen_brush(dc, PS_SOLID, 5, RGB(0, 0, 200), RGB(255, 255, 0));
    MoveToEx(dc, 6, 6, NULL);
    LineTo(dc, 40, 12);
    /* The pen lies centred on the edge, so the 5-pixel outline reaches about two pixels outside
       the box. */
    Rectangle(dc, 6, 20, 20, 34);
    Polyline(dc, bend, 3);
    gdi_case_done(dc);
}

static void case_inside_frame(HDC dc) {
    /* PS_INSIDEFRAME moves the 6-pixel outline inwards until it fits the box. The PS_SOLID pen of
       the same width further down straddles the edge, about three pixels to either side. */
    gdi_case_pen_brush(dc, PS_INSIDEFRAME, 6, RGB(200, 0, 0), RGB(200, 200, 200));
    Rectangle(dc, 2, 2, 22, 22);
    Ellipse(dc, 24, 2, 46, 38);
    gdi_case_done(dc);
    gdi_case_pen_brush(dc, PS_SOLID, 6, RGB(0, 0, 0), RGB(200, 200, 200));
    Rectangle(dc, 4, 26, 20, 38);
    gdi_case_done(dc);
}

static void case_geometric_pens(HDC dc) {
    static const POINT bend[3] = {{4, 16}, {20, 4}, {36, 16}};
    static const POINT low[3] = {{8, 34}, {24, 22}, {40, 34}};
    LOGBRUSH lb = {BS_SOLID, RGB(0, 100, 0), 0};
    HGDIOBJ old = SelectObject(dc, ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_MITER, 5, &lb, 0, NULL));
    Polyline(dc, bend, 3);
    /* Selecting the second pen releases the first, which is deleted in the same step. Square caps
       reach half the pen's width past the end points, where the flat ones above stop at them. */
    DeleteObject(SelectObject(dc, ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_SQUARE | PS_JOIN_BEVEL, 5, &lb, 0, NULL)));
    Polyline(dc, low, 3);
    DeleteObject(SelectObject(dc, old));
}

/* (The reference draws ellipses under a rotation axis-aligned in their turned
   bounds, so only polygons are compared here.) */
static void case_rotated(HDC dc) {
    static const POINT tri[3] = {{2, 18}, {20, 20}, {6, 30}};
    /* A turn by 30 degrees (cosine 0.866, sine 0.5), clockwise on screen as y points down, then a
       shift by (24, 2). The corner (24, 0) of the box goes to about (44.8, 14) and (0, 14) to
       about (17, 14.1). */
    XFORM xf = {0.8660254f, 0.5f, -0.5f, 0.8660254f, 24.0f, 2.0f};
    SetGraphicsMode(dc, GM_ADVANCED);
    SetWorldTransform(dc, &xf);
    gdi_case_pen_brush(dc, PS_SOLID, 0, RGB(0, 0, 0), RGB(0, 200, 200));
    Rectangle(dc, 0, 0, 24, 14);
    Polygon(dc, tri, 3);
    gdi_case_done(dc);
}

/* --- Clipping, regions and paths ---------------------------------------------- */

/* A clip of two rectangles less a third, then every kind of drawing through it. */
static void case_clip_fills(HDC dc) {
    static const POINT line[3] = {{0, 0}, {47, 39}, {0, 39}};
    RECT all = {0, 0, 48, 40};
    HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 0, 160));
    HGDIOBJ oldBrush;
    IntersectClipRect(dc, 4, 4, 44, 36);
    /* Cuts a hole at columns 14 to 33 and rows 10 to 25 out of the clip 4 to 43 by 4 to 35. */
    ExcludeClipRect(dc, 14, 10, 34, 26);
    FillRect(dc, &all, hatch);
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(200, 0, 0), RGB(255, 200, 0));
    Polygon(dc, gdi_case_star, 5);
    Polyline(dc, line, 3);
    gdi_case_done(dc);
    oldBrush = SelectObject(dc, CreateSolidBrush(RGB(0, 200, 100)));
    /* Rows 16 to 21 lie beside the hole, so the band shows at columns 4 to 13 and 34 to 43. */
    PatBlt(dc, 0, 16, 48, 6, PATINVERT);
    Rectangle(dc, 30, 2, 47, 12);
    DeleteObject(SelectObject(dc, oldBrush));
    DeleteObject(hatch);
}

/* A clip region of a star and stripes: blits, stretched bits and dashes through it. */
static void case_clip_region(HDC dc) {
    struct gdi_case_dib8 d;
    /* CombineRgn writes into a region that must exist already, so clip starts as an empty one. */
    HRGN star = CreatePolygonRgn(gdi_case_star, 5, WINDING), stripe, clip = CreateRectRgn(0, 0, 0, 0);
    HBITMAP bitmap;
    HGDIOBJ old, oldPen;
    HDC src = gdi_case_source(&bitmap, &old);
    int i;
    for (i = 0; i < 4; ++i) {
        stripe = CreateRectRgn(0, 3 + i * 10, 48, 6 + i * 10);
        CombineRgn(clip, clip, stripe, RGN_OR);
        DeleteObject(stripe);
    }
    /* Where a stripe crosses the star the two cancel out. The pixel (24, 4), set near the end,
       lies in both and must stay unpainted, while (24, 20) lies in the star alone and is painted. */
    CombineRgn(clip, clip, star, RGN_XOR);
    /* The context takes a copy, so clip can be deleted while the clipping stays in force. The
       backdrop is drawn after this call, which leaves the ground outside the clip white. */
    SelectClipRgn(dc, clip);
    gdi_case_backdrop(dc, 48, 40);
    StretchBlt(dc, 0, 0, 36, 30, src, 0, 0, 12, 10, SRCCOPY);
    gdi_case_make_dib8(&d);
    StretchDIBits(dc, 20, 10, 28, 30, 0, 0, 10, 6, d.bits, (BITMAPINFO*)&d, DIB_RGB_COLORS, SRCCOPY);
    BitBlt(dc, 30, 0, 12, 10, src, 0, 0, SRCINVERT);
    oldPen = SelectObject(dc, CreatePen(PS_DASHDOT, 1, RGB(0, 0, 0)));
    MoveToEx(dc, 0, 20, NULL);
    LineTo(dc, 48, 12);
    DeleteObject(SelectObject(dc, oldPen));
    SetPixel(dc, 24, 4, RGB(255, 0, 255));
    SetPixel(dc, 24, 20, RGB(255, 0, 255));
    DeleteObject(clip);
    DeleteObject(star);
    gdi_case_source_done(src, bitmap, old);
}

/* Plain 24-bit copies through a clip of many rectangles. */
static void case_clip_copies(HDC dc) {
    struct {
        BITMAPINFOHEADER h;
        /* Eight pixels of three bytes make 24, a multiple of four, so the rows need no padding. */
        BYTE bits[8][24];
    } rgb;
    HRGN clip = CreateRectRgn(0, 0, 0, 0), cell;
    int x, y;
    /* Joins the cells whose column and row add up to an even number: 15 of the 30 cells of 8 by 8
       pixels, like the dark fields of a chessboard. */
    for (y = 0; y < 5; ++y)
        for (x = 0; x < 6; ++x)
            if ((x + y) % 2 == 0) {
                cell = CreateRectRgn(x * 8, y * 8, x * 8 + 8, y * 8 + 8);
                CombineRgn(clip, clip, cell, RGN_OR);
                DeleteObject(cell);
            }
    memset(&rgb, 0, sizeof rgb);
    rgb.h.biSize = sizeof rgb.h;
    rgb.h.biWidth = 8;
    rgb.h.biHeight = 8;
    rgb.h.biPlanes = 1;
    rgb.h.biBitCount = 24;
    for (y = 0; y < 8; ++y)
        for (x = 0; x < 8; ++x) {
            rgb.bits[y][3 * x] = (BYTE)(x * 30);
            rgb.bits[y][3 * x + 1] = (BYTE)(y * 30);
            rgb.bits[y][3 * x + 2] = 128;
        }
    SelectClipRgn(dc, clip);
    SetStretchBltMode(dc, COLORONCOLOR);
    /* Scales by 5.5 across and 4.5 down, so the source pixels do not line up with the cells of the
       clip. */
    StretchDIBits(dc, 2, 2, 44, 36, 0, 0, 8, 8, rgb.bits, (BITMAPINFO*)&rgb, DIB_RGB_COLORS, SRCCOPY);
    DeleteObject(clip);
}

/* A clip saved, changed and restored, each state drawn with. */
static void case_clip_saved(HDC dc) {
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255)), green = CreateSolidBrush(RGB(0, 160, 0));
    RECT all = {0, 0, 48, 40};
    IntersectClipRect(dc, 4, 4, 44, 36);
    /* The first saved state, holding the plain clip of 4 to 43 by 4 to 35. The second SaveDC adds
       the hole. */
    SaveDC(dc);
    ExcludeClipRect(dc, 10, 10, 38, 30);
    FillRect(dc, &all, red);
    SaveDC(dc);
    /* Removes the clip altogether, so the intersection below starts from the full surface and
       green reaches the corner. */
    SelectClipRgn(dc, NULL);
    IntersectClipRect(dc, 0, 0, 8, 8);
    FillRect(dc, &all, green);
    /* A positive number names a saved state, so this goes back to the first one and discards the
       second. It relies on the context having no saved states when the case starts. The hole is
       gone, and blue covers columns 4 to 43 in rows 20 to 35. */
    RestoreDC(dc, 1);
    all.top = 20;
    FillRect(dc, &all, blue);
    DeleteObject(red);
    DeleteObject(blue);
    DeleteObject(green);
}

/* The meta region bounds whatever clip comes after it, and stays when the clip goes. */
static void case_clip_meta(HDC dc) {
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255));
    RECT all = {0, 0, 48, 40}, low = {0, 30, 48, 40};
    IntersectClipRect(dc, 6, 6, 42, 34);
    /* Moves the current clip into the meta region and leaves the clip itself open again. */
    SetMetaRgn(dc);
    /* Within the meta region this lets through columns 6 to 23 and rows 6 to 19. */
    IntersectClipRect(dc, 0, 0, 24, 20);
    FillRect(dc, &all, red);
    /* The clip is dropped but the meta region still bounds the drawing, so blue covers columns 6
       to 41 in rows 30 to 33. */
    SelectClipRgn(dc, NULL);
    FillRect(dc, &low, blue);
    DeleteObject(red);
    DeleteObject(blue);
}

/* Clip rectangles in logical units under a scaled, moved mapping. */
static void case_clip_mapped(HDC dc) {
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 4, 4, NULL);
    SetViewportExtEx(dc, 6, 5, NULL);
    SetViewportOrgEx(dc, 3, 2, NULL);
    /* The mapping takes x to 3 + 1.5x and y to 2 + 1.25y, so this clip goes from (6, 4.5) to (42,
       32) in pixels. The mapping has to be in place first, as the corners are converted when the
       call is made. */
    IntersectClipRect(dc, 2, 2, 26, 24);
    ExcludeClipRect(dc, 8, 8, 14, 14);
    /* The offset is in logical units too: 2 and 1 move the clip, hole included, by 3 and 1.25
       pixels. */
    OffsetClipRgn(dc, 2, 1);
    gdi_case_pen_brush(dc, PS_SOLID, 0, RGB(0, 0, 0), RGB(100, 180, 255));
    /* Reaches past the clip on all sides, so what is seen is the shape of the clip itself. */
    Rectangle(dc, -2, -2, 40, 40);
    MoveToEx(dc, 0, 30, NULL);
    LineTo(dc, 30, 0);
    gdi_case_done(dc);
}

/* Regions painted: filled, painted with XOR, framed and inverted, in logical units. */
static void case_regions_painted(HDC dc) {
    HRGN a = CreateRectRgn(2, 2, 20, 16), b = CreatePolygonRgn(gdi_case_star, 5, ALTERNATE), c = CreateRectRgn(0, 0, 0, 0);
    HBRUSH brush = CreateSolidBrush(RGB(0, 120, 0)), frame = CreateHatchBrush(HS_CROSS, RGB(200, 0, 0));
    HGDIOBJ old;
    gdi_case_backdrop(dc, 48, 40);
    CombineRgn(c, a, b, RGN_XOR);
    FillRgn(dc, a, brush);
    /* The region calls take their coordinates as logical units, so from here the same regions
       appear 4 pixels to the right and 3 down. */
    SetViewportOrgEx(dc, 4, 3, NULL);
    old = SelectObject(dc, CreateSolidBrush(RGB(255, 0, 255)));
    SetROP2(dc, R2_XORPEN);
    /* Uses the selected brush and the raster operation, unlike FillRgn above, which is given its
       brush. R2_COPYPEN is put back before the frame is drawn. */
    PaintRgn(dc, c);
    SetROP2(dc, R2_COPYPEN);
    FrameRgn(dc, b, frame, 2, 1);
    SetViewportOrgEx(dc, 0, 0, NULL);
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 2, 2, NULL);
    SetViewportExtEx(dc, 3, 5, NULL);
    /* With the scale of 1.5 by 2.5 the region from (2, 2) to (20, 16) covers (3, 5) to (30, 40). */
    InvertRgn(dc, a);
    SetMapMode(dc, MM_TEXT);
    DeleteObject(SelectObject(dc, old));
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(c);
    DeleteObject(brush);
    DeleteObject(frame);
}

/* Paths of lines painted: stroked and filled, filled by winding, stroked dashed. */
static void case_paths_painted(HDC dc) {
    static const POINT open[4] = {{30, 4}, {46, 4}, {46, 18}, {36, 12}};
    static const POINT zig[5] = {{2, 38}, {10, 26}, {18, 38}, {26, 26}, {34, 38}};
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(0, 0, 160), RGB(255, 220, 0));
    /* Until EndPath the drawing calls are recorded and nothing appears on the surface. */
    BeginPath(dc);
    Rectangle(dc, 2, 2, 14, 12);
    Polyline(dc, open, 4); /* filled as if closed */
    MoveToEx(dc, 16, 2, NULL);
    LineTo(dc, 26, 12);
    LineTo(dc, 16, 12);
    /* Joins (16, 12) back to (16, 2), so the triangle's last side is stroked as well; the open
       line before it gets no such side. */
    CloseFigure(dc);
    EndPath(dc);
    /* Uses the pen and brush selected at this moment and discards the path, so it has to come
       before gdi_case_done. */
    StrokeAndFillPath(dc);
    gdi_case_done(dc);
    gdi_case_use(dc, (HPEN)GetStockObject(NULL_PEN), CreateSolidBrush(RGB(128, 0, 128)));
    SetPolyFillMode(dc, WINDING);
    SetViewportOrgEx(dc, 2, 4, NULL);
    BeginPath(dc);
    Polygon(dc, gdi_case_star, 5);
    EndPath(dc);
    SetViewportOrgEx(dc, 0, 0, NULL); /* the path keeps the pixels it was given */
    FillPath(dc);
    gdi_case_done(dc);
    gdi_case_pen_brush(dc, PS_DOT, 1, RGB(0, 0, 0), RGB(0, 0, 0));
    BeginPath(dc);
    Polyline(dc, zig, 5);
    EndPath(dc);
    StrokePath(dc);
    gdi_case_done(dc);
}

/* Clips made of paths: a polygon, then a rectangle taken away. */
static void case_clip_path(HDC dc) {
    RECT all = {0, 0, 48, 40};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255));
    BeginPath(dc);
    Polygon(dc, gdi_case_star, 5);
    EndPath(dc);
    /* The path becomes a region by the current fill mode, the default ALTERNATE, so the middle of
       the star is left out. The call uses the path up, and a new one is needed for the next step. */
    SelectClipPath(dc, RGN_COPY);
    FillRect(dc, &all, red);
    BeginPath(dc);
    Rectangle(dc, 10, 8, 40, 30);
    EndPath(dc);
    /* Takes the box away from the star's clip, so blue reaches just the parts of the star outside
       it from row 16 down. */
    SelectClipPath(dc, RGN_DIFF);
    all.top = 16;
    FillRect(dc, &all, blue);
    DeleteObject(red);
    DeleteObject(blue);
}

/* A monochrome surface black, then white where the clip lets through, as coverage masks are made. */
static void case_clip_mono(HDC dc) {
    RECT all = {0, 0, 48, 40};
    HRGN clip = CreatePolygonRgn(gdi_case_star, 5, ALTERNATE);
    /* The whole surface is blackened before the clip is set; afterwards the parts outside it could
       no longer be reached. */
    FillRect(dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
    SelectClipRgn(dc, clip);
    ExcludeClipRect(dc, 20, 0, 26, 40);
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    DeleteObject(clip);
}

/* Curved paths painted (the reference flattens them coarsely), and curves and wide pens through a clip. */
static void case_paths_curved(HDC dc) {
    gdi_case_pen_brush(dc, PS_SOLID, 1, RGB(0, 0, 0), RGB(120, 200, 255));
    BeginPath(dc);
    Ellipse(dc, 2, 2, 26, 20);
    RoundRect(dc, 24, 4, 46, 24, 10, 8);
    MoveToEx(dc, 4, 38, NULL);
    /* A line leads from (4, 38) to (4, 35), then the arc runs counterclockwise through the bottom
       to (30, 35). Its lowest part goes past row 39 and off the surface. */
    ArcTo(dc, 4, 22, 30, 48, 4, 35, 30, 35);
    EndPath(dc);
    StrokeAndFillPath(dc);
    gdi_case_done(dc);
}

static void case_clip_curves(HDC dc) {
    HRGN clip = CreatePolygonRgn(gdi_case_star, 5, WINDING);
    SelectClipRgn(dc, clip);
    /* Cuts a band of rows 18 to 21 through the star, so the ellipse and the thick line are
       interrupted as well as bounded. */
    ExcludeClipRect(dc, 0, 18, 48, 22);
    gdi_case_pen_brush(dc, PS_SOLID, 5, RGB(0, 0, 200), RGB(255, 160, 0));
    Ellipse(dc, 4, 4, 44, 36);
    MoveToEx(dc, 0, 38, NULL);
    LineTo(dc, 48, 2);
    gdi_case_done(dc);
    DeleteObject(clip);
}

/* A path widened with a flat, mitred pen and with a round one, then filled. */
static void case_widened(HDC dc) {
    static const POINT bend[3] = {{6, 6}, {40, 6}, {40, 18}};
    static const POINT low[3] = {{6, 26}, {24, 34}, {42, 26}};
    LOGBRUSH lb = {BS_SOLID, RGB(0, 0, 0), 0};
    /* pen and, below, brush hold the context's former objects, to be selected back at the end, not
       the ones created here. */
    HGDIOBJ pen = SelectObject(dc, ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_JOIN_MITER, 6, &lb, 0, NULL));
    HGDIOBJ brush = SelectObject(dc, CreateSolidBrush(RGB(0, 128, 0)));
    /* A widened outline can overlap itself at the bends; WINDING keeps such places filled. */
    SetPolyFillMode(dc, WINDING);
    BeginPath(dc);
    Polyline(dc, bend, 3);
    EndPath(dc);
    /* Replaces the path by the outline its stroke would have with the pen selected now, so the pen
       must be in place before this call. FillPath then fills that outline with the green brush and
       does not use the pen's colour. */
    WidenPath(dc);
    FillPath(dc);
    /* A plain pen of this width has round ends and joins. */
    DeleteObject(SelectObject(dc, CreatePen(PS_SOLID, 5, RGB(0, 0, 0))));
    BeginPath(dc);
    Polyline(dc, low, 3);
    EndPath(dc);
    WidenPath(dc);
    FillPath(dc);
    DeleteObject(SelectObject(dc, pen));
    DeleteObject(SelectObject(dc, brush));
}

/* One routine can stand in several rows, such as case_colours_on_indexed at 8, 4 and 1 bits, so a
   change to it shows in all of them. Rows without GDI_CASE_EXACT carry a tolerance of 1 to 3
   pixels instead. */
static const struct gdi_case gdi_cases[] = {
    {"rect_pen_brush", 48, 40, 32, GDI_CASE_EXACT, case_rect_pen_brush},
    {"rect_null_pen", 48, 40, 32, GDI_CASE_EXACT, case_rect_null_pen},
    {"rect_null_brush", 48, 40, 32, GDI_CASE_EXACT, case_rect_null_brush},
    {"fillrect", 48, 40, 32, GDI_CASE_EXACT, case_fillrect},
    {"patblt", 48, 40, 32, GDI_CASE_EXACT, case_patblt},
    {"polygon_alternate", 48, 40, 32, GDI_CASE_EXACT, case_polygon_alternate},
    {"polygon_winding", 48, 40, 32, GDI_CASE_EXACT, case_polygon_winding},
    {"polygon_slanted", 48, 40, 32, GDI_CASE_EXACT, case_polygon_slanted},
    {"polygon_pen", 48, 40, 32, GDI_CASE_EXACT, case_polygon_pen},
    {"polypolygon", 48, 40, 32, GDI_CASE_EXACT, case_polypolygon},
    {"polypolygon_winding", 48, 40, 32, GDI_CASE_EXACT, case_polypolygon_winding},
    {"lines", 48, 40, 32, GDI_CASE_EXACT, case_lines},
    {"polyline", 48, 40, 32, GDI_CASE_EXACT, case_polyline},
    {"polypolyline", 48, 40, 32, GDI_CASE_EXACT, case_polypolyline},
    {"dashes", 48, 40, 32, GDI_CASE_EXACT, case_dashes},
    {"dashed_polyline", 48, 40, 32, GDI_CASE_EXACT, case_dashed_polyline},
    {"setpixel", 48, 40, 32, GDI_CASE_EXACT, case_setpixel},
    {"hatches", 48, 40, 32, GDI_CASE_EXACT, case_hatches},
    {"hatch_origin", 48, 40, 32, GDI_CASE_EXACT, case_hatch_origin},
    {"pattern_brushes", 48, 40, 32, GDI_CASE_EXACT, case_pattern_brushes},
    {"rop2", 48, 40, 32, GDI_CASE_EXACT, case_rop2},
    {"negative_extents", 48, 40, 32, GDI_CASE_EXACT, case_negative_extents},
    {"lometric", 48, 40, 32, GDI_CASE_EXACT, case_lometric},
    {"isotropic", 48, 40, 32, GDI_CASE_EXACT, case_isotropic},
    {"world_translate", 48, 40, 32, GDI_CASE_EXACT, case_world_translate},
    {"bitblt_rops", 48, 40, 32, GDI_CASE_EXACT, case_bitblt_rops},
    {"stretchblt", 48, 40, 32, GDI_CASE_EXACT, case_stretchblt},
    {"stretchblt_modes", 24, 6, 32, GDI_CASE_EXACT, case_stretchblt_modes},
    {"stretchdibits", 48, 40, 32, GDI_CASE_EXACT, case_stretchdibits},
    {"setdibitstodevice", 48, 40, 32, GDI_CASE_EXACT, case_setdibitstodevice},
    {"mono_blits", 48, 40, 32, GDI_CASE_EXACT, case_mono_blits},
    {"bitblt_overlap", 48, 40, 32, GDI_CASE_EXACT, case_bitblt_overlap},
    {"rect_24_bottom_up", 48, 40, 24, GDI_CASE_EXACT | GDI_CASE_BOTTOM_UP, case_rect_pen_brush},
    {"polygon_24", 48, 40, 24, GDI_CASE_EXACT, case_polygon_pen},
    {"colours_8", 48, 40, 8, GDI_CASE_EXACT, case_colours_on_indexed},
    {"colours_4", 48, 40, 4, GDI_CASE_EXACT, case_colours_on_indexed},
    {"colours_1", 48, 40, 1, GDI_CASE_EXACT, case_colours_on_indexed},
    {"rops_8", 48, 40, 8, GDI_CASE_EXACT, case_rops_on_indexed},
    {"rops_1", 48, 40, 1, GDI_CASE_EXACT, case_rops_on_indexed},
    {"blits_8", 48, 40, 8, GDI_CASE_EXACT, case_stretchdibits},
    {"ellipses", 48, 40, 32, GDI_CASE_NEAR(1), case_ellipses},
    {"roundrect", 48, 40, 32, GDI_CASE_NEAR(1), case_roundrect},
    {"arcs", 48, 40, 32, GDI_CASE_NEAR(1), case_arcs},
    {"chord_pie", 48, 40, 32, GDI_CASE_NEAR(2), case_chord_pie},
    {"arcto_anglearc", 48, 40, 32, GDI_CASE_NEAR(1), case_arcto_anglearc},
    {"beziers", 48, 40, 32, GDI_CASE_NEAR(1), case_beziers},
    {"polydraw", 48, 40, 32, GDI_CASE_NEAR(1), case_polydraw},
    {"wide_pens", 48, 40, 32, GDI_CASE_NEAR(2), case_wide_pens},
    {"inside_frame", 48, 40, 32, GDI_CASE_NEAR(2), case_inside_frame},
    {"geometric_pens", 48, 40, 32, GDI_CASE_NEAR(2), case_geometric_pens},
    {"rotated", 48, 40, 32, GDI_CASE_EXACT, case_rotated},
    {"clip_fills", 48, 40, 32, GDI_CASE_EXACT, case_clip_fills},
    {"clip_region", 48, 40, 32, GDI_CASE_EXACT, case_clip_region},
    {"clip_copies", 48, 40, 24, GDI_CASE_EXACT | GDI_CASE_BOTTOM_UP, case_clip_copies},
    {"clip_saved", 48, 40, 32, GDI_CASE_EXACT, case_clip_saved},
    {"clip_meta", 48, 40, 32, GDI_CASE_EXACT, case_clip_meta},
    {"clip_mapped", 48, 40, 32, GDI_CASE_EXACT, case_clip_mapped},
    {"regions_painted", 48, 40, 32, GDI_CASE_EXACT, case_regions_painted},
    {"paths_painted", 48, 40, 32, GDI_CASE_EXACT, case_paths_painted},
    {"clip_path", 48, 40, 32, GDI_CASE_EXACT, case_clip_path},
    {"clip_mono", 48, 40, 1, GDI_CASE_EXACT, case_clip_mono},
    {"paths_curved", 48, 40, 32, GDI_CASE_NEAR(3), case_paths_curved},
    {"clip_curves", 48, 40, 32, GDI_CASE_NEAR(2), case_clip_curves},
    {"widened", 48, 40, 32, GDI_CASE_NEAR(2), case_widened},
};

/* Follows the table as rows are added. It needs the array itself; a pointer to it would give a
   wrong count. */
#define GDI_CASE_COUNT ((int)(sizeof gdi_cases / sizeof gdi_cases[0]))

#endif
