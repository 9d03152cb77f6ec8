/* Reference playback of metafiles: records an enhanced and a Windows
   metafile of its own (DIR/wine-shapes.emf, DIR/wine-shapes.wmf, and the
   blits and fills of DIR/wine-blits.emf and DIR/wine-fills.wmf), then plays
   those and the metafiles other programs wrote (FIXTURES/metafiles/) into
   32-bit DIB sections, written to DIR/metafiles.bin in the format of
   primitives.bin. Every picture goes onto METAFILE_WIDTH x METAFILE_HEIGHT:
   an enhanced metafile with PlayEnhMetaFile over the whole bitmap, a Windows
   metafile in MM_ANISOTROPIC with the viewport over the whole bitmap and the
   window on its placeable header's box (or the bitmap's size without one). */
#include <windows.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "metafile_cases.h"
#include "reference_files.h"

/* The same drawing calls on either kind of recording context. */
static void draw_shapes(HDC dc, int enhanced) {
    static const POINT triangle[3] = {{20, 140}, {60, 90}, {100, 140}};
    static const POINT zigzag[4] = {{110, 90}, {130, 140}, {150, 90}, {190, 140}};
    static const POINT two[7] = {{120, 20}, {180, 20}, {150, 60}, {130, 70}, {190, 70}, {190, 80}, {130, 80}};
    static const INT counts[2] = {3, 4};
    static const POINT curve[4] = {{10, 80}, {40, 40}, {70, 120}, {100, 80}};
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colours[2];
    } bi;
    unsigned char rows[4 * 4];
    HPEN thick = CreatePen(PS_SOLID, 3, RGB(0, 0, 0));
    HPEN dashed = CreatePen(PS_DASH, 1, RGB(128, 0, 128));
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 128, 0));
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    static const RECT box = {58, 126, 100, 146};
    LOGFONTA lf;
    HFONT font;
    int i;

    SelectObject(dc, thick);
    SelectObject(dc, red);
    Rectangle(dc, 10, 10, 90, 70);
    SelectObject(dc, hatch);
    SetBkColor(dc, RGB(255, 255, 0));
    Polygon(dc, triangle, 3);
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, dashed);
    Polyline(dc, zigzag, 4);
    SelectObject(dc, blue);
    SelectObject(dc, GetStockObject(NULL_PEN));
    SetPolyFillMode(dc, WINDING);
    PolyPolygon(dc, two, counts, 2);
    SelectObject(dc, thick);
    PolyBezier(dc, curve, 4);
    Ellipse(dc, 100, 95, 140, 125);
    Pie(dc, 150, 95, 190, 135, 190, 115, 170, 95);
    Arc(dc, 20, 75, 60, 115, 60, 95, 20, 95);

    /* Half-pixel units inside a saved state. */
    SaveDC(dc);
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 2, 2, NULL);
    SetViewportExtEx(dc, 1, 1, NULL);
    SetWindowOrgEx(dc, -100, -200, NULL);
    RoundRect(dc, 0, 0, 80, 60, 20, 20);
    RestoreDC(dc, -1);

    if (enhanced) {
        /* Turned a sixth of a turn about (160, 40). */
        XFORM xf;
        const double a = 3.14159265358979 / 6;
        SetGraphicsMode(dc, GM_ADVANCED);
        xf.eM11 = (FLOAT)cos(a);
        xf.eM12 = (FLOAT)sin(a);
        xf.eM21 = (FLOAT)-sin(a);
        xf.eM22 = (FLOAT)cos(a);
        xf.eDx = 160;
        xf.eDy = 40;
        SetWorldTransform(dc, &xf);
        SelectObject(dc, red);
        Rectangle(dc, -15, -10, 15, 10);
        ModifyWorldTransform(dc, NULL, MWT_IDENTITY);
    }

    /* Text in a face of its own. */
    memset(&lf, 0, sizeof lf);
    lf.lfHeight = -14;
    lf.lfWeight = FW_BOLD;
    strcpy(lf.lfFaceName, "Arial");
    font = CreateFontIndirectA(&lf);
    SelectObject(dc, font);
    SetTextColor(dc, RGB(0, 96, 0));
    TextOutA(dc, 95, 2, "Kff", 3);
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(200, 200, 255));
    ExtTextOutA(dc, 60, 128, ETO_OPAQUE, &box, "wmf", 3, NULL);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);

    /* A 4 x 4 one-bit DIB stretched to 16 x 16. */
    memset(&bi, 0, sizeof bi);
    bi.h.biSize = sizeof bi.h;
    bi.h.biWidth = 4;
    bi.h.biHeight = 4;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 1;
    bi.colours[0].rgbRed = 255;
    bi.colours[1].rgbBlue = 255;
    memset(rows, 0, sizeof rows);
    for (i = 0; i < 4; ++i) rows[4 * i] = (unsigned char)(i % 2 ? 0xA0 : 0x50);
    StretchDIBits(dc, 175, 5, 16, 16, 0, 0, 4, 4, rows, (BITMAPINFO*)&bi, DIB_RGB_COLORS, SRCCOPY);

    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(thick);
    DeleteObject(dashed);
    DeleteObject(red);
    DeleteObject(hatch);
    DeleteObject(blue);
}

