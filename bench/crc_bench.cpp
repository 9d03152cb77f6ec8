// CalculateCrc against zlib's crc32 on the same 64 MiB.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "framework/pixels/Crc32.h"

namespace {

// Holds the shared input, 67,108,864 bytes from a fixed seed, built on the first call and kept for
// the rest of the run. Both benchmarks fetch it before their loops, so generating it is never
// timed.
std::vector<unsigned char>& Data() {
    static std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(64u << 20);
        std::mt19937 rng(1);
        for (auto& b : d) b = static_cast<unsigned char>(rng());
        return d;
    }();
    return data;
}

void BM_CalculateCrc(benchmark::State& state) {
    auto& d = Data();
    for (auto _ : state) benchmark::DoNotOptimize(CalculateCrc(d.data(), static_cast<uint32_t>(d.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_CalculateCrc)->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32(benchmark::State& state) {
    auto& d = Data();
    // 0 is the CRC of no data, zlib's starting value, so each pass computes a complete checksum
    // afresh.
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, d.data(), static_cast<uInt>(d.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);

}  // namespace
