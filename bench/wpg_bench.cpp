// Writing a 4000 x 3000 8-bit picture as WPG version 2: EncodeWPG through a
// host's callback table into a disk file, against netpbm's `ppmtopcx -8bit`
// (a row run-length coder of the same kind) run as a child process on the
// same pixels (a P6 file of the picture's grey levels) into a file in the
// same folder. Both outputs are flushed to disk (the writer's file
// replacement does; the child's file is synced after it exits), and both are
// timed on the wall clock, the child from its start to its exit. The same
// pair without the disk: EncodeWPG into a memory file, ppmtopcx into /dev/null.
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
#include "vector/wpg/wpgw.h"

namespace {

using bench_images::kHeight;
using bench_images::kWidth;

const std::string& Folder() {
    static const bench_vs_child::CScratchFolder scratch("kff-wpg-bench");
    return scratch.Path();
}

// The photograph's grey levels, top row first.
const std::vector<uint8_t>& Grey() {
    static const std::vector<uint8_t> grey = [] {
        const std::vector<uint8_t>& rgb = bench_images::PhotoRgb();
        std::vector<uint8_t> g(size_t(kWidth) * kHeight);
        for (size_t i = 0; i < g.size(); ++i)
            g[i] = uint8_t((30 * rgb[3 * i] + 59 * rgb[3 * i + 1] + 11 * rgb[3 * i + 2]) / 100);
        return g;
    }();
    return grey;
}

// The picture as the host hands it over: an 8-bit packed DIB with a grey table, bottom row first.
const QmmHandle& Dib() {
    static const QmmHandle dib = [] {
        const size_t stride = (size_t(kWidth) + 3) & ~size_t(3);
        const size_t bits = 40 + 4 * 256;
        CLockedBlock block = CLockedBlock::Allocate(bits + stride * kHeight);
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = kWidth;
        h.biHeight = kHeight;
        h.biPlanes = 1;
        h.biBitCount = 8;
        std::memcpy(block.Data(), &h, sizeof h);
        for (int i = 0; i < 256; ++i) std::memset(block.Data() + 40 + 4 * i, i, 3);
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(block.Data() + bits + size_t(kHeight - 1 - y) * stride, Grey().data() + size_t(y) * kWidth,
                        kWidth);
        return block.Detach();
    }();
    return dib;
}

// The same pixels as netpbm reads them.
const std::string& PpmPath() {
    static const std::string path = [] {
        const std::string p = Folder() + "/photo.ppm";
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f) return std::string();
        std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        std::vector<uint8_t> rgb(Grey().size() * 3);
        for (size_t i = 0; i < Grey().size(); ++i) std::memset(&rgb[3 * i], Grey()[i], 3);
        const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
        return std::fclose(f) == 0 && ok ? p : std::string();
    }();
    return path;
}

constexpr int64_t kPixelBytes = int64_t(kWidth) * kHeight;

// The picture as the host serves it, made before a clock starts.
const bench_vs_child::SFlatImage& Image() {
    static const bench_vs_child::SFlatImage image{Dib(), 300, kWpgVariantVersion2};
    return image;
}

// The reference's command line, on the P6 file.
std::vector<std::string> PpmtopcxCommand() { return {"ppmtopcx", "-8bit", PpmPath()}; }

void BM_EncodeWpgToDisk(benchmark::State& state) {
    bench_vs_child::TimeEncodeToDisk(state, &EncodeWPG, Image(), Folder() + "/ours.wpg", kPixelBytes);
}
BENCHMARK(BM_EncodeWpgToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PpmtopcxToDisk(benchmark::State& state) {
    bench_vs_child::TimeChild(state, PpmtopcxCommand(), Folder() + "/ppmtopcx.pcx", kPixelBytes);
}
BENCHMARK(BM_PpmtopcxToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeWpgToMemory(benchmark::State& state) {
    bench_vs_child::TimeEncodeToMemory(state, &EncodeWPG, Image(), "memory.wpg", kPixelBytes);
}
BENCHMARK(BM_EncodeWpgToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PpmtopcxToNull(benchmark::State& state) { bench_vs_child::TimeChild(state, PpmtopcxCommand(), "", kPixelBytes); }
BENCHMARK(BM_PpmtopcxToNull)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
