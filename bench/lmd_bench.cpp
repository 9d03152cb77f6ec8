// Native channels of a zlib-compressed 4000 x 3000 RGB layer: decoding the
// three channel blocks into a pixel buffer as the layer reader does (side by
// side) against one-call zlib inflate of the same three streams into a
// buffer of the same size, and encoding them against zlib deflate of the
// same channel bytes at the same level, in the same run. Counter StoredMB:
// the compressed bytes each encoder stored.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "bench/BenchImages.h"
#include "framework/files/QFileMemory.h"
#include "native/lmdchannel.h"
#include "native/lmdcontainer.h"
#include "native/lmdpixel.h"
#include "pixel/RowIterator.h"
#include "platform/bytes/ByteOrder.h"

namespace {

using bench_images::kHeight;
using bench_images::kWidth;

// The shared photograph-like picture as a 24-bit buffer (blue first).
CRowIterator& Photo() {
    static CRowIterator image = [] {
        CRowIterator it;
        it.Create(kWidth, kHeight, ePixelRGB24);
        const std::vector<uint8_t>& rgb = bench_images::PhotoRgb();
        for (int y = 0; y < kHeight; ++y) {
            CLockedRow row(&it, y);
            const uint8_t* src = rgb.data() + size_t(y) * kWidth * 3;
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) row.m_pRow[3 * x + c] = src[3 * x + 2 - c];
        }
        return it;
    }();
    return image;
}

const RECT kWhole{0, 0, kWidth, kHeight};

// The picture's three zlib channel blocks, written into an open memory file.
void WriteChannels(CQFileMemory& file) {
    file.SetGranularity(64u << 20);
    file.Open(vcQFile::eOpenWrite);
    lmd::SLmdWriteContext context;
    context.pFile = &file;
    for (uint16_t& c : context.wCompression) c = lmd::eChannelCompressionZlib;
    uint16_t bitmaps = 0, channels = 0;
    lmd::WriteImageChannels(context, lmd::eBitmapLayerImage, Photo(), kWhole, bitmaps, channels);
}

// The three channel blocks as the writer stores them.
const std::vector<uint8_t>& Blocks() {
    static const std::vector<uint8_t> bytes = [] {
        CQFileMemory file;
        WriteChannels(file);
        std::vector<uint8_t> out(file.GetTempMemPtr(), file.GetTempMemPtr() + file.GetFileSize());
        file.Close();
        return out;
    }();
    return bytes;
}

// Where each block's stream lies.
struct SStream {
    size_t offset;
    uint32_t length;
    uint16_t type;
};
std::vector<SStream> StreamsOf(const uint8_t* b, size_t size) {
    std::vector<SStream> streams;
    for (size_t at = 0; at < size;) {
        const uint32_t body = LoadLE32(b + at + 6);
        streams.push_back({at + 26, LoadLE32(b + at + 14), LoadLE16(b + at + 24)});
        at += 10 + body;
    }
    return streams;
}
std::vector<SStream> Streams() { return StreamsOf(Blocks().data(), Blocks().size()); }

// The channel bytes of one component, as the writer gathers them.
const std::vector<std::vector<uint8_t>>& Planes() {
    static const std::vector<std::vector<uint8_t>> planes = [] {
        std::vector<std::vector<uint8_t>> p(3, std::vector<uint8_t>(size_t(kWidth) * kHeight));
        for (int y = 0; y < kHeight; ++y) {
            CLockedRow row(&Photo(), y);
            for (int c = 0; c < 3; ++c)
                for (int x = 0; x < kWidth; ++x) p[c][size_t(y) * kWidth + x] = row.m_pRow[3 * x + (2 - c)];
        }
        return p;
    }();
    return planes;
}

void BM_LmdDecodeZlibRgb(benchmark::State& state) {
    std::vector<uint8_t> bytes = Blocks();
    const std::vector<SStream> streams = Streams();
    CRowIterator target;
    target.Create(kWidth, kHeight, ePixelRGB24);
    static const EChannelAccess selectors[4] = {eChannelNone, eChannelByte2, eChannelByte1, eChannelByte0};
    std::vector<lmd::SChannelSource> sources;
    for (const SStream& s : streams) sources.push_back({selectors[s.type], uint32_t(s.offset), s.length});
    for (auto _ : state) {
        CQFileMemory file;
        file.SetPointerMemoryMode(bytes.data(), uint32_t(bytes.size()));
        file.Open(vcQFile::eOpenRead);
        lmd::ReadChannels(file, lmd::eChannelCompressionZlib, sources, target, kWhole);
        file.Close();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_LmdDecodeZlibRgb)->Unit(benchmark::kMillisecond);

void BM_ZlibInflateSameStreams(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = Blocks();
    const std::vector<SStream> streams = Streams();
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        size_t at = 0;
        for (const SStream& s : streams) {
            z_stream z{};
            inflateInit2(&z, MAX_WBITS);
            z.next_in = const_cast<Bytef*>(bytes.data() + s.offset);
            z.avail_in = s.length;
            z.next_out = out.data() + at;
            z.avail_out = uInt(size_t(kWidth) * kHeight);
            if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate");
            inflateEnd(&z);
            at += size_t(kWidth) * kHeight;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_ZlibInflateSameStreams)->Unit(benchmark::kMillisecond);

void BM_LmdEncodeZlibRgb(benchmark::State& state) {
    Photo();
    uint64_t stored = 0;
    for (auto _ : state) {
        CQFileMemory file;
        WriteChannels(file);
        stored = 0;
        for (const SStream& s : StreamsOf(file.GetTempMemPtr(), file.GetFileSize())) stored += s.length;
        file.Close();
    }
    state.counters["StoredMB"] = double(stored) / (1 << 20);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_LmdEncodeZlibRgb)->Unit(benchmark::kMillisecond);

// The writer's settings: the default level, window and memory, a full flush after the last row.
void BM_ZlibDeflateSameChannels(benchmark::State& state) {
    const auto& planes = Planes();
    std::vector<uint8_t> out(compressBound(uLong(size_t(kWidth) * kHeight)) + 64);
    uint64_t stored = 0;
    for (auto _ : state) {
        stored = 0;
        for (const auto& plane : planes) {
            z_stream z{};
            deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            z.next_in = const_cast<Bytef*>(plane.data());
            z.avail_in = uInt(plane.size());
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, Z_FULL_FLUSH);
            if (deflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate");
            stored += z.total_out;
            deflateEnd(&z);
        }
    }
    state.counters["StoredMB"] = double(stored) / (1 << 20);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_ZlibDeflateSameChannels)->Unit(benchmark::kMillisecond);

}  // namespace
