// PNG decoding and encoding of a 4000 x 3000 RGB photograph-like image through
// the flat entry points, against libpng in the same run on the same bytes.
// Decoding compares with libpng's simplified API. Encoding compares with
// libpng at the writer's own zlib settings (level 7, default strategy, which
// the simplified API cannot be given) and, for reference, with the simplified
// API at its defaults (level 6, filtered strategy).
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/BenchImages.h"
#include "framework/QFileMemory.h"
#include "pixel/DibIterator.h"
#include "raster/png/pngr.h"
#include "raster/png/pngw.h"

namespace {

using bench_images::kWidth;
using bench_images::kHeight;
using bench_images::PhotoRgb;

// The same image as the library's 24-bit pixel buffer.
CDibIterator& PhotoDib() {
    static CDibIterator dib = [] {
        CDibIterator d;
        d.CreateRGB24(kWidth, kHeight);
        const auto& rgb = PhotoRgb();
        for (int y = 0; y < kHeight; ++y) {
            BYTE* row = nullptr;
            d.GetRow(&row, y);
            const uint8_t* src = rgb.data() + size_t(y) * kWidth * 3;
            for (int x = 0; x < kWidth; ++x) {
                row[3 * x] = src[3 * x + 2];
                row[3 * x + 1] = src[3 * x + 1];
                row[3 * x + 2] = src[3 * x];
            }
            d.ReleaseRow(y);
        }
        return d;
    }();
    return dib;
}

png_image RgbImage() {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    return image;
}

std::vector<uint8_t> WriteSimplified() {
    png_image image = RgbImage();
    png_alloc_size_t size = 0;
    png_image_write_get_memory_size(image, size, 0, PhotoRgb().data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, PhotoRgb().data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

// The file both decoders read: what libpng's simplified API writes.
const std::vector<uint8_t>& PhotoPng() {
    static const std::vector<uint8_t> png = WriteSimplified();
    return png;
}

void BM_DecodeFlatPNG(benchmark::State& state) {
    std::vector<uint8_t> png = PhotoPng();
    for (auto _ : state) {
        CQFileMemory file;
        file.SetPointerMemoryMode(png.data(), static_cast<uint32_t>(png.size()));
        CDibIterator colour, alpha;
        short transparent = 0;
        bool interlaced = false;
        if (DecodeFlatPNGFromMemFile(&file, colour, alpha, &transparent, &interlaced) != eErrNone) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(colour.GetWidth());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_DecodeFlatPNG)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_DecodeLibpngSimplified(benchmark::State& state) {
    const std::vector<uint8_t>& png = PhotoPng();
    for (auto _ : state) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
            state.SkipWithError("libpng begin failed");
            break;
        }
        image.format = PNG_FORMAT_BGR;  // the library delivers BGR as well
        // A cleared buffer, as the library's DIB blocks are.
        std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, out.data(), -int(PNG_IMAGE_ROW_STRIDE(image)), nullptr)) {
            state.SkipWithError("libpng finish failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_DecodeLibpngSimplified)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_EncodeFlatPNG(benchmark::State& state) {
    CDibIterator& source = PhotoDib();
    size_t bytes = 0;
    for (auto _ : state) {
        CDibIterator colour(source), alpha;  // shares the pixels; the encoder empties it
        CQFileMemory file;
        if (EncodeFlatPNG(&file, colour, alpha, nullptr, -1, nullptr, false, false, 0) != eErrNone) {
            state.SkipWithError("encode failed");
            break;
        }
        file.Open(vcQFile::eOpenRead);
        bytes = file.GetFileSize();
        file.Close();
    }
    state.counters["bytes"] = double(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_EncodeFlatPNG)->Unit(benchmark::kMillisecond)->MinTime(5.0);

// libpng with the writer's zlib settings: level 7, default strategy, adaptive filters.
struct SMemoryOut {
    std::vector<uint8_t> bytes;
};
void WriteToMemory(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<SMemoryOut*>(png_get_io_ptr(png));
    out->bytes.insert(out->bytes.end(), data, data + n);
}
void FlushNothing(png_structp) {}

void BM_EncodeLibpngLevel7(benchmark::State& state) {
    const auto& rgb = PhotoRgb();
    size_t bytes = 0;
    for (auto _ : state) {
        SMemoryOut out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            state.SkipWithError("libpng write failed");
            break;
        }
        png_set_write_fn(png, &out, WriteToMemory, FlushNothing);
        png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 7);
        png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
        png_write_info(png, info);
        for (int y = 0; y < kHeight; ++y) png_write_row(png, rgb.data() + size_t(y) * kWidth * 3);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        bytes = out.bytes.size();
    }
    state.counters["bytes"] = double(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_EncodeLibpngLevel7)->Unit(benchmark::kMillisecond)->MinTime(5.0);

void BM_EncodeLibpngSimplified(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> out = WriteSimplified();
        if (out.empty()) {
            state.SkipWithError("libpng write failed");
            break;
        }
        bytes = out.size();
    }
    state.counters["bytes"] = double(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_EncodeLibpngSimplified)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace
