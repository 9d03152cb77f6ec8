/* Reference renderings: every case of gdi_cases.h drawn into a DIB section,
   written to DIR/primitives.bin, and those of gdi_text_cases.h to
   DIR/text.bin, as "KGDIPIX1" and per case a 32-byte name, width, height,
   bits per pixel and row bytes (u32 each, little-endian), then the rows from
   the top. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "gdi_cases.h"
#include "gdi_text_cases.h"

/* Shifting the bytes out one by one keeps the file little-endian whatever the host's byte order:
   320 (0x140) is written as 40 01 00 00. */
static void put32(FILE* f, unsigned v) {
    unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16), (unsigned char)(v >> 24)};
    fwrite(b, 1, 4, f);
}

/* Returns 0, or 1 when the file can't be opened, 2 when a DIB section can't be created and 3 when
   closing fails; main passes this on as the exit status. */
static int write_cases(const char* dir, const char* file, const struct gdi_case* cases, int count) {
    char path[1024];
    FILE* f;
    int i;
    snprintf(path, sizeof path, "%s\\%s", dir, file);
    f = fopen(path, "wb");
    if (!f) return 1;
    fwrite("KGDIPIX1", 1, 8, f);
    for (i = 0; i < count; ++i) {
        const struct gdi_case* c = &cases[i];
        /* The colour table has to follow the header directly, as in BITMAPINFO; 256 entries cover
           the deepest indexed format, 8 bits. */
        struct {
            BITMAPINFOHEADER h;
            RGBQUAD colours[256];
        } bi;
        char name[32];
        void* bits = NULL;
        HDC dc = CreateCompatibleDC(NULL);
        HBITMAP dib;
        HGDIOBJ old;
        RECT all;
        /* DIB rows are padded to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31)
           / 32 * 4 = 16 bytes. */
        int stride = (c->width * c->bits + 31) / 32 * 4, y;
        memset(&bi, 0, sizeof bi);
        bi.h.biSize = sizeof bi.h;
        bi.h.biWidth = c->width;
        /* A negative height makes the section top-down, a positive one bottom-up. */
        bi.h.biHeight = c->flags & GDI_CASE_BOTTOM_UP ? c->height : -c->height;
        bi.h.biPlanes = 1;
        bi.h.biBitCount = (WORD)c->bits;
        if (c->bits <= 8) gdi_case_colours(bi.colours, c->bits);
        dib = CreateDIBSection(dc, (BITMAPINFO*)&bi, DIB_RGB_COLORS, &bits, NULL, 0);
        if (!dib) return 2;
        old = SelectObject(dc, dib);
        SetRect(&all, 0, 0, c->width, c->height);
        FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
        c->draw(dc);
        /* GDI may batch drawing calls, so they must be finished before the pixels are read through
           the pointer. */
        GdiFlush();
        memset(name, 0, sizeof name);
        strncpy(name, c->name, sizeof name - 1);
        fwrite(name, 1, 32, f);
        put32(f, (unsigned)c->width);
        put32(f, (unsigned)c->height);
        put32(f, (unsigned)c->bits);
        put32(f, (unsigned)stride);
        for (y = 0; y < c->height; ++y) {
            /* Bottom-up memory holds the lowest image row first: with height 10, y = 0 reads
               memory row 9. */
            const int row = c->flags & GDI_CASE_BOTTOM_UP ? c->height - 1 - y : y;
            fwrite((const char*)bits + (size_t)row * stride, 1, (size_t)stride, f);
        }
        /* A bitmap can't be deleted properly while it is selected into a device context. */
        SelectObject(dc, old);
        DeleteObject(dib);
        DeleteDC(dc);
    }
    return fclose(f) == 0 ? 0 : 3;
}

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : ".";
    const int status = write_cases(dir, "primitives.bin", gdi_cases, GDI_CASE_COUNT);
    return status ? status : write_cases(dir, "text.bin", gdi_text_cases, GDI_TEXT_CASE_COUNT);
}
