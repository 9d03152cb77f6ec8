// Camera-raw loads from memory through the imaging kit (the undeveloped
// mosaic into a kit image) against bare LibRaw on the same bytes (open,
// unpack, the visible samples copied into a fresh buffer): a 6000 x 4000
// 14-bit RGGB DNG, samples stored as 16 bits.
#include <benchmark/benchmark.h>

#include <libraw/libraw.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/KitDecodeBench.h"
#include "platform/imagingkit/ImagingKit.h"

namespace {

// Builds a one-strip DNG by hand and times loading it through the kit and through LibRaw. Make and
// Text turn tag values into Entry records, and DngFile lays these out around the samples and keeps
// the result for both benchmarks. Each side reports 48,000,000 bytes per iteration, two for each
// sample.
constexpr uint32_t kWidth = 6000, kHeight = 4000;

// One directory record before layout. count is in values, not bytes: two 16-bit values give count
// 2 and four bytes.
struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> bytes;
};

// The caller must pair T with the type code, as nothing checks it: 1 with uint8_t, 3 with
// uint16_t, 4 with uint32_t.
template <typename T>
Entry Make(uint16_t tag, uint16_t type, std::vector<T> values) {
    Entry e{tag, type, uint32_t(values.size()), std::vector<uint8_t>(values.size() * sizeof(T))};
    std::memcpy(e.bytes.data(), values.data(), e.bytes.size());
    return e;
}
// The count includes the closing zero, so "Kelm" has count 5 and no longer fits in a record's four
// value bytes.
Entry Text(uint16_t tag, const std::string& text) {
    Entry e{tag, 2, uint32_t(text.size() + 1), std::vector<uint8_t>(text.begin(), text.end())};
    e.bytes.push_back(0);
    return e;
}
// Copies bytes in host order, so the file matches its little-endian header only on a little-endian
// host.
void Put(std::vector<uint8_t>& out, const void* p, size_t n) {
    out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}

// A little-endian DNG: the samples, then the values, then the one directory.
const std::vector<uint8_t>& DngFile() {
    static const std::vector<uint8_t> file = [] {
        // The last four header bytes are a placeholder for the directory offset, patched in once
        // that is known.
        std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
        std::mt19937 rng(5);
        std::vector<uint16_t> samples(size_t(kWidth) * kHeight);
        // Samples run from 512 to at most 512 + 11999 + 63 = 12574, which stays inside 14 bits.
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                samples[size_t(y) * kWidth + x] = uint16_t(512 + (x * 3 + y * 2) % 12000 + rng() % 64);
        const uint32_t stripAt = uint32_t(out.size()), stripBytes = uint32_t(samples.size() * 2);
        Put(out, samples.data(), stripBytes);
        // TIFF wants directory records in ascending tag order, so a new entry has to go in at its
        // sorted place.
        std::vector<Entry> entries = {
            Make<uint32_t>(254, 4, {0}), Make<uint32_t>(256, 4, {kWidth}), Make<uint32_t>(257, 4, {kHeight}),
            Make<uint16_t>(258, 3, {16}), Make<uint16_t>(259, 3, {1}), Make<uint16_t>(262, 3, {32803}),
            Text(271, "Kelm"), Text(272, "Bench"), Make<uint32_t>(273, 4, {stripAt}), Make<uint16_t>(277, 3, {1}),
            Make<uint32_t>(278, 4, {kHeight}), Make<uint32_t>(279, 4, {stripBytes}), Make<uint16_t>(284, 3, {1}),
            Make<uint16_t>(33421, 3, {2, 2}), Make<uint8_t>(33422, 1, {0, 1, 1, 2}),
            Make<uint8_t>(50706, 1, {1, 4, 0, 0}), Text(50708, "Kelm Bench"), Make<uint32_t>(50714, 4, {512}),
            Make<uint32_t>(50717, 4, {16383})};
        std::vector<uint32_t> valueAt(entries.size(), 0);
        // Values over four bytes are stored here and their offsets remembered; shorter ones go
        // into the record itself. Only the three texts qualify, starting at 48000008, 48000014 and
        // 48000020.
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].bytes.size() > 4) {
                valueAt[i] = uint32_t(out.size());
                Put(out, entries[i].bytes.data(), entries[i].bytes.size());
                // Keeps offsets even, as TIFF requires. The 11-byte last text is padded to 12, so
                // the directory starts at 48000032.
                if (out.size() & 1) out.push_back(0);
            }
        const uint32_t ifd = uint32_t(out.size());
        std::memcpy(out.data() + 4, &ifd, 4);
        const uint16_t count = uint16_t(entries.size());
        Put(out, &count, 2);
        for (size_t i = 0; i < entries.size(); ++i) {
            Put(out, &entries[i].tag, 2);
            Put(out, &entries[i].type, 2);
            Put(out, &entries[i].count, 4);
            // Zeroed first because short values fill the field from the left: a 16-bit 16 becomes
            // 16, 0, 0, 0.
            uint8_t value[4] = {};
            if (entries[i].bytes.size() > 4) std::memcpy(value, &valueAt[i], 4);
            else std::memcpy(value, entries[i].bytes.data(), entries[i].bytes.size());
            Put(out, value, 4);
        }
        // A next-directory offset of zero ends the chain.
        const uint32_t next = 0;
        Put(out, &next, 4);
        return out;
    }();
    return file;
}

void BM_KitRawMosaicLoad(benchmark::State& state) { KitDecode(state, DngFile(), int64_t(kWidth) * kHeight * 2); }
BENCHMARK(BM_KitRawMosaicLoad)->Unit(benchmark::kMillisecond);

void BM_LibRawUnpack(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = DngFile();
    for (auto _ : state) {
        auto raw = std::make_unique<LibRaw>();
        // The check short-circuits, so unpack runs only on a buffer that opened.
        if (raw->open_buffer(const_cast<uint8_t*>(bytes.data()), bytes.size()) != LIBRAW_SUCCESS ||
            raw->unpack() != LIBRAW_SUCCESS) {
            state.SkipWithError("LibRaw failed");
            break;
        }
        const libraw_image_sizes_t& s = raw->imgdata.sizes;
        std::vector<uint16_t> image(size_t(s.width) * s.height);
        // raw_pitch is in bytes and raw_image steps in 16-bit samples, hence the halving: a pitch
        // of 12000 advances 6000 samples. The margins skip to the first visible sample of each
        // row.
        for (int y = 0; y < s.height; ++y)
            std::memcpy(image.data() + size_t(y) * s.width,
                        raw->imgdata.rawdata.raw_image + size_t(y + s.top_margin) * (s.raw_pitch / 2) + s.left_margin,
                        size_t(s.width) * 2);
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 2);
}
BENCHMARK(BM_LibRawUnpack)->Unit(benchmark::kMillisecond);

}  // namespace
