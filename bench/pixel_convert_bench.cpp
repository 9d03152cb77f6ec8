// Row converters over a 4096 x 4096 image, each against a memcpy of the bytes
// it writes in the same run: the counter x_memcpy is the converter's time
// divided by the copy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "pixel/RowConverters.h"
#include "pixel/RowIterator.h"

namespace {

constexpr int kSide = 4096;

std::vector<uint8_t> RandomImage(size_t bytes) {
    // A fixed seed, so that each run converts the same bytes and the times can be compared. The
    // cast keeps the low 8 bits of each number drawn.
    std::mt19937 engine(1234);
    std::vector<uint8_t> image(bytes);
    for (auto& b : image) b = static_cast<uint8_t>(engine());
    return image;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Converts every row of the image and compares with copying the destination's bytes.
void ConvertImage(benchmark::State& state, PFNROWCONVERTER convert, size_t sourcePixelBytes,
                  size_t destinationPixelBytes, int pixelsPerRow = kSide) {
    const size_t sourceRow = sourcePixelBytes * size_t(pixelsPerRow);
    const size_t destinationRow = destinationPixelBytes * size_t(pixelsPerRow);
    const std::vector<uint8_t> source = RandomImage(sourceRow * kSide);
    // The vectors are zero-filled when made, so their memory has been touched before the first
    // timing and neither side pays for fresh pages.
    std::vector<uint8_t> destination(destinationRow * kSide);
    std::vector<uint8_t> copy(destination.size());
    const SRowConvertContext context{nullptr, 0, 0};
    double converting = 0, copying = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int y = 0; y < kSide; ++y)
            convert(destination.data() + y * destinationRow, source.data() + y * sourceRow, pixelsPerRow, context);
        // Makes the compiler treat the written rows as seen from outside, so that the work isn't
        // dropped or moved past the next time stamp.
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        // Copies what was just converted, so the copy handles exactly as many bytes as the
        // converter wrote.
        std::memcpy(copy.data(), destination.data(), destination.size());
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        converting += Seconds(t0, t1);
        copying += Seconds(t1, t2);
    }
    // A ratio of the sums over all iterations, not a mean of ratios: 90 ms of converting against
    // 30 ms of copying gives 3.
    state.counters["x_memcpy"] = converting / copying;
    state.counters["convert_ms"] = benchmark::Counter(converting * 1e3 / double(state.iterations()));
    state.counters["memcpy_ms"] = benchmark::Counter(copying * 1e3 / double(state.iterations()));
    // The benchmark's own time, and so this rate, covers the conversion and the copy together.
    // convert_ms is the figure for the converter alone.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(destination.size()));
}

// The two numbers are the bytes per pixel read and written. Here a row goes from 12288 to 16384
// bytes, and the whole destination takes 64 MB.
void BM_RGB24ToRGBA32(benchmark::State& state) { ConvertImage(state, ConvertRGB24ToRGBA32, 3, 4); }
void BM_RGBA32ToPremultiplied(benchmark::State& state) { ConvertImage(state, ConvertPremultiply, 4, 4); }
void BM_GreyToRGB24(benchmark::State& state) { ConvertImage(state, ConvertGreyToRGB24, 1, 3); }
// RGB48 to RGB24: 3 samples per pixel.
void BM_Samples16To8(benchmark::State& state) { ConvertImage(state, ConvertSamples16To8, 2, 1, 3 * kSide); }
void BM_RGBA32ToRGB24(benchmark::State& state) { ConvertImage(state, ConvertRGBA32ToRGB24, 4, 3); }
void BM_RGB24ToGrey(benchmark::State& state) { ConvertImage(state, ConvertRGB24ToGrey, 3, 1); }
void BM_Unpremultiply(benchmark::State& state) { ConvertImage(state, ConvertUnpremultiply, 4, 4); }

// The same 24-to-32-bit conversion through the banded buffer's row hand-out.
void BM_IteratorRGB24AsRGBA32(benchmark::State& state) {
    CRowIterator image;
    // Both calls return zero on success. The access format is set after the image exists, and from
    // then on the rows are asked for as 32-bit pixels although they are stored as 24-bit ones.
    if (image.Create(kSide, kSide, ePixelRGB24) || image.SetAccessPixelFormat(ePixelRGBA32, eAccessRead)) {
        state.SkipWithError("creation failed");
        return;
    }
    std::vector<uint8_t> destination(size_t(kSide) * kSide * 4), copy(destination.size());
    double converting = 0, copying = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int y = 0; y < kSide; ++y) {
            BYTE* row = nullptr;
            // The row handed out is copied into destination, so the converting time holds one more
            // copy than ConvertImage's does. That raises x_memcpy here compared with
            // BM_RGB24ToRGBA32.
            if (!image.GetRowConst(&row, y)) std::memcpy(destination.data() + size_t(y) * kSide * 4, row, kSide * 4);
            // Released before the next row is asked for, so one row at a time is held.
            image.ReleaseRow(y);
        }
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), destination.data(), destination.size());
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        converting += Seconds(t0, t1);
        copying += Seconds(t1, t2);
    }
    state.counters["x_memcpy"] = converting / copying;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(destination.size()));
}

void BM_Memcpy(benchmark::State& state) {
    // The argument is the bytes per pixel: 1, 3 and 4 give copies of 16, 48 and 64 MB, the
    // destination sizes of the converters above.
    const size_t bytes = size_t(state.range(0)) * kSide * kSide;
    const std::vector<uint8_t> source = RandomImage(bytes);
    std::vector<uint8_t> destination(bytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace

BENCHMARK(BM_RGB24ToRGBA32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBA32ToPremultiplied)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreyToRGB24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Samples16To8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBA32ToRGB24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGB24ToGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpremultiply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IteratorRGB24AsRGBA32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
