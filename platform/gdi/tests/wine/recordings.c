/* Reference playback of the library's recordings: each case of
   recording_cases.h drawn straight into a 32-bit DIB section ("NAME.direct",
   and "NAME.advanced" in the advanced graphics mode, whose edge rules enhanced
   metafiles play in), and the kept recordings of it (FIXTURES/recordings/NAME.emf and NAME.wmf)
   played into another, written to DIR/recordings.bin in the format of
   primitives.bin. An enhanced metafile is played with PlayEnhMetaFile over
   the whole bitmap, a Windows metafile with PlayMetaFile in the text mapping. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "recording_cases.h"
#include "reference_files.h"

/* Draws the case (bytes null; `enhanced` for the advanced mode) or plays the
   recording onto a white bitmap, and writes it out. */
static int render(FILE* out, const char* label, const struct recording_case* c, const unsigned char* bytes, long size,
                  int enhanced) {
    struct {
        BITMAPINFOHEADER h;
    } bi;
    void* bits = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP dib;
    HGDIOBJ old;
    RECT all;
    const int stride = RECORDING_WIDTH * 4;
    char name[32];
    int y, done = 1;
    memset(&bi, 0, sizeof bi);
    bi.h.biSize = sizeof bi.h;
    bi.h.biWidth = RECORDING_WIDTH;
    bi.h.biHeight = -RECORDING_HEIGHT;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 32;
    dib = CreateDIBSection(dc, (BITMAPINFO*)&bi, DIB_RGB_COLORS, &bits, NULL, 0);
    if (!dib) return 0;
    old = SelectObject(dc, dib);
    all.left = all.top = 0;
    all.right = RECORDING_WIDTH;
    all.bottom = RECORDING_HEIGHT;
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    if (!bytes) {
        if (enhanced) SetGraphicsMode(dc, GM_ADVANCED);
        c->draw(dc);
    } else if (enhanced) {
        HENHMETAFILE emf = SetEnhMetaFileBits((UINT)size, bytes);
        done = emf && PlayEnhMetaFile(dc, emf, &all);
        if (emf) DeleteEnhMetaFile(emf);
    } else {
        HMETAFILE wmf = SetMetaFileBitsEx((UINT)size, bytes);
        done = wmf && PlayMetaFile(dc, wmf);
        if (wmf) DeleteMetaFile(wmf);
    }
    GdiFlush();
    memset(name, 0, sizeof name);
    strncpy(name, label, sizeof name - 1);
    fwrite(name, 1, 32, out);
    put32(out, RECORDING_WIDTH);
    put32(out, RECORDING_HEIGHT);
    put32(out, 32);
    put32(out, (unsigned)stride);
    for (y = 0; y < RECORDING_HEIGHT; ++y) fwrite((const char*)bits + (size_t)y * stride, 1, (size_t)stride, out);
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    return done;
}

int main(int argc, char** argv) {
    char path[1024], label[64];
    const char* dir = argc > 1 ? argv[1] : ".";
    const char* fixtures = argc > 2 ? argv[2] : ".";
    FILE* out;
    int i, kind;
    snprintf(path, sizeof path, "%s\\recordings.bin", dir);
    out = fopen(path, "wb");
    if (!out) return 1;
    fwrite("KGDIPIX1", 1, 8, out);
    for (i = 0; i < RECORDING_CASE_COUNT; ++i) {
        const struct recording_case* c = &recording_cases[i];
        snprintf(label, sizeof label, "%s.direct", c->name);
        if (!render(out, label, c, NULL, 0, 0)) return 2;
        snprintf(label, sizeof label, "%s.advanced", c->name);
        if (!render(out, label, c, NULL, 0, 1)) return 2;
        for (kind = 0; kind < 2; ++kind) {
            long size = 0;
            unsigned char* bytes;
            if (kind == 1 && !c->wmf) continue;
            snprintf(label, sizeof label, "%s.%s", c->name, kind == 0 ? "emf" : "wmf");
            snprintf(path, sizeof path, "%s\\recordings\\%s", fixtures, label);
            bytes = read_all(path, &size);
            if (!bytes) {
                fprintf(stderr, "cannot read %s\n", path);
                return 2;
            }
            if (!render(out, label, c, bytes, size, kind == 0)) {
                fprintf(stderr, "cannot play %s\n", path);
                return 2;
            }
            free(bytes);
        }
    }
    fclose(out);
    return 0;
}
