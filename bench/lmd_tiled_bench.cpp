// The tiled data of an 8192 x 8192 RGBA tiled layer (4096 tiles of 128 x 128,
// zlib): writing it from the tiled image against bare deflate of the same
// tile rows, and reading it back into a new tiled image against bare inflate
// of the same streams into one buffer of the same size, in the same run.
// Counters: PixelMB, the pixels' size, and PeakMB, the most memory-manager
// storage held at once above what was held before the work (the tiles read,
// the chunks and the compressor's state), against one copy of the pixels.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/BenchImages.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFileMemory.h"
#include "native/lmdcontainer.h"
#include "native/lmdtiles.h"
#include "pixel/LmdTileImage.h"
#include "platform/memory/QmmTestHooks.h"

namespace {

// 8192 / 128 gives 64 tiles a side, so 64 x 64 = 4096 tiles. The loops below count tiles by kSide
// / kTile and cover the whole layer because the division leaves no remainder.
constexpr int kSide = 8192;
constexpr int kTile = CQTileImage::kTileSide;
// 8192 x 8192 x 4 bytes over 2^20 is 256, the figure PeakMB is to be held against.
constexpr double kPixelMB = double(kSide) * kSide * 4 / (1 << 20);

// The shared photograph repeated over the layer, with an alpha of its own.
CLmdTileImage& Source() {
    // Built on the first call and never deleted, so the benchmarks that write or deflate share the
    // same tiles. The first caller pays for the building, which is why callers fetch it before
    // their timed loop.
    static CLmdTileImage* image = [] {
        auto* it = new CLmdTileImage;
        const SIZE size{kSide, kSide};
        it->Create(&size, ePixelRGBA32, eQmmMethodZeroed);
        const std::vector<uint8_t>& rgb = bench_images::PhotoRgb();
        for (int r = 0; r < kSide / kTile; ++r)
            for (int c = 0; c < kSide / kTile; ++c) {
                const POINT tile{c, r};
                SPixelBuffer p;
                it->LockTileForWrite(&tile, &p);
                for (int y = 0; y < p.nHeight; ++y) {
                    uint8_t* row = p.pTopRow + ptrdiff_t(y) * p.nStride;
                    // The position is taken in layer coordinates, not within the tile, so the
                    // photograph runs on across tile borders. With 128-pixel tiles, column 1
                    // starts at layer x 128 and wraps when the photograph's width is reached.
                    const int sy = (r * kTile + y) % bench_images::kHeight;
                    for (int x = 0; x < p.nWidth; ++x) {
                        const int sx = (c * kTile + x) % bench_images::kWidth;
                        const uint8_t* s = rgb.data() + (size_t(sy) * bench_images::kWidth + sx) * 3;
                        // The three colour bytes go in reversed order: the source's third byte
                        // comes first in the tile's pixel.
                        row[4 * x] = s[2];
                        row[4 * x + 1] = s[1];
                        row[4 * x + 2] = s[0];
                        // Alpha follows the middle colour byte and stays within 224 to 255. A
                        // value of 200 gives 200 >> 3 = 25, so 255 - 25 = 230.
                        row[4 * x + 3] = uint8_t(255 - (s[1] >> 3));
                    }
                }
                it->UnlockTile(&tile);
            }
        return it;
    }();
    return *image;
}

// Writes the shared image into the given file and leaves it open, so that the caller can still
// read its size or memory before closing it.
void WriteTiled(CQFileMemory& file) {
    file.SetGranularity(64u << 20);
    file.Open(vcQFile::eOpenWrite);
    lmd::SLmdWriteContext context;
    context.pFile = &file;
    // All entries get the same value that BM_LmdReadTiled8192 sets in its decode context, so the
    // reader takes the bytes as they were written.
    for (uint16_t& c : context.wCompression) c = 2;
    SLayerData layer;
    layer.nLayerType = 7;
    // The layer borrows the shared image for the length of the call. The pointer is cleared again
    // before the layer is destroyed, so its clean-up can't reach tiles that later iterations need.
    layer.apTiledImages[1] = &Source();
    lmd::WriteTiledLayerData(context, layer);
    layer.apTiledImages[1] = nullptr;
}

// One written copy of the layer, kept for the reading benchmarks, so both of them work on
// identical streams.
const std::vector<uint8_t>& Written() {
    static const std::vector<uint8_t> bytes = [] {
        CQFileMemory file;
        WriteTiled(file);
        // Copied while the file is still open, since the pointer belongs to the file's own
        // storage.
        std::vector<uint8_t> out(file.GetTempMemPtr(), file.GetTempMemPtr() + file.GetFileSize());
        file.Close();
        return out;
    }();
    return bytes;
}

// Where each tile's stream lies in the written bytes: after its 22-byte block 30.
std::vector<std::pair<size_t, size_t>> TileStreams() {
    const std::vector<uint8_t>& b = Written();
    std::vector<std::pair<size_t, size_t>> streams;
    size_t at = 29 + 56;
    // The size test comes first and keeps b[at + 4] in range. The walk ends at the first block
    // whose byte 4 isn't 30, or when fewer than 22 bytes remain.
    while (at + 22 <= b.size() && b[at + 4] == 30) {
        const size_t start = at + 22;
        z_stream z{};
        inflateInit2(&z, MAX_WBITS);
        std::vector<uint8_t> sink(kTile * kTile * 4);
        z.next_in = const_cast<Bytef*>(b.data() + start);
        // A stream's length isn't known beforehand, so inflate is offered all the remaining bytes.
        // It stops at the end of its own stream, and total_in then tells how long that was and
        // where the next block begins.
        z.avail_in = uInt(b.size() - start);
        z.next_out = sink.data();
        z.avail_out = uInt(sink.size());
        inflate(&z, Z_FINISH);
        streams.emplace_back(start, size_t(z.total_in));
        inflateEnd(&z);
        at = start + size_t(z.total_in);
    }
    return streams;
}

// Expects the caller to have read LiveBytes and then reset the peak just before its loop.
// Otherwise the difference would take in storage from earlier work.
void ReportPeak(benchmark::State& state, int64_t before) {
    state.counters["PixelMB"] = kPixelMB;
    state.counters["PeakMB"] = double(qmm_test::PeakBytes() - before) / (1 << 20);
}

void BM_LmdWriteTiled8192(benchmark::State& state) {
    // Makes sure the shared image exists before the baseline is read, so that its tiles count as
    // held before and stay out of PeakMB.
    Source();
    const int64_t before = qmm_test::LiveBytes();
    qmm_test::ResetPeakBytes();
    for (auto _ : state) {
        CQFileMemory file;
        WriteTiled(file);
        benchmark::DoNotOptimize(file.GetFileSize());
        file.Close();
    }
    ReportPeak(state, before);
    // The cast comes first, so the whole product is computed in 64 bits. One iteration is
    // 268435456 bytes, and eight of them would already overflow an int.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_LmdWriteTiled8192)->Unit(benchmark::kMillisecond)->Iterations(3);

// The writer's settings, one stream per tile: the default level, a full flush after the last row.
void BM_ZlibDeflateSameTiles(benchmark::State& state) {
    CLmdTileImage& image = Source();
    // compressBound covers a plain one-pass compression. The 64 bytes on top leave room for what
    // the full flush adds.
    std::vector<uint8_t> out(compressBound(kTile * kTile * 4) + 64);
    for (auto _ : state) {
        for (int r = 0; r < kSide / kTile; ++r)
            for (int c = 0; c < kSide / kTile; ++c) {
                const POINT tile{c, r};
                SPixelBuffer p;
                image.LockTile(&tile, &p);
                z_stream z{};
                deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                for (int y = 0; y < p.nHeight; ++y) {
                    // Rows are fed one by one because the stride may differ from the width in
                    // bytes. The output buffer takes the whole stream, so next_out is set once per
                    // tile.
                    z.next_in = p.pTopRow + ptrdiff_t(y) * p.nStride;
                    z.avail_in = uInt(p.nWidth * 4);
                    deflate(&z, y == p.nHeight - 1 ? Z_FULL_FLUSH : Z_NO_FLUSH);
                }
                // All the input has gone in by now, so this call just closes the stream. Anything
                // but Z_STREAM_END would mean the output didn't fit or the stream broke.
                if (deflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate");
                benchmark::DoNotOptimize(z.total_out);
                deflateEnd(&z);
                image.UnlockTile(&tile);
            }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_ZlibDeflateSameTiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LmdReadTiled8192(benchmark::State& state) {
    // A copy of its own, because SetPointerMemoryMode is handed a non-const pointer while Written
    // gives out a const vector.
    std::vector<uint8_t> bytes = Written();
    const int64_t before = qmm_test::LiveBytes();
    qmm_test::ResetPeakBytes();
    for (auto _ : state) {
        CQFileMemory file;
        file.SetPointerMemoryMode(bytes.data(), uint32_t(bytes.size()));
        file.Open(vcQFile::eOpenRead);
        lmd::SLmdDecodeContext context;
        context.pFile = &file;
        context.dwFileSize = uint32_t(bytes.size());
        context.wCompression = 2;
        SLayerData layer;
        lmd::ReadTiledLayerData(context, layer, bytes.size());
        benchmark::DoNotOptimize(layer.apTiledImages[1]);
        // Freed within the iteration, so the peak reflects one layer at a time and not the sum of
        // three.
        lmd::FreeTiledLayerData(layer);
        file.Close();
    }
    ReportPeak(state, before);
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_LmdReadTiled8192)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ZlibInflateSameTiles(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = Written();
    // Found before the loop, so the search, which inflates the tiles once itself, isn't timed.
    const auto streams = TileStreams();
    std::vector<uint8_t> out(size_t(kSide) * kSide * 4);
    for (auto _ : state) {
        size_t at = 0;
        for (const auto& s : streams) {
            z_stream z{};
            inflateInit2(&z, MAX_WBITS);
            z.next_in = const_cast<Bytef*>(bytes.data() + s.first);
            z.avail_in = uInt(s.second);
            z.next_out = out.data() + at;
            // Exactly one tile, 65536 bytes. 4096 tiles fill the 268435456-byte buffer to its end,
            // with at moving on by the same amount.
            z.avail_out = kTile * kTile * 4;
            if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate");
            inflateEnd(&z);
            at += kTile * kTile * 4;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Fewer than 4096 streams would mean that the walk in TileStreams ended early and that less
    // work was timed than the byte count below claims.
    if (streams.size() != size_t(kSide / kTile) * (kSide / kTile)) state.SkipWithError("tile streams");
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_ZlibInflateSameTiles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
