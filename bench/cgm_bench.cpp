// Reading a drawing of 100 000 four-point polylines: DecodeCGM to pixels
// (600 x 600) of the binary CGM that plotutils' `plot -T cgm` writes from a
// GNU metafile, against `plot -T png --bitmap-size 600x600` of the same GNU
// metafile run as a child process into /dev/null. Both sides parse the file
// and rasterise it; both are timed on the wall clock, the child from its
// start to its exit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/EncodeVsChild.h"
#include "framework/host/EntryGuard.h"
#include "framework/host/ImageRecords.h"
#include "vector/cgm/CgmCodec.h"

namespace {

constexpr int kPolylines = 100000;

const std::string& Folder() {
    static const bench_vs_child::CScratchFolder scratch("kff-cgm-bench");
    return scratch.Path();
}

// The GNU metafile (portable form) and the CGM plot makes of it.
const std::string& MetaPath() {
    static const std::string path = [] {
        const std::string p = Folder() + "/drawing.meta";
        FILE* f = std::fopen(p.c_str(), "w");
        if (!f) return std::string();
        std::fputs("#PLOT 2\no\ne\n", f);
        uint32_t seed = 12345;
        const auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return double((seed >> 8) & 0xFFFF) / 65535.0;
        };
        for (int i = 0; i < kPolylines; ++i) {
            const double x = next(), y = next();
            std::fprintf(f, "$ %.4f %.4f\n", x, y);
            for (int k = 0; k < 3; ++k) std::fprintf(f, ") %.4f %.4f\n", x + 0.05 * next(), y + 0.05 * next());
            std::fputs("E\n", f);
        }
        std::fputs("x\n", f);
        return std::fclose(f) == 0 ? p : std::string();
    }();
    return path;
}

// The CGM file, and its size (0 when plot could not write it).
const std::string& CgmPath() {
    static const std::string path = [] {
        const std::string cgm = Folder() + "/drawing.cgm";
        if (MetaPath().empty() || std::system(("plot -T cgm '" + MetaPath() + "' > '" + cgm + "'").c_str()) != 0)
            return std::string();
        return cgm;
    }();
    return path;
}

struct SHost {
    static bool Yes(void*) { return true; }
    static CErrorAutoThrow Parms(void*, SEncodeParms*) { return CErrorAutoThrow(); }
    static CErrorAutoThrow Attributes(void*, SGraphicAttributes* a) {
        s_nWidth = a->nWidth;
        return CErrorAutoThrow();
    }
    // The picture is looked at and let go: a host that keeps it takes a reference.
    static CErrorAutoThrow Dib(void*, IBinAccessor* dib) {
        s_nDibBytes = _QMM_GlobalSize(dib);
        return CErrorAutoThrow();
    }
    static inline size_t s_nDibBytes = 0;
    static inline int32_t s_nWidth = 0;
};

bool Decode(const std::string& path) {
    tSFILECALLBACKS table{};
    table.dwSize = sizeof table;
    table.lpfnWantImage = &SHost::Yes;
    table.lpfnGetEncodeParms = &SHost::Parms;
    table.lpfnPutGraphicAttributes = &SHost::Attributes;
    table.lpfnPutDIB = &SHost::Dib;
    return RunEntryOnPath(&DecodeCGM, path.c_str(), &table) == eErrNone && SHost::s_nDibBytes > 0;
}

void BM_DecodeCgmPixels(benchmark::State& state) {
    const std::string& path = CgmPath();
    if (path.empty()) {
        state.SkipWithError("plot -T cgm gave no file");
        return;
    }
    for (auto _ : state) {
        if (!Decode(path)) {
            state.SkipWithError("DecodeCGM failed");
            return;
        }
    }
    state.counters["width"] = SHost::s_nWidth;
}
BENCHMARK(BM_DecodeCgmPixels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlotPng(benchmark::State& state) {
    // The rate is of the GNU metafile's bytes.
    const std::string& meta = MetaPath();
    const int64_t bytes = meta.empty() ? 0 : int64_t(std::filesystem::file_size(meta));
    bench_vs_child::TimeChild(state, {"plot", "-T", "png", "--bitmap-size", "600x600", meta}, "", bytes);
}
BENCHMARK(BM_PlotPng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