/* A 16 x 16 32-bit DIB section in a memory context: quarters of red, green,
   blue and white, opaque; with `fading`, its alpha falls from left to right
   and the colours are premultiplied by it. */
static HDC make_source(HDC like, int fading, HBITMAP* bitmap) {
    BITMAPINFO bi;
    void* bits = NULL;
    HDC mem = CreateCompatibleDC(like);
    int x, y;
    memset(&bi, 0, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 16;
    bi.bmiHeader.biHeight = -16;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    *bitmap = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    SelectObject(mem, *bitmap);
    for (y = 0; y < 16; ++y) {
        for (x = 0; x < 16; ++x) {
            static const unsigned quarters[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
            const unsigned c = quarters[(y >= 8) * 2 + (x >= 8)];
            const unsigned a = fading ? 255u - 16u * (unsigned)x : 255u;
            const unsigned r = ((c >> 16) & 0xFF) * a / 255, g = ((c >> 8) & 0xFF) * a / 255, b = (c & 0xFF) * a / 255;
            ((unsigned*)bits)[16 * y + x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    return mem;
}

/* Blits of bitmaps with masks, transparency and alpha, shaded fills and a
   flood fill, on an enhanced recording context. */
static void draw_blits(HDC dc) {
    static const POINT slanted[3] = {{160, 8}, {192, 16}, {150, 40}};
    static const unsigned short checks[8] = {0xCC00, 0xCC00, 0x3300, 0x3300, 0xCC00, 0xCC00, 0x3300, 0x3300};
    TRIVERTEX v[7];
    GRADIENT_RECT rects[2] = {{0, 1}, {2, 3}};
    GRADIENT_TRIANGLE triangle = {4, 5, 6};
    BLENDFUNCTION fade = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}, half = {AC_SRC_OVER, 0, 128, 0};
    HBITMAP plainBitmap, fadingBitmap, mask = CreateBitmap(8, 8, 1, 1, checks);
    HDC plain = make_source(dc, 0, &plainBitmap), fading = make_source(dc, 1, &fadingBitmap);
    HBRUSH teal = CreateSolidBrush(RGB(0, 128, 128)), orange = CreateSolidBrush(RGB(255, 160, 0));
    HDC screen = GetDC(NULL);
    HGDIOBJ old;
    WORD glyphs[5];
    LOGFONTA lf;
    HFONT font;

    /* A stripe under the blended ones shows what they let through. */
    SelectObject(dc, GetStockObject(NULL_PEN));
    SelectObject(dc, teal);
    Rectangle(dc, 0, 20, 130, 30);
    TransparentBlt(dc, 8, 8, 32, 32, plain, 0, 0, 16, 16, RGB(255, 255, 255));
    AlphaBlend(dc, 48, 8, 32, 32, fading, 0, 0, 16, 16, fade);
    AlphaBlend(dc, 88, 8, 32, 32, plain, 0, 0, 16, 16, half);
    MaskBlt(dc, 130, 8, 16, 16, plain, 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, PATCOPY));
    PlgBlt(dc, slanted, plain, 0, 0, 16, 16, NULL, 0, 0);

    memset(v, 0, sizeof v);
    v[0].x = 8, v[0].y = 50, v[0].Red = 0xFF00;
    v[1].x = 92, v[1].y = 70, v[1].Blue = 0xFF00;
    v[2].x = 100, v[2].y = 50, v[2].Green = 0xFF00;
    v[3].x = 192, v[3].y = 70, v[3].Red = 0xFF00, v[3].Green = 0xFF00;
    v[4].x = 10, v[4].y = 80, v[4].Red = 0xFF00;
    v[5].x = 90, v[5].y = 84, v[5].Green = 0xFF00;
    v[6].x = 40, v[6].y = 142, v[6].Blue = 0xFF00;
    GradientFill(dc, v, 4, &rects[0], 1, GRADIENT_FILL_RECT_H);
    GradientFill(dc, v, 4, &rects[1], 1, GRADIENT_FILL_RECT_V);
    GradientFill(dc, v, 7, &triangle, 1, GRADIENT_FILL_TRIANGLE);

    /* Text given as glyph indices of the face the screen finds for Arial. */
    memset(&lf, 0, sizeof lf);
    lf.lfHeight = -12;
    strcpy(lf.lfFaceName, "Arial");
    font = CreateFontIndirectA(&lf);
    old = SelectObject(screen, font);
    if (GetGlyphIndicesW(screen, L"Kff 1", 5, glyphs, 0) == 5) {
        SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        ExtTextOutW(dc, 10, 36, ETO_GLYPH_INDEX, NULL, (LPCWSTR)glyphs, 5, NULL);
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
    }
    SelectObject(screen, old);
    DeleteObject(font);

    /* A ring, filled inside up to its border. */
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Ellipse(dc, 110, 80, 190, 140);
    SelectObject(dc, orange);
    ExtFloodFill(dc, 150, 110, RGB(0, 0, 0), FLOODFILLBORDER);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));

    DeleteDC(plain);
    DeleteDC(fading);
    DeleteObject(plainBitmap);
    DeleteObject(fadingBitmap);
    DeleteObject(mask);
    DeleteObject(teal);
    DeleteObject(orange);
    ReleaseDC(NULL, screen);
}

/* Flood fills on a Windows recording context: up to a border, and over an area of one colour. */
static void draw_fills(HDC dc) {
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0)), red = CreateSolidBrush(RGB(255, 0, 0));
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Ellipse(dc, 10, 10, 90, 90);
    Rectangle(dc, 30, 30, 70, 70);
    SelectObject(dc, red);
    FloodFill(dc, 20, 50, RGB(0, 0, 0));
    SelectObject(dc, GetStockObject(NULL_PEN));
    SelectObject(dc, green);
    Rectangle(dc, 110, 20, 190, 100);
    SelectObject(dc, blue);
    ExtFloodFill(dc, 150, 60, RGB(0, 255, 0), FLOODFILLSURFACE);
    /* A clip taken away again: the rectangle after it is drawn whole. */
    IntersectClipRect(dc, 0, 0, 100, 150);
    SelectClipRgn(dc, NULL);
    SelectObject(dc, red);
    Rectangle(dc, 80, 110, 120, 140);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(green);
    DeleteObject(red);
    DeleteObject(blue);
}

