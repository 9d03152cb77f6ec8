// The Exif parser on a camera-style block (bench/data/camera_exif.tiff), the
// serialiser on the tree it gives, and a plain copy of the block for scale.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "metadata/ExifLocks.h"
#include "metadata/ExifTree.h"
#include "metadata/exifRead.h"
#include "metadata/exifWrite.h"

namespace {

// Loaded once and shared by the benchmarks below. The path is built from __FILE__, so the source
// tree must still be in place at run time; a file that cannot be opened gives an empty vector.
const std::vector<uint8_t>& CameraBlock() {
    static const std::vector<uint8_t> bytes = [] {
        const auto path = std::filesystem::path(__FILE__).parent_path() / "data/camera_exif.tiff";
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

QmmHandle BlockOf(const std::vector<uint8_t>& bytes) {
    QmmHandle block = _QMM_AllocEX(bytes.size(), false, eQmmMethodZeroed, QMM_HERE);
    CLockedBlock lock(block);
    // Empty input or a failed lock skips the copy, and the block is returned as allocated.
    if (lock && !bytes.empty()) std::memcpy(lock.Data(), bytes.data(), bytes.size());
    return block;
}

void BM_ParseCameraExif(benchmark::State& state) {
    QmmHandle block = BlockOf(CameraBlock());
    // An error set before the loop makes the loop run zero times.
    if (CameraBlock().empty()) state.SkipWithError("fixture missing");
    for (auto _ : state) {
        QmmHandle tree;
        ParseExifBlock(block, tree, false);
        if (!tree) state.SkipWithError("no tree");
        // Freed inside the loop, so the time covers tearing the tree down as well as building it.
        FreePrimary(tree);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CameraBlock().size()));
}
BENCHMARK(BM_ParseCameraExif)->Unit(benchmark::kMicrosecond);

void BM_WriteCameraExif(benchmark::State& state) {
    QmmHandle block = BlockOf(CameraBlock());
    QmmHandle tree;
    // Parsed once before the loop; each iteration serialises the same tree into a new handle.
    ParseExifBlock(block, tree, false);
    for (auto _ : state) {
        QmmHandle out;
        uint32_t size = 0;
        WriteExifBlock(out, tree, size, false);
        benchmark::DoNotOptimize(size);
    }
    FreePrimary(tree);
}
BENCHMARK(BM_WriteCameraExif)->Unit(benchmark::kMicrosecond);

// Turns the camera block into the serialiser's own form first, then times only the parsing of that
// form.
void BM_ParseNativeBlock(benchmark::State& state) {
    QmmHandle block = BlockOf(CameraBlock());
    QmmHandle tree, native;
    uint32_t size = 0;
    ParseExifBlock(block, tree, false);
    WriteExifBlock(native, tree, size, false);
    FreePrimary(tree);
    for (auto _ : state) {
        QmmHandle again;
        // The last argument is true here because the input came from WriteExifBlock; the camera
        // block is parsed with false.
        ParseExifBlock(native, again, true);
        FreePrimary(again);
    }
    // Counts the size WriteExifBlock reported, not the size of the camera file.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_ParseNativeBlock)->Unit(benchmark::kMicrosecond);

void BM_CopyCameraBlock(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = CameraBlock();
    for (auto _ : state) {
        // BlockOf allocates each time, so the baseline is an allocation plus a memcpy, not the
        // memcpy alone.
        QmmHandle copy = BlockOf(bytes);
        benchmark::DoNotOptimize(copy.Get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_CopyCameraBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
