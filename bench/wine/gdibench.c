/* The drawing-interface benchmark's calls under Wine, timed in the program:
   prints "polygons_ms N", "clipped_ms N" and "stretch_ms N", the best of
   three runs each. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "GdiBenchCalls.h"

/* Times come from the performance counter, converted to milliseconds. The program runs plain
   polygons, clipped polygons and a picture stretch in turn, three times each, and prints the
   smallest time. Both polygon tests share one routine that takes the drawing function as a pointer
   and covers the bitmap's whole life, while the stretch test times the blit alone. */
static double now_ms(void) {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return (double)t.QuadPart * 1000.0 / (double)f.QuadPart;
}

static double polygons(unsigned char* rows, void (*draw)(HDC)) {
    struct {
        BITMAPINFOHEADER h;
    } bi;
    void* bits = NULL;
    double start = now_ms();
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP dib;
    HGDIOBJ old;
    /* Zeroing also sets the compression to BI_RGB; at 24 bits there is no colour table, so the
       header alone serves as a BITMAPINFO. */
    memset(&bi, 0, sizeof bi);
    bi.h.biSize = sizeof bi.h;
    bi.h.biWidth = GDI_BENCH_WIDTH;
    bi.h.biHeight = GDI_BENCH_HEIGHT;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 24;
    dib = CreateDIBSection(dc, (BITMAPINFO*)&bi, DIB_RGB_COLORS, &bits, NULL, 0);
    old = SelectObject(dc, dib);
    PatBlt(dc, 0, 0, GDI_BENCH_WIDTH, GDI_BENCH_HEIGHT, WHITENESS);
    draw(dc);
    /* GetDIBits requires that the bitmap is not selected into a context, so this must come before
       it. */
    SelectObject(dc, old);
    GetDIBits(dc, dib, 0, GDI_BENCH_HEIGHT, rows, (BITMAPINFO*)&bi, DIB_RGB_COLORS);
    DeleteObject(dib);
    DeleteDC(dc);
    return now_ms() - start;
}

static double stretch(const BITMAPINFOHEADER* header, const unsigned char* picture) {
    HDC screen = GetDC(NULL), dc = CreateCompatibleDC(screen);
    /* Made from the screen context, because a new memory context holds a monochrome bitmap and
       would yield another one. */
    HBITMAP target = CreateCompatibleBitmap(screen, GDI_BENCH_STRETCH_WIDTH, GDI_BENCH_STRETCH_HEIGHT);
    HGDIOBJ old = SelectObject(dc, target);
    double start, took;
    SetStretchBltMode(dc, COLORONCOLOR);
    start = now_ms();
    StretchDIBits(dc, 0, 0, GDI_BENCH_STRETCH_WIDTH, GDI_BENCH_STRETCH_HEIGHT, 0, 0, GDI_BENCH_STRETCH_FROM_WIDTH,
                  GDI_BENCH_STRETCH_FROM_HEIGHT, picture, (const BITMAPINFO*)header, DIB_RGB_COLORS, SRCCOPY);
    /* GDI may batch calls, so the flush makes the clock cover the finished stretch. */
    GdiFlush();
    took = now_ms() - start;
    SelectObject(dc, old);
    DeleteObject(target);
    DeleteDC(dc);
    ReleaseDC(NULL, screen);
    return took;
}

int main(void) {
    /* DIB rows are padded to four bytes: a width of 5 needs 15 bytes and takes 16. GetDIBits
       writes rows of this size into the buffer. */
    const size_t rowBytes = (GDI_BENCH_WIDTH * 3 + 3) / 4 * 4;
    const size_t pictureBytes = (size_t)(GDI_BENCH_STRETCH_FROM_WIDTH * 3 + 3) / 4 * 4 * GDI_BENCH_STRETCH_FROM_HEIGHT;
    unsigned char* rows = (unsigned char*)malloc(rowBytes * GDI_BENCH_HEIGHT);
    unsigned char* picture = (unsigned char*)malloc(pictureBytes);
    BITMAPINFOHEADER header;
    double best = 1e30, t;
    int i;
    if (!rows || !picture) return 1;
    for (i = 0; i < 3; ++i)
        if ((t = polygons(rows, gdi_bench_polygons)) < best) best = t;
    printf("polygons_ms %.3f\n", best);
    best = 1e30;
    for (i = 0; i < 3; ++i)
        if ((t = polygons(rows, gdi_bench_clipped_polygons)) < best) best = t;
    printf("clipped_ms %.3f\n", best);
    /* The source picture is built once, outside the timed part. */
    gdi_bench_picture(&header, picture);
    best = 1e30;
    for (i = 0; i < 3; ++i)
        if ((t = stretch(&header, picture)) < best) best = t;
    printf("stretch_ms %.3f\n", best);
    free(rows);
    free(picture);
    return 0;
}
