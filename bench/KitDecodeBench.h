// The imaging kit's decode loop the kit benchmarks share.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/imagingkit/ImagingKit.h"

// Loads `bytes` with the kit each iteration; `pixelBytes` is what one load yields.
inline void KitDecode(benchmark::State& state, const std::vector<uint8_t>& bytes, int64_t pixelBytes) {
    for (auto _ : state) {
        HIGEAR image = 0;
        if (KitLoadMemory(bytes.data(), static_cast<DWORD>(bytes.size()), &image) != 0) {
            state.SkipWithError("kit load failed");
            break;
        }
        benchmark::DoNotOptimize(image);
        KitImageDelete(image);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * pixelBytes);
}
