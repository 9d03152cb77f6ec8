// CMYK to RGB and back over a 4096 x 4096 image, through the formulas.
#include <benchmark/benchmark.h>

#include "framework/pixels/CMYKConverter.h"
#include "pixel/DibIterator.h"

namespace {

// Each benchmark makes its source image once, then converts it into a fresh iterator on every
// pass, so setting up and releasing the output is part of the measured time.
constexpr int kSide = 4096;

void BM_CMYKtoRGB(benchmark::State& state) {
    SetCMYKModuleName("libKelmCMYK-not-installed.so");
    CDibIterator cmyk;
    cmyk.Create(kSide, kSide, ePixelRGBA32);
    for (auto _ : state) {
        CDibIterator rgb;
        benchmark::DoNotOptimize(CMYKtoRGB(nullptr, cmyk, rgb).GetCode());
    }
    // The int64_t comes first to keep the product 64-bit: one pass is 16,777,216 pixels, and 128
    // passes already reach 2^31.
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_CMYKtoRGB)->Unit(benchmark::kMillisecond);

void BM_RGBtoCMYK(benchmark::State& state) {
    SetCMYKModuleName("libKelmCMYK-not-installed.so");
    CDibIterator rgb;
    rgb.Create(kSide, kSide, ePixelRGB24);
    for (auto _ : state) {
        CDibIterator cmyk;
        benchmark::DoNotOptimize(RGBtoCMYK(nullptr, rgb, cmyk).GetCode());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_RGBtoCMYK)->Unit(benchmark::kMillisecond);

}  // namespace
