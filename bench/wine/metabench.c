/* The metafile benchmark under Wine: plays the enhanced and the Windows
   metafile it is given into a 2000 x 1500 24-bit DIB section, timed in the
   program from taking the bytes to the played bitmap; prints "emf_ms N" and
   "wmf_ms N", the best of three runs each. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define WIDTH 2000
#define HEIGHT 1500

static double now_ms(void) {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return (double)t.QuadPart * 1000.0 / (double)f.QuadPart;
}

static unsigned char* read_all(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    unsigned char* bytes;
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    bytes = (unsigned char*)malloc((size_t)*size);
    if (!bytes || fread(bytes, 1, (size_t)*size, f) != (size_t)*size) return NULL;
    fclose(f);
    return bytes;
}

static double play(const unsigned char* bytes, long size, int enhanced) {
    BITMAPINFOHEADER h;
    void* bits = NULL;
    RECT all = {0, 0, WIDTH, HEIGHT};
    double start = now_ms(), took;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP dib;
    HGDIOBJ old;
    memset(&h, 0, sizeof h);
    h.biSize = sizeof h;
    h.biWidth = WIDTH;
    h.biHeight = HEIGHT;
    h.biPlanes = 1;
    h.biBitCount = 24;
    dib = CreateDIBSection(dc, (BITMAPINFO*)&h, DIB_RGB_COLORS, &bits, NULL, 0);
    old = SelectObject(dc, dib);
    PatBlt(dc, 0, 0, WIDTH, HEIGHT, WHITENESS);
    if (enhanced) {
        HENHMETAFILE emf = SetEnhMetaFileBits((UINT)size, bytes);
        PlayEnhMetaFile(dc, emf, &all);
        DeleteEnhMetaFile(emf);
    } else {
        HMETAFILE wmf = SetMetaFileBitsEx((UINT)size, bytes);
        PlayMetaFile(dc, wmf);
        DeleteMetaFile(wmf);
    }
    GdiFlush();
    took = now_ms() - start;
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    return took;
}

int main(int argc, char** argv) {
    long emfSize = 0, wmfSize = 0;
    unsigned char *emf, *wmf;
    double best, t;
    int i;
    if (argc < 3) return 1;
    emf = read_all(argv[1], &emfSize);
    wmf = read_all(argv[2], &wmfSize);
    if (!emf || !wmf) return 1;
    for (best = 1e30, i = 0; i < 3; ++i)
        if ((t = play(emf, emfSize, 1)) < best) best = t;
    printf("emf_ms %.3f\n", best);
    for (best = 1e30, i = 0; i < 3; ++i)
        if ((t = play(wmf, wmfSize, 0)) < best) best = t;
    printf("wmf_ms %.3f\n", best);
    free(emf);
    free(wmf);
    return 0;
}
