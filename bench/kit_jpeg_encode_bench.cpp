// Encoding a 4000 x 3000 image as JPEG quality 90 (4:2:0) through the kit
// encoder, to a file (one encode) and into memory (a size query and the
// encode), against bare libjpeg on the same pixels, into memory and to a file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchImages.h"
#include "bench/LibjpegCompress.h"
#include "imagegear/ImageGearEncoder.h"
#include "pixel/DibIterator.h"
#include "pixel/PackedDib.h"

namespace {

using bench_images::kHeight;
using bench_images::kWidth;

// Times JPEG encoding of one shared picture through the kit encoder and through LibjpegCompress.
// KitJpegEncode fills a 24-bit dib once before its timed loop, then saves it again in each
// iteration, to a file or to memory as toFile says; two thin benchmarks choose the flag. The
// libjpeg pair compresses the RGB pixels directly at quality 90. The file variants work in a
// temporary folder of their own, which is emptied and removed after the loop. All four report raw
// pixel bytes, so their rates compare directly.
void KitJpegEncode(benchmark::State& state, bool toFile) {
    QmmHandle dib;
    if (NewDib(&dib, kWidth, kHeight, 24, false, nullptr, nullptr, 0).IsError()) return state.SkipWithError("dib");
    {
        CDibIterator it;
        it.CreateFromDibHandle(dib, CDibIterator::kWholeImage, 0, 0, ePixelNone).ThrowIfError();
        for (int y = 0; y < kHeight; ++y) {
            BYTE* row = nullptr;
            it.GetRow(&row, y).ThrowIfError();
            const uint8_t* rgb = &bench_images::PhotoRgb()[size_t(y) * kWidth * 3];
            // The source is red first and the dib row is filled blue first, so the outer bytes
            // swap: 10, 20, 30 is stored as 30, 20, 10.
            for (int x = 0; x < kWidth; ++x)
                row[3 * x] = rgb[3 * x + 2], row[3 * x + 1] = rgb[3 * x + 1], row[3 * x + 2] = rgb[3 * x];
            it.ReleaseRow(y);
        }
        it.Detach(nullptr, nullptr);
    }
    SEncodeParms parms;
    parms.nFormat = eFormatJPEG;
    parms.nVariant = 70;
    parms.nCompression = 1;
    parms.nCompressionLevel = 10;
    parms.wChromaSubsampling = 3;
    SGraphicAttributes attributes;
    attributes.nWidth = kWidth, attributes.nHeight = kHeight, attributes.wBitCount = 24;
    SExtendedInfo extended;
    SCreatorData creator;
    auto* encoder = new CImageGearEncoder;
    // This reference is held across the whole loop and given back by the Release after it, so one
    // encoder serves all iterations.
    encoder->AddRef();
    char folder[] = "/tmp/kff_jpeg_bench_XXXXXX";
    // mkdtemp writes the chosen name over the X characters, which is why folder is a writable
    // array and path is built only afterwards.
    if (!mkdtemp(folder)) return state.SkipWithError("folder");
    const std::string path = std::string(folder) + "/out.jpg";
    for (auto _ : state) {
        // Declared inside the loop so that each save starts with a new handle, whose destruction
        // is part of the timed work.
        QmmHandle block;
        uint32_t size = 0;
        const bool failed =
            toFile ? encoder->SaveImage(path.c_str(), &dib, nullptr, &parms, &attributes, &extended, &creator, nullptr,
                                        nullptr, nullptr)
                         .IsError()
                   : encoder->SaveImageToMemory(&block, &size, &dib, nullptr, &parms, &attributes, &extended, &creator,
                                                nullptr, nullptr)
                         .IsError();
        if (failed) state.SkipWithError("save");
        benchmark::DoNotOptimize(size);
    }
    encoder->Release();
    // rmdir takes only an empty folder, so the file goes first. After a memory run there is no
    // such file and the remove has no effect.
    std::remove(path.c_str());
    rmdir(folder);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void BM_KitJpegEncodeFile(benchmark::State& state) { KitJpegEncode(state, true); }
BENCHMARK(BM_KitJpegEncodeFile)->Unit(benchmark::kMillisecond);
void BM_KitJpegEncodeMemory(benchmark::State& state) { KitJpegEncode(state, false); }
BENCHMARK(BM_KitJpegEncodeMemory)->Unit(benchmark::kMillisecond);

void BM_LibjpegEncode(benchmark::State& state) {
    const std::vector<uint8_t>& pixels = bench_images::PhotoRgb();
    for (auto _ : state) benchmark::DoNotOptimize(LibjpegCompress(pixels.data(), kWidth, kHeight, 90).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_LibjpegEncode)->Unit(benchmark::kMillisecond);

// The same encode stored the way a safe save stores it (temporary, fsync,
// rename), the fair twin of the kit's file save.
void BM_LibjpegEncodeFile(benchmark::State& state) {
    const std::vector<uint8_t>& pixels = bench_images::PhotoRgb();
    char folder[] = "/tmp/kff_jpeg_bench_XXXXXX";
    if (!mkdtemp(folder)) return state.SkipWithError("folder");
    const std::string path = std::string(folder) + "/out.jpg";
    for (auto _ : state) {
        const std::vector<uint8_t> bytes = LibjpegCompress(pixels.data(), kWidth, kHeight, 90);
        // The template is rebuilt each time because mkstemp overwrites it. Keeping the temporary
        // in the target's folder keeps the rename within one file system.
        std::string temp = std::string(folder) + "/.out-XXXXXX";
        const int fd = mkstemp(temp.data());
        // A short write counts as a failure, and fsync comes before the rename so that the new
        // name does not appear ahead of its data.
        bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
        // close stands before ok in the chain so that an open descriptor is closed even when the
        // write failed; the rename runs only if all earlier steps succeeded.
        ok = fd >= 0 && close(fd) == 0 && ok && rename(temp.c_str(), path.c_str()) == 0;
        if (!ok) state.SkipWithError("write");
    }
    std::remove(path.c_str());
    rmdir(folder);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_LibjpegEncodeFile)->Unit(benchmark::kMillisecond);

}  // namespace