/* Wine leaves the bytes after the zero of a font record's full name and
   style as they were in memory: zeroed here, so that the recording is the
   same every time. */
static int settle_font_records(const char* path) {
    long size = 0, at = 0;
    unsigned char* bytes = read_all(path, &size);
    FILE* f;
    if (!bytes) return 0;
    while (at + 8 <= size) {
        const unsigned long type = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | (unsigned long)bytes[at + 3] << 24;
        const long length = (long)(bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | (unsigned long)bytes[at + 7] << 24);
        if (length < 8 || at + length > size) break;
        if (type == EMR_EXTCREATEFONTINDIRECTW && length >= 12 + 92 + 128 + 64) {
            /* elfFullName (64 characters) at 104, elfStyle (32) at 232. */
            static const long fields[2][2] = {{104, 64}, {232, 32}};
            int k;
            for (k = 0; k < 2; ++k) {
                unsigned char* text = bytes + at + fields[k][0];
                long i, end = fields[k][1];
                for (i = 0; i < end && (text[2 * i] || text[2 * i + 1]); ++i) {
                }
                if (i < end) memset(text + 2 * i, 0, (size_t)(2 * (end - i)));
            }
        }
        at += length;
    }
    f = fopen(path, "wb");
    if (!f) return 0;
    fwrite(bytes, 1, (size_t)size, f);
    fclose(f);
    free(bytes);
    return 1;
}

static int record(const char* dir) {
    char path[1024];
    RECT frame;
    HDC dc, screen = GetDC(NULL);
    HENHMETAFILE emf;
    HMETAFILE wmf;
    /* The frame of the 200 x 150 pixels drawn, in 0.01 mm of the screen. */
    frame.left = 0;
    frame.top = 0;
    frame.right = MulDiv(200 * 100, GetDeviceCaps(screen, HORZSIZE), GetDeviceCaps(screen, HORZRES));
    frame.bottom = MulDiv(150 * 100, GetDeviceCaps(screen, VERTSIZE), GetDeviceCaps(screen, VERTRES));
    ReleaseDC(NULL, screen);
    snprintf(path, sizeof path, "%s\\wine-shapes.emf", dir);
    dc = CreateEnhMetaFileA(NULL, path, &frame, "kff\0shapes\0");
    if (!dc) return 0;
    draw_shapes(dc, 1);
    emf = CloseEnhMetaFile(dc);
    if (!emf) return 0;
    DeleteEnhMetaFile(emf);
    if (!settle_font_records(path)) return 0;
    snprintf(path, sizeof path, "%s\\wine-shapes.wmf", dir);
    dc = CreateMetaFileA(path);
    if (!dc) return 0;
    draw_shapes(dc, 0);
    wmf = CloseMetaFile(dc);
    if (!wmf) return 0;
    DeleteMetaFile(wmf);
    snprintf(path, sizeof path, "%s\\wine-blits.emf", dir);
    dc = CreateEnhMetaFileA(NULL, path, &frame, "kff\0blits\0");
    if (!dc) return 0;
    draw_blits(dc);
    emf = CloseEnhMetaFile(dc);
    if (!emf) return 0;
    DeleteEnhMetaFile(emf);
    if (!settle_font_records(path)) return 0;
    snprintf(path, sizeof path, "%s\\wine-fills.wmf", dir);
    dc = CreateMetaFileA(path);
    if (!dc) return 0;
    draw_fills(dc);
    wmf = CloseMetaFile(dc);
    if (!wmf) return 0;
    DeleteMetaFile(wmf);
    return 1;
}

