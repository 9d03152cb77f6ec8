/* Call sequences recorded into metafiles by this library (the kept
   recordings in fixtures/recordings/) and drawn straight into a bitmap by the
   reference program under Wine, which also plays the kept recordings: the
   same code compiled as C there and as C++ by the tests here. Each case draws
   onto RECORDING_WIDTH x RECORDING_HEIGHT pixels, white beforehand, in the
   text mapping. Include after the interface's declarations. */
#ifndef KFF_RECORDING_CASES_H
#define KFF_RECORDING_CASES_H

#include <string.h>

/* The cases use fixed coordinates laid out for this size, up to x = 96 and y = 64, so a change
   here also needs new coordinates and new recordings. */
#define RECORDING_WIDTH 96
#define RECORDING_HEIGHT 64

typedef void (*recording_case_fn)(HDC dc);

struct recording_case {
    /* Also the base name of the kept recordings and of the output labels, so renaming a case means
       renaming its fixture files. */
    const char* name;
    /* When 0, the playback program skips the .wmf recording and plays the .emf alone. */
    int wmf; /* a Windows metafile has records for every call */
    recording_case_fn draw;
};

static void recording_shapes(HDC dc) {
    /* The edges cross, giving the middle a winding number of 2: WINDING fills it, where ALTERNATE
       would leave a hole. */
    static const POINT star[5] = {{48, 2}, {60, 40}, {26, 16}, {70, 16}, {36, 40}};
    static const POINT twin[6] = {{2, 40}, {20, 40}, {10, 60}, {74, 44}, {94, 44}, {84, 62}};
    static const INT counts[2] = {3, 3};
    HPEN pen = CreatePen(PS_SOLID, 3, RGB(200, 0, 0));
    HPEN dash = CreatePen(PS_DASH, 1, RGB(0, 0, 160));
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 140, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, blue);
    Rectangle(dc, 4, 4, 30, 24);
    RoundRect(dc, 70, 4, 92, 30, 10, 8);
    SelectObject(dc, hatch);
    /* In the default opaque mode this colour fills the gaps between hatch lines; after the switch
       to TRANSPARENT below, the gaps of the hatch and of the dashed pen keep what lies beneath. */
    SetBkColor(dc, RGB(255, 255, 0));
    SetPolyFillMode(dc, WINDING);
    Polygon(dc, star, 5);
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, dash);
    /* Allowed here because the dashed pen has just replaced this one in the device context. */
    DeleteObject(pen);
    Ellipse(dc, 40, 42, 70, 62);
    SelectObject(dc, blue);
    SetPolyFillMode(dc, ALTERNATE);
    PolyPolygon(dc, twin, counts, 2);
    /* Arcs run counterclockwise by default, so going from the right end to the left end draws the
       upper half; the pie below is likewise the upper right quarter. */
    Arc(dc, 4, 26, 34, 46, 34, 36, 4, 36);
    Pie(dc, 70, 30, 94, 50, 94, 40, 82, 30);
    MoveToEx(dc, 0, 63, NULL);
    LineTo(dc, 95, 52);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(dash);
    DeleteObject(blue);
    DeleteObject(hatch);
}

