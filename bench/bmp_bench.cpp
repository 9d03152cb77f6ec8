// Decoding a 4000 x 3000 24-bit BMP from memory: DecodeBMP through a memory
// file and the flat decode conduit, against stb_image on the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "framework/files/FlatDecodeConduit.h"
#include "framework/files/QFileMemory.h"
#include "platform/bytes/ByteOrder.h"
#include "raster/bmp/bmpr.h"

#if __has_include(<stb/stb_image.h>)
// Builds one BMP file in memory on first use and times two decoders reading it. File() keeps the
// bytes in a function-local static, so both benchmarks read the same picture and making it stays
// outside the timed loops. A failed decode ends the run with an error. The stb_image half is built
// only where its header is found.
#define KFF_HAVE_STB 1
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop
#endif

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

const std::vector<uint8_t>& File() {
    static const std::vector<uint8_t> file = [] {
        // BMP rows are padded to a multiple of four bytes; 4000 * 3 = 12000 already is one, so
        // size is 36,000,000 and the file 36,000,054 bytes.
        const uint32_t stride = (kWidth * 3 + 3) & ~3u;
        const uint32_t size = stride * kHeight;
        // The vector starts zeroed, so header fields not stored below read as 0, among them
        // compression, where 0 means uncompressed pixels.
        std::vector<uint8_t> f(54 + size);
        f[0] = 'B';
        f[1] = 'M';
        StoreLE32(&f[2], 54 + size);
        StoreLE32(&f[10], 54);
        StoreLE32(&f[14], 40);
        StoreLE32(&f[18], kWidth);
        StoreLE32(&f[22], kHeight);
        StoreLE16(&f[26], 1);
        StoreLE16(&f[28], 24);
        StoreLE32(&f[34], size);
        std::mt19937 rng(3);
        for (size_t i = 54; i < f.size(); ++i) f[i] = static_cast<uint8_t>(rng());
        return f;
    }();
    return file;
}

void BM_DecodeBMP(benchmark::State& state) {
    // File() is const, so a copy supplies the mutable pointer; it is made before the loop and not
    // timed.
    std::vector<uint8_t> bytes = File();
    for (auto _ : state) {
        CQFileMemory file;
        file.SetPointerMemoryMode(bytes.data(), static_cast<uint32_t>(bytes.size()));
        CFlatBmpDecodeConduit conduit;
        tSFILEREQUEST request;
        request.pFile = &file;
        request.pCallbacks = conduit.GetTable();
        if (DecodeBMP(&request) != eErrNone || !conduit.m_dib) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(conduit.m_dib.Get());
    }
    // The rate counts file bytes, header included, as the stb_image benchmark does, so the two
    // compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DecodeBMP)->Unit(benchmark::kMillisecond);

#ifdef KFF_HAVE_STB
void BM_StbImageBmp(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = File();
    for (auto _ : state) {
        int width = 0, height = 0, channels = 0;
        stbi_uc* pixels =
            stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 0);
        if (!pixels) {
            state.SkipWithError("stb_image failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_StbImageBmp)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
