// Decoding a 4000 x 3000 JPEG from memory through the imaging kit's load,
// against bare libjpeg on the same bytes (both into a fresh image buffer).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "bench/KitDecodeBench.h"
#include "bench/LibjpegCompress.h"
#include "platform/imagingkit/ImagingKit.h"

namespace {

// Both benchmarks decode one synthetic JPEG that File() builds on its first call and then keeps
// for the process. The kit side hands it to KitDecode, while the libjpeg side runs a whole
// decompress cycle in each iteration. Both count 36,000,000 bytes per iteration, the decoded RGB
// size and not the compressed one.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A photo-like image: smooth gradients with some noise, quality 90, 4:2:0.
const std::vector<uint8_t>& File() {
    // Built once, and each benchmark calls File() before its timed loop, so compression is not
    // measured. The fixed seed keeps the noise the same from run to run.
    static const std::vector<uint8_t> file = [] {
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 3);
        std::mt19937 rng(5);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 3];
                const int n = static_cast<int>(rng() % 24);
                // The noise n is 0 to 23, so bright pixels can wrap: at x = 3999 the gradient is
                // 254, and n = 23 gives 277, stored as 21.
                p[0] = static_cast<uint8_t>((x * 255 / kWidth + n) & 0xFF);
                p[1] = static_cast<uint8_t>((y * 255 / kHeight + n) & 0xFF);
                p[2] = static_cast<uint8_t>(((x + y) * 255 / (kWidth + kHeight)) & 0xFF);
            }
        std::vector<uint8_t> bytes = LibjpegCompress(pixels.data(), kWidth, kHeight, 90);
        return bytes;
    }();
    return file;
}

void BM_KitJpegDecode(benchmark::State& state) { KitDecode(state, File(), int64_t(kWidth) * kHeight * 3); }
BENCHMARK(BM_KitJpegDecode)->Unit(benchmark::kMillisecond);

void BM_LibjpegDecode(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = File();
    for (auto _ : state) {
        jpeg_decompress_struct d;
        jpeg_error_mgr err;
        // The error manager has to be in place before jpeg_create_decompress, which can already
        // report through it. The standard one ends the process on a fatal error.
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, bytes.data(), bytes.size());
        jpeg_read_header(&d, TRUE);
        // Must sit between these two calls: jpeg_read_header sets the default output space, and
        // jpeg_start_decompress fixes the choice.
        d.out_color_space = JCS_RGB;
        jpeg_start_decompress(&d);
        // Not zero-filled: every row is written.
        std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(d.output_width) * d.output_height * 3]);
        // libjpeg advances output_scanline itself, so the row address is worked out afresh before
        // each call.
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = &pixels[size_t(d.output_scanline) * d.output_width * 3];
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(pixels.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_LibjpegDecode)->Unit(benchmark::kMillisecond);

}  // namespace
