// The block-copy kernels and the banded copy against memcpy of the same rows.
// Argument: the image's rows of 1536 bytes (512 RGB pixels); 64 rows (96 KB)
// stay in the cache, 2048 rows (3 MB) and 16384 rows (24 MB) do not.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "pixel/BlitCopy.h"
#include "pixel/RowIterator.h"

namespace {

// Times copies of the same row size by several routes. The kernel benchmarks go through RunKernel,
// which looks up one kernel and runs it over an SBuffers pair; BM_Memcpy uses the same buffers row
// by row as their baseline. The CRowIterator pair does likewise for whole images. Buffers are
// allocated before the loops, so only copying is timed.
constexpr int kRowBytes = 1536;

// The two SBlitBuffers point into this object's own vectors, so a copied SBuffers would still
// refer to the original's memory. Filling the vectors also touches their pages before timing
// starts.
struct SBuffers {
    explicit SBuffers(int rows, int misalign)
        : from(size_t(rows) * kRowBytes + 64, 1), to(size_t(rows) * kRowBytes + 64, 0) {
        auto aligned = [](std::vector<BYTE>& v) {
            // Steps up to the next 16-byte boundary: an address ending in 8 moves by 8, and the
            // outer % 16 turns a step of 16 into 0 when it is already aligned. The 64 spare bytes
            // cover the largest step, 15, plus the misalignment of 3.
            return v.data() + (16 - reinterpret_cast<uintptr_t>(v.data()) % 16) % 16;
        };
        source = SBlitBuffer{kRowBytes, rows, aligned(from) + misalign, kRowBytes};
        destination = SBlitBuffer{kRowBytes, rows, aligned(to), kRowBytes};
    }
    std::vector<BYTE> from, to;
    SBlitBuffer source, destination;
};

void RunKernel(benchmark::State& state, EBlitKernel kernel, int misalign) {
    const int rows = static_cast<int>(state.range(0));
    SBuffers b(rows, misalign);
    const PFNBLITCOPY copy = GetBlitKernel(kernel);
    for (auto _ : state) {
        copy(b.destination, b.source, POINT{0, 0}, POINT{0, 0}, SIZE{kRowBytes, rows});
        // Makes the compiler treat the copied bytes as read, so it cannot drop the copy as unused
        // work.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * rows * kRowBytes);
}

void BM_Memcpy(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    SBuffers b(rows, 0);
    for (auto _ : state) {
        for (int y = 0; y < rows; ++y)
            std::memcpy(b.destination.pBits + int64_t(y) * kRowBytes, b.source.pBits + int64_t(y) * kRowBytes,
                        kRowBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * rows * kRowBytes);
}
void BM_Plain(benchmark::State& state) { RunKernel(state, eBlitPlain, 0); }
void BM_MMX(benchmark::State& state) { RunKernel(state, eBlitMMX, 0); }
void BM_SSEUnaligned(benchmark::State& state) { RunKernel(state, eBlitSSEUnaligned, 3); }
void BM_SSEUnalignedStream(benchmark::State& state) { RunKernel(state, eBlitSSEUnalignedStream, 3); }
void BM_SSEAligned(benchmark::State& state) { RunKernel(state, eBlitSSEAligned, 0); }
void BM_SSEAlignedStream(benchmark::State& state) { RunKernel(state, eBlitSSEAlignedStream, 0); }

// Starts with Arg, without an arrow, because each use supplies the -> before it; the values arrive
// as state.range(0).
#define KFF_COPY_SIZES Arg(64)->Arg(2048)->Arg(16384)
BENCHMARK(BM_Memcpy)->KFF_COPY_SIZES;
BENCHMARK(BM_Plain)->KFF_COPY_SIZES;
BENCHMARK(BM_MMX)->KFF_COPY_SIZES;
BENCHMARK(BM_SSEUnaligned)->KFF_COPY_SIZES;
BENCHMARK(BM_SSEUnalignedStream)->KFF_COPY_SIZES;
BENCHMARK(BM_SSEAligned)->KFF_COPY_SIZES;
BENCHMARK(BM_SSEAlignedStream)->KFF_COPY_SIZES;

// The whole banded copy, kernel choice included, against memcpy of its rows.
void BM_RowIteratorCopy(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    CRowIterator source, destination;
    // 512 RGB24 pixels make 1536 bytes, so this width must change together with kRowBytes.
    source.Create(512, rows, ePixelRGB24);
    destination.Create(512, rows, ePixelRGB24);
    for (auto _ : state) {
        CRowIterator::Copy(&destination, &source);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * rows * kRowBytes);
}
BENCHMARK(BM_RowIteratorCopy)->KFF_COPY_SIZES;

void BM_RowIteratorMemcpy(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    CRowIterator source, destination;
    source.Create(512, rows, ePixelRGB24);
    destination.Create(512, rows, ePixelRGB24);
    // Row addresses are collected before timing, so the loop measures memcpy alone and assumes
    // nothing about how the rows lie in memory.
    std::vector<BYTE*> from(static_cast<size_t>(rows)), to(static_cast<size_t>(rows));
    for (int y = 0; y < rows; ++y) {
        source.GetRowAddress(&from[size_t(y)], y);
        destination.GetRowAddress(&to[size_t(y)], y);
    }
    for (auto _ : state) {
        for (int y = 0; y < rows; ++y) std::memcpy(to[size_t(y)], from[size_t(y)], kRowBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * rows * kRowBytes);
}
BENCHMARK(BM_RowIteratorMemcpy)->KFF_COPY_SIZES;

}  // namespace
