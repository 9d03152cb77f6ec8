// The recording benchmark on libEMF, a recorder nobody here wrote: the drawing
// benchmark's 100 000 polygons recorded into an enhanced metafile at the path
// it is given, timed from CreateEnhMetaFileA to the file closed; prints
// "record_ms N", the best of three runs. A program of its own: libEMF's calls
// carry the same names as the drawing-interface stand-in's, so it is built
// apart from the library (Debian's libemf-dev):
//   g++ -O2 -I. bench/libemf/recbench.cpp -o recbench -lEMF && ./recbench /tmp/out.emf
// beside `kff_bench --benchmark_filter=RecordEnhMetaFile` on the same calls.
#include <libEMF/emf.h>

#include <chrono>
#include <cstdio>

#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wconversion-null"
#include "bench/GdiBenchCalls.h"

static double Record(const char* path) {
    RECT frame = {0, 0, GDI_BENCH_WIDTH * 25, GDI_BENCH_HEIGHT * 25};
    const auto start = std::chrono::steady_clock::now();
    HDC dc = CreateEnhMetaFileA(0, path, &frame, "kff\0bench\0");
    if (!dc) return -1;
    gdi_bench_polygons(dc);
    HENHMETAFILE emf = CloseEnhMetaFile(dc);
    if (!emf) return -1;
    DeleteEnhMetaFile(emf);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const double t = Record(argv[1]);
        if (t < 0) return 1;
        if (t < best) best = t;
    }
    std::printf("record_ms %.3f\n", best);
    return 0;
}
