/* The recording benchmark under Wine: the drawing benchmark's 100 000
   polygons (16 brushes, no outline) recorded into an enhanced metafile at the
   path it is given, timed from CreateEnhMetaFileA to the file closed; prints
   "record_ms N", the best of three runs. */
#include <windows.h>
#include <stdio.h>

#include "GdiBenchCalls.h"

static double now_ms(void) {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return (double)t.QuadPart * 1000.0 / (double)f.QuadPart;
}

static double record(const char* path) {
    RECT frame = {0, 0, GDI_BENCH_WIDTH * 25, GDI_BENCH_HEIGHT * 25};
    double start = now_ms();
    HDC dc = CreateEnhMetaFileA(NULL, path, &frame, "kff\0bench\0");
    HENHMETAFILE emf;
    if (!dc) return -1;
    gdi_bench_polygons(dc);
    emf = CloseEnhMetaFile(dc);
    if (!emf) return -1;
    DeleteEnhMetaFile(emf);
    return now_ms() - start;
}

int main(int argc, char** argv) {
    double best = 1e30, t;
    int i;
    if (argc < 2) return 1;
    for (i = 0; i < 3; ++i) {
        if ((t = record(argv[1])) < 0) return 1;
        if (t < best) best = t;
    }
    printf("record_ms %.3f\n", best);
    return 0;
}