static void recording_text(HDC dc) {
    /* Distances between character origins: starting at x = 52, the characters stand at 52, 64, 74
       and 86. */
    static const INT advances[4] = {12, 10, 12, 9};
    static const WCHAR wide[4] = {0x5A, 0x6F, 0xEB, 0};
    static const RECT box = {50, 2, 94, 22};
    LOGFONTA lf;
    HFONT sans, serif;
    HGDIOBJ old;
    memset(&lf, 0, sizeof lf);
    /* A negative height asks for the character height, without internal leading; a positive one
       would mean the cell height. */
    lf.lfHeight = -16;
    strcpy(lf.lfFaceName, "Arial");
    sans = CreateFontIndirectA(&lf);
    lf.lfHeight = -14;
    lf.lfItalic = 1;
    lf.lfWeight = FW_BOLD;
    strcpy(lf.lfFaceName, "Times New Roman");
    serif = CreateFontIndirectA(&lf);
    old = SelectObject(dc, sans);
    SetTextColor(dc, RGB(0, 0, 200));
    SetBkColor(dc, RGB(255, 255, 0));
    TextOutA(dc, 2, 2, "Kelm", 4);
    ExtTextOutA(dc, 52, 4, ETO_OPAQUE | ETO_CLIPPED, &box, "Wave", 4, advances);
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, serif);
    SetTextColor(dc, RGB(180, 0, 0));
    ExtTextOutW(dc, 4, 26, 0, NULL, wide, 3, NULL);
    /* The reference point now marks the right end of the baseline, so the text ends at x = 92
       instead of starting there. */
    SetTextAlign(dc, TA_RIGHT | TA_BASELINE);
    TextOutA(dc, 92, 58, "right", 5);
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    SelectObject(dc, old);
    DeleteObject(sans);
    DeleteObject(serif);
}

static void recording_bitmaps(HDC dc) {
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD table[4];
    } bi;
    struct {
        BITMAPINFOHEADER h;
        DWORD rows[16];
    } pattern;
    BYTE bits[16];
    HBRUSH brush;
    HGDIOBJ old;
    int i;
    memset(&bi, 0, sizeof bi);
    bi.h.biSize = sizeof bi.h;
    bi.h.biWidth = 4;
    bi.h.biHeight = 4;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 8;
    bi.h.biCompression = BI_RGB;
    /* Without this count an 8-bit DIB implies 256 colours, and GDI would read past the four-entry
       table. */
    bi.h.biClrUsed = 4;
    bi.table[0].rgbRed = 255;
    bi.table[1].rgbGreen = 255;
    bi.table[2].rgbBlue = 255;
    bi.table[3].rgbGreen = 200;
    bi.table[3].rgbBlue = 200;
    /* Gives diagonal stripes: 0 1 2 3, then 1 2 3 0, and so on. Each index stays below 4, within
       the table, and rows of 4 bytes need no padding. */
    for (i = 0; i < 16; ++i) bits[i] = (BYTE)((i % 4 + i / 4) % 4);
    StretchDIBits(dc, 2, 2, 32, 32, 0, 0, 4, 4, bits, (BITMAPINFO*)&bi, DIB_RGB_COLORS, SRCCOPY);
    StretchDIBits(dc, 36, 2, 16, 16, 1, 1, 2, 2, bits, (BITMAPINFO*)&bi, DIB_RGB_COLORS, SRCCOPY);
    SetDIBitsToDevice(dc, 56, 2, 4, 4, 0, 0, 0, 4, bits, (BITMAPINFO*)&bi, DIB_RGB_COLORS);
    PatBlt(dc, 2, 36, 20, 10, BLACKNESS);
    /* Overlaps the black block at x 10 to 22, y 36 to 40, which turns white, and also inverts the
       bottom rows of the first stretched bitmap. */
    PatBlt(dc, 10, 30, 20, 10, DSTINVERT);
    memset(&pattern, 0, sizeof pattern);
    pattern.h.biSize = sizeof pattern.h;
    pattern.h.biWidth = 4;
    pattern.h.biHeight = 4;
    pattern.h.biPlanes = 1;
    pattern.h.biBitCount = 32;
    pattern.h.biCompression = BI_RGB;
    /* Three colours repeated over rows of four pixels shift by one pixel a row, so a flipped or
       misaligned pattern shows. */
    for (i = 0; i < 16; ++i) pattern.rows[i] = i % 3 == 0 ? 0xFF0000 : i % 3 == 1 ? 0x00C000 : 0x202080;
    /* Takes a packed DIB: the pixels must follow the header directly, as an uncompressed 32-bit
       DIB has no colour table. */
    brush = CreateDIBPatternBrushPt(&pattern, DIB_RGB_COLORS);
    old = SelectObject(dc, brush);
    Rectangle(dc, 40, 30, 92, 60);
    SelectObject(dc, old);
    DeleteObject(brush);
}

