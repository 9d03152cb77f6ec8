// Writing a 4000 x 3000 RGB picture as EPS with hexadecimal rows: EncodeEPS
// through a host's callback table into a disk file, against netpbm's
// `pnmtops -nocenter -noturn` run as a child process on the same pixels (a
// P6 file) into a file in the same folder. Both outputs are flushed to disk
// (the writer's file replacement does; the child's file is synced after it
// exits), and both are timed on the wall clock. The same pair without the
// disk: EncodeEPS into a memory file, pnmtops into /dev/null.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchImages.h"
#include "bench/EncodeVsChild.h"
#include "platform/memory/LockedBlock.h"
#include "vector/eps/EpsCodec.h"

namespace {

using bench_images::kHeight;
using bench_images::kWidth;

const std::string& Folder() {
    static const bench_vs_child::CScratchFolder scratch("kff-eps-bench");
    return scratch.Path();
}

const QmmHandle& Dib() { return bench_images::PhotoDib(); }

// The same pixels as netpbm reads them.
const std::string& PpmPath() {
    static const std::string path = [] {
        const std::string p = Folder() + "/photo.ppm";
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f) return std::string();
        std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        const std::vector<uint8_t>& rgb = bench_images::PhotoRgb();
        const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
        return std::fclose(f) == 0 && ok ? p : std::string();
    }();
    return path;
}

constexpr int64_t kPixelBytes = int64_t(kWidth) * kHeight * 3;

// The picture as the host serves it, made before a clock starts.
const bench_vs_child::SFlatImage& Image() {
    static const bench_vs_child::SFlatImage image{Dib(), 300, 0};
    return image;
}

// The reference's command line, on the P6 file.
std::vector<std::string> PnmtopsCommand() { return {"pnmtops", "-nocenter", "-noturn", PpmPath()}; }

void BM_EncodeEpsToDisk(benchmark::State& state) {
    bench_vs_child::TimeEncodeToDisk(state, &EncodeEPS, Image(), Folder() + "/ours.eps", kPixelBytes);
}
BENCHMARK(BM_EncodeEpsToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PnmtopsToDisk(benchmark::State& state) {
    bench_vs_child::TimeChild(state, PnmtopsCommand(), Folder() + "/pnmtops.eps", kPixelBytes);
}
BENCHMARK(BM_PnmtopsToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeEpsToMemory(benchmark::State& state) {
    bench_vs_child::TimeEncodeToMemory(state, &EncodeEPS, Image(), "memory.eps", kPixelBytes);
}
BENCHMARK(BM_EncodeEpsToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PnmtopsToNull(benchmark::State& state) { bench_vs_child::TimeChild(state, PnmtopsCommand(), "", kPixelBytes); }
BENCHMARK(BM_PnmtopsToNull)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
