/* The drawing calls the drawing-interface benchmark times, the same code for
   this library (C++) and for the reference program under Wine (C). Include
   after the interface's declarations. */
#ifndef KFF_GDI_BENCH_CALLS_H
#define KFF_GDI_BENCH_CALLS_H

#define GDI_BENCH_WIDTH 2000
#define GDI_BENCH_HEIGHT 1500
#define GDI_BENCH_POLYGONS 100000
#define GDI_BENCH_POINTS 10
#define GDI_BENCH_COLOURS 16
/* The clip of the clipped fills: 40 x 25 cells of the bitmap, one rectangle
   in each, so that the region holds 1000 rectangles in 25 bands. */
#define GDI_BENCH_CLIP_COLUMNS 40
#define GDI_BENCH_CLIP_ROWS 25
/* StretchDIBits: a 3000 x 2250 24-bit picture onto 4000 x 3000 pixels. */
#define GDI_BENCH_STRETCH_FROM_WIDTH 3000
#define GDI_BENCH_STRETCH_FROM_HEIGHT 2250
#define GDI_BENCH_STRETCH_WIDTH 4000
#define GDI_BENCH_STRETCH_HEIGHT 3000

static unsigned gdi_bench_random(unsigned* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

/* Polygon n of the run: ten points within 100 pixels of a centre anywhere
   on the bitmap, and the index of its colour. */
static int gdi_bench_polygon(unsigned* state, POINT* points) {
    const int cx = (int)(gdi_bench_random(state) % GDI_BENCH_WIDTH), cy = (int)(gdi_bench_random(state) % GDI_BENCH_HEIGHT);
    int i;
    for (i = 0; i < GDI_BENCH_POINTS; ++i) {
        points[i].x = cx + (int)(gdi_bench_random(state) % 201) - 100;
        points[i].y = cy + (int)(gdi_bench_random(state) % 201) - 100;
    }
    return (int)(gdi_bench_random(state) % GDI_BENCH_COLOURS);
}

static COLORREF gdi_bench_colour(int index) { return RGB(index * 16, 255 - index * 12, (index * 77) & 0xFF); }

/* Fills every polygon with the alternate rule and no outline. */
static void gdi_bench_polygons(HDC dc) {
    HBRUSH brushes[GDI_BENCH_COLOURS];
    HGDIOBJ oldBrush, oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    POINT points[GDI_BENCH_POINTS];
    unsigned state = 12345;
    int i;
    for (i = 0; i < GDI_BENCH_COLOURS; ++i) brushes[i] = CreateSolidBrush(gdi_bench_colour(i));
    oldBrush = SelectObject(dc, brushes[0]);
    for (i = 0; i < GDI_BENCH_POLYGONS; ++i) {
        SelectObject(dc, brushes[gdi_bench_polygon(&state, points)]);
        Polygon(dc, points, GDI_BENCH_POINTS);
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    for (i = 0; i < GDI_BENCH_COLOURS; ++i) DeleteObject(brushes[i]);
}

/* Rectangle n of the clip, apart from its neighbours on every side. */
static RECT gdi_bench_clip_rect(int n) {
    const int cw = GDI_BENCH_WIDTH / GDI_BENCH_CLIP_COLUMNS, ch = GDI_BENCH_HEIGHT / GDI_BENCH_CLIP_ROWS;
    const int column = n % GDI_BENCH_CLIP_COLUMNS, row = n / GDI_BENCH_CLIP_COLUMNS;
    RECT r;
    r.left = column * cw + 2 + (column * 7) % 9;
    r.right = r.left + cw * 3 / 5;
    r.top = row * ch + 3;
    r.bottom = r.top + ch * 3 / 4;
    return r;
}

/* The same fills through the clip, built the way a player builds one: a
   rectangle region, then the others joined in. */
static void gdi_bench_clipped_polygons(HDC dc) {
    RECT r = gdi_bench_clip_rect(0);
    HRGN clip = CreateRectRgn(r.left, r.top, r.right, r.bottom);
    int i;
    for (i = 1; i < GDI_BENCH_CLIP_COLUMNS * GDI_BENCH_CLIP_ROWS; ++i) {
        HRGN piece;
        r = gdi_bench_clip_rect(i);
        piece = CreateRectRgn(r.left, r.top, r.right, r.bottom);
        CombineRgn(clip, clip, piece, RGN_OR);
        DeleteObject(piece);
    }
    SelectClipRgn(dc, clip);
    gdi_bench_polygons(dc);
    SelectClipRgn(dc, NULL);
    DeleteObject(clip);
}

/* The picture that is stretched: a pattern of colours, rows bottom-up. */
static void gdi_bench_picture(BITMAPINFOHEADER* header, unsigned char* bits) {
    const int stride = (GDI_BENCH_STRETCH_FROM_WIDTH * 3 + 3) / 4 * 4;
    int x, y;
    memset(header, 0, sizeof *header);
    header->biSize = sizeof *header;
    header->biWidth = GDI_BENCH_STRETCH_FROM_WIDTH;
    header->biHeight = GDI_BENCH_STRETCH_FROM_HEIGHT;
    header->biPlanes = 1;
    header->biBitCount = 24;
    for (y = 0; y < GDI_BENCH_STRETCH_FROM_HEIGHT; ++y) {
        unsigned char* row = bits + (size_t)y * stride;
        for (x = 0; x < GDI_BENCH_STRETCH_FROM_WIDTH; ++x) {
            row[3 * x] = (unsigned char)(x * 7 + y);
            row[3 * x + 1] = (unsigned char)(y * 3);
            row[3 * x + 2] = (unsigned char)(x ^ y);
        }
    }
}

#endif