static int play(FILE* out, const char* path, const char* name) {
    struct {
        BITMAPINFOHEADER h;
    } bi;
    void* bits = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP dib;
    HGDIOBJ old;
    RECT all;
    long size = 0;
    unsigned char* bytes = read_all(path, &size);
    const int stride = METAFILE_WIDTH * 4;
    char label[32];
    int y;
    if (!bytes) return 0;
    memset(&bi, 0, sizeof bi);
    bi.h.biSize = sizeof bi.h;
    bi.h.biWidth = METAFILE_WIDTH;
    bi.h.biHeight = -METAFILE_HEIGHT;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 32;
    dib = CreateDIBSection(dc, (BITMAPINFO*)&bi, DIB_RGB_COLORS, &bits, NULL, 0);
    if (!dib) return 0;
    old = SelectObject(dc, dib);
    SetRect(&all, 0, 0, METAFILE_WIDTH, METAFILE_HEIGHT);
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    if (size >= 4 && bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) {
        HENHMETAFILE emf = SetEnhMetaFileBits((UINT)size, bytes);
        if (!emf) return 0;
        PlayEnhMetaFile(dc, emf, &all);
        DeleteEnhMetaFile(emf);
    } else {
        HMETAFILE wmf;
        int skip = 0;
        SetMapMode(dc, MM_ANISOTROPIC);
        SetViewportExtEx(dc, METAFILE_WIDTH, METAFILE_HEIGHT, NULL);
        SetWindowExtEx(dc, METAFILE_WIDTH, METAFILE_HEIGHT, NULL);
        if (size >= 22 && bytes[0] == 0xD7 && bytes[1] == 0xCD && bytes[2] == 0xC6 && bytes[3] == 0x9A) {
            const short left = (short)(bytes[6] | bytes[7] << 8), top = (short)(bytes[8] | bytes[9] << 8);
            const short right = (short)(bytes[10] | bytes[11] << 8), bottom = (short)(bytes[12] | bytes[13] << 8);
            SetWindowOrgEx(dc, left, top, NULL);
            SetWindowExtEx(dc, right - left, bottom - top, NULL);
            skip = 22;
        }
        wmf = SetMetaFileBitsEx((UINT)(size - skip), bytes + skip);
        if (!wmf) return 0;
        PlayMetaFile(dc, wmf);
        DeleteMetaFile(wmf);
    }
    GdiFlush();
    memset(label, 0, sizeof label);
    strncpy(label, name, sizeof label - 1);
    fwrite(label, 1, 32, out);
    put32(out, METAFILE_WIDTH);
    put32(out, METAFILE_HEIGHT);
    put32(out, 32);
    put32(out, (unsigned)stride);
    for (y = 0; y < METAFILE_HEIGHT; ++y) fwrite((const char*)bits + (size_t)y * stride, 1, (size_t)stride, out);
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    free(bytes);
    return 1;
}

int main(int argc, char** argv) {
    char path[1024];
    const char* dir = argc > 1 ? argv[1] : ".";
    const char* fixtures = argc > 2 ? argv[2] : ".";
    FILE* out;
    int i;
    if (!record(dir)) return 1;
    snprintf(path, sizeof path, "%s\\metafiles.bin", dir);
    out = fopen(path, "wb");
    if (!out) return 1;
    fwrite("KGDIPIX1", 1, 8, out);
    for (i = 0; i < METAFILE_CASE_COUNT; ++i) {
        const char* name = metafile_cases[i].name;
        char source[1024];
        if (strncmp(name, "wine-", 5) == 0) snprintf(source, sizeof source, "%s\\%s", dir, name);
        else snprintf(source, sizeof source, "%s\\metafiles\\%s", fixtures, name);
        if (!play(out, source, name)) {
            fprintf(stderr, "cannot play %s\n", source);
            return 2;
        }
    }
    fclose(out);
    return 0;
}