static void recording_mapping(HDC dc) {
    HBRUSH red = CreateSolidBrush(RGB(220, 0, 0));
    HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
    HGDIOBJ old = SelectObject(dc, red);
    /* Saved with the red brush selected, so RestoreDC brings back both that brush and the text
       mapping for the last rectangle. */
    SaveDC(dc);
    /* Has to come before the extents, which the text mapping ignores. */
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 200, 100, NULL);
    SetViewportExtEx(dc, 96, 64, NULL);
    OffsetWindowOrgEx(dc, -10, -6, NULL);
    OffsetViewportOrgEx(dc, 2, 2, NULL);
    /* Device x is (x + 10) * 96 / 200 + 2, so 0 to 80 lands on about 6.8 to 45.2. */
    Rectangle(dc, 0, 0, 80, 40);
    /* Multiplies the horizontal window extent by 3/2, from 200 to 300, and leaves the vertical one
       at 100. */
    ScaleWindowExtEx(dc, 3, 2, 1, 1, NULL);
    SelectObject(dc, green);
    Ellipse(dc, 60, 30, 280, 90);
    RestoreDC(dc, -1);
    Rectangle(dc, 70, 2, 94, 20);
    SelectObject(dc, old);
    DeleteObject(red);
    DeleteObject(green);
}

/* Enhanced metafiles only. */
static void recording_transforms(HDC dc) {
    static const POINT curve[3] = {{40, 20}, {10, 62}, {4, 50}};
    /* A rotation without scaling, as 0.8² + 0.6² = 1: x' = 0.8x - 0.6y + 40 and y' = 0.6x + 0.8y +
       2, which takes (30, 16) to (54.4, 32.8). */
    XFORM turn = {0.8f, 0.6f, -0.6f, 0.8f, 40.0f, 2.0f};
    HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
    HBRUSH hatch = CreateHatchBrush(HS_CROSS, RGB(0, 0, 200));
    HPEN pen = CreatePen(PS_SOLID, 3, RGB(200, 0, 0));
    HGDIOBJ oldBrush = SelectObject(dc, green);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HRGN region;
    /* World transforms are refused outside the advanced mode. */
    SetGraphicsMode(dc, GM_ADVANCED);
    SetWorldTransform(dc, &turn);
    Rectangle(dc, 0, 0, 30, 16);
    /* The transform must be the identity again before the return to GM_COMPATIBLE at the end,
       which would fail otherwise. */
    ModifyWorldTransform(dc, NULL, MWT_IDENTITY);
    BeginPath(dc);
    MoveToEx(dc, 4, 30, NULL);
    LineTo(dc, 30, 30);
    /* Starts at the current position (30, 30); the first two points are controls and the third,
       (4, 50), is the end, from which CloseFigure goes back to (4, 30). */
    PolyBezierTo(dc, curve, 3);
    CloseFigure(dc);
    EndPath(dc);
    StrokeAndFillPath(dc);
    IntersectClipRect(dc, 50, 4, 94, 60);
    ExcludeClipRect(dc, 64, 20, 80, 36);
    region = CreateRectRgn(0, 0, 96, 50);
    /* Leaves x 50 to 94, y 4 to 50, minus the excluded hole. The region is copied, so it can be
       deleted at once. */
    ExtSelectClipRgn(dc, region, RGN_AND);
    DeleteObject(region);
    SelectObject(dc, hatch);
    Rectangle(dc, 40, 0, 96, 64);
    SelectClipRgn(dc, NULL);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(green);
    DeleteObject(hatch);
    DeleteObject(pen);
    SetGraphicsMode(dc, GM_COMPATIBLE);
}

static const struct recording_case recording_cases[] = {
    {"shapes", 1, recording_shapes},
    {"text", 1, recording_text},
    {"bitmaps", 1, recording_bitmaps},
    {"mapping", 1, recording_mapping},
    {"transforms", 0, recording_transforms},
};

#define RECORDING_CASE_COUNT ((int)(sizeof recording_cases / sizeof recording_cases[0]))

#endif
