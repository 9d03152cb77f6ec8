// The PSD reader on a 4000 x 3000 RGB composite coded in PackBits rows:
// DecodePSD from a memory file against a plain PackBits loop over the same
// rows; and `kff convert big.psd out.png` against ImageMagick's convert of
// the same file. The writer's PackBits coder on the same picture against a
// plain PackBits coder, and `kff convert big.png out.psd` against ImageMagick.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileMemory.h"
#include "interchange/psd/psdr.h"
#include "interchange/psd/psdw.h"
#include "platform/bytes/ByteOrder.h"

namespace {

// 4000 pixels keep a coded row well inside the 16-bit lengths that BigFile stores: 4000 bytes
// coded wholly as literals need 32 header bytes, 4032 in all.
constexpr uint32_t kWidth = 4000;
constexpr uint32_t kHeight = 3000;

// PackBits of one row: runs of three or more equal bytes repeated, the rest literal.
void PackRow(const uint8_t* row, uint32_t n, std::vector<uint8_t>& out) {
    uint32_t i = 0;
    while (i < n) {
        // The run stops at 128 because one header byte can't express more; a longer run continues
        // as a new packet on the next pass.
        uint32_t run = 1;
        while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 3) {
            // A run's header is 257 minus its length, so 3 equal bytes give 254 and 128 give 129.
            // The value 128 is therefore not produced here.
            out.push_back(uint8_t(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        // No run of three starts at i here, so the loop below takes at least one byte and count -
        // 1 can't wrap below zero.
        uint32_t start = i, count = 0;
        while (i < n && count < 128) {
            // A pair stays inside the literal, and three equal bytes end it. For 5 5 9 9 9 the
            // literal takes both fives and stops at the first nine, giving 1 5 5 and then 254 9.
            if (i + 2 < n && row[i] == row[i + 1] && row[i] == row[i + 2]) break;
            ++i;
            ++count;
        }
        out.push_back(uint8_t(count - 1));
        out.insert(out.end(), row + start, row + start + count);
    }
}

// The picture itself: blue, green, red interleaved, top row first.
const std::vector<uint8_t>& BigPixels() {
    // Built on the first call and shared from then on. The benchmarks fetch it before their timed
    // loops, so making the picture isn't measured.
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 3);
        // The fixed seed gives the same noise in each run. Numbers are drawn just for noisy
        // samples, in channel, row, column order, so reordering these loops changes the picture
        // and its coded size.
        std::mt19937 rng(7);
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x) {
                    // Tiles of 250 x 300 pixels, about a third of them noisy: the tile at x = 0, y
                    // = 0 is, those at x = 250 and x = 500 are smooth, and x = 750 is noisy again.
                    // In smooth tiles x / 16 holds a value for up to 16 pixels, which code as
                    // runs.
                    const bool noisy = ((x / 250) + (y / 300)) % 3 == 0;
                    p[(size_t(y) * kWidth + x) * 3 + (2 - c)] =
                        noisy ? uint8_t(rng()) : uint8_t((x / 16 + y / 16 + c * 40) & 0xFF);
                }
        return p;
    }();
    return pixels;
}

struct SBigFile {
    std::vector<uint8_t> bytes;
    // Comes to 18040: 26 header bytes, 12 for three empty section lengths, 2 for the compression
    // code and 18000 for the row lengths.
    size_t dataOffset = 0;  // the first coded row
};

// A photograph-like picture: smooth areas that code as runs, and noisy ones as literals.
const SBigFile& BigFile() {
    static const SBigFile file = [] {
        SBigFile f;
        std::vector<uint8_t>& b = f.bytes;
        b = {'8', 'B', 'P', 'S'};
        // Header fields, big-endian: version 1, six reserved zeros, three channels, height before
        // width, 8 bits a channel, and colour mode 3, which is RGB.
        AppendBE16(b, 1);
        b.insert(b.end(), 6, 0);
        AppendBE16(b, 3);
        AppendBE32(b, kHeight);
        AppendBE32(b, kWidth);
        AppendBE16(b, 8);
        AppendBE16(b, 3);
        // Zero lengths for the colour mode data, the image resources and the layer section, so the
        // composite follows directly; its compression code 1 means PackBits.
        AppendBE32(b, 0);
        AppendBE32(b, 0);
        AppendBE32(b, 0);
        AppendBE16(b, 1);
        const std::vector<uint8_t>& pixels = BigPixels();
        // The table of row lengths precedes the rows in the file, so the rows are coded into a
        // separate buffer first and appended once all lengths are known.
        std::vector<uint8_t> row(kWidth), coded;
        std::vector<uint16_t> lengths;
        // The file stores whole planes, red first, while the pixels are interleaved blue first; 2
        // - c picks the matching byte.
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t y = 0; y < kHeight; ++y) {
                for (uint32_t x = 0; x < kWidth; ++x) row[x] = pixels[(size_t(y) * kWidth + x) * 3 + (2 - c)];
                const size_t before = coded.size();
                PackRow(row.data(), kWidth, coded);
                lengths.push_back(uint16_t(coded.size() - before));
            }
        for (uint16_t l : lengths) AppendBE16(b, l);
        f.dataOffset = b.size();
        b.insert(b.end(), coded.begin(), coded.end());
        return f;
    }();
    return file;
}

// The host of a flat decode: every delivery the reader needs, the image kept.
struct SHost {
    static CErrorAutoThrow Options(void*, SDecodeReport*) { return CErrorAutoThrow(); }
    static CErrorAutoThrow Attributes(void*, SGraphicAttributes*) { return CErrorAutoThrow(); }
    static CErrorAutoThrow Parms(void*, SEncodeParms*) { return CErrorAutoThrow(); }
    static CErrorAutoThrow Creator(void*, SCreatorData*) { return CErrorAutoThrow(); }
    static CErrorAutoThrow Extended(void*, SExtendedInfo*) { return CErrorAutoThrow(); }
    static CErrorAutoThrow Report(void*, SDecodeReport*) { return CErrorAutoThrow(); }
    // Keeps the image beyond the callback, so the benchmark can tell after DecodePSD returns
    // whether one was delivered.
    static CErrorAutoThrow Dib(void*, IBinAccessor* dib) {
        Kept() = dib;
        return CErrorAutoThrow();
    }
    static bool Yes(void*) { return true; }
    static QmmHandle& Kept() {
        static QmmHandle kept;
        return kept;
    }
};

void BM_DecodePsdPackBits(benchmark::State& state) {
    // A private copy, because the memory file takes a non-const pointer and BigFile hands out
    // const bytes. It must outlive the loop, where the file is pointed at it on each pass.
    std::vector<uint8_t> bytes = BigFile().bytes;
    // Zeroed first, so callbacks not assigned below are null.
    tSFILECALLBACKS table{};
    table.dwSize = sizeof table;
    table.lpfnWantImage = &SHost::Yes;
    table.lpfnGetDecodeOptions = &SHost::Options;
    table.lpfnPutGraphicAttributes = &SHost::Attributes;
    table.lpfnPutEncodeParms = &SHost::Parms;
    table.lpfnPutCreatorData = &SHost::Creator;
    table.lpfnPutExtendedInfo = &SHost::Extended;
    table.lpfnPutDecodeReport = &SHost::Report;
    table.lpfnPutDIB = &SHost::Dib;
    for (auto _ : state) {
        CQFileMemory file;
        file.SetPointerMemoryMode(bytes.data(), static_cast<uint32_t>(bytes.size()));
        tSFILEREQUEST request;
        request.pFile = &file;
        request.pCallbacks = &table;
        // An error-free return isn't enough: an image must have arrived through the Dib callback
        // too.
        if (DecodePSD(&request) != eErrNone || !SHost::Kept()) {
            state.SkipWithError("decode failed");
            break;
        }
        // Emptied on each pass, so the check above can't be satisfied by the previous pass's
        // image.
        SHost::Kept() = QMM_NULL;
    }
    // Counts decoded samples, 36,000,000 bytes a pass, not the size of the coded file, so the rate
    // compares directly with the plain loop's.
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_DecodePsdPackBits)->Unit(benchmark::kMillisecond);

// The reference: the same rows decoded by a plain loop from memory into planes.
void BM_PlainPackBitsLoop(benchmark::State& state) {
    const SBigFile& f = BigFile();
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        // Skips the header and the length table; the rows lie back to back, so the lengths aren't
        // needed.
        const uint8_t* p = f.bytes.data() + f.dataOffset;
        uint8_t* o = out.data();
        for (uint32_t r = 0; r < 3 * kHeight; ++r) {
            uint8_t* end = o + kWidth;
            // There are no bounds checks: the loop relies on PackRow's packets ending exactly at
            // each row's end.
            while (o < end) {
                const uint8_t n = *p++;
                // Headers below 128 copy n + 1 literals; those above repeat the next byte 257 - n
                // times, so 254 writes three. A header of 128 is passed over.
                if (n < 128) {
                    std::memcpy(o, p, n + 1u);
                    p += n + 1u;
                    o += n + 1u;
                } else if (n > 128) {
                    std::memset(o, *p++, 257u - n);
                    o += 257u - n;
                }
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_PlainPackBitsLoop)->Unit(benchmark::kMillisecond);

// The writer's coder: every row of the three channels, taken from the interleaved pixels.
void BM_EncodePsdPackBits(benchmark::State& state) {
    const std::vector<uint8_t>& pixels = BigPixels();
    std::vector<uint8_t> out(PackBitsWorstBytes(kWidth));
    uint64_t coded = 0;
    for (auto _ : state) {
        // Restarted on each pass, so the counter reports the size of one coded picture, not a sum
        // over passes.
        coded = 0;
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t y = 0; y < kHeight; ++y)
                coded += psd::EncodePsdRleRow(pixels.data() + size_t(y) * kWidth * 3 + (2 - c), kWidth, 3, 0, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["coded_MB"] = double(coded) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(BM_EncodePsdPackBits)->Unit(benchmark::kMillisecond);

// The reference: each channel row gathered, then coded by the plain PackBits coder above.
void BM_PlainPackBitsEncode(benchmark::State& state) {
    const std::vector<uint8_t>& pixels = BigPixels();
    std::vector<uint8_t> row(kWidth), out;
    // Room beyond what a coded row needs, and clear() keeps it, so the timed loop doesn't
    // reallocate.
    out.reserve(size_t(kWidth) * 2);
    uint64_t coded = 0;
    for (auto _ : state) {
        coded = 0;
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t y = 0; y < kHeight; ++y) {
                const uint8_t* p = pixels.data() + size_t(y) * kWidth * 3 + (2 - c);
                for (uint32_t x = 0; x < kWidth; ++x) row[x] = p[3 * x];
                out.clear();
                PackRow(row.data(), kWidth, out);
                coded += out.size();
            }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["coded_MB"] = double(coded) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(BM_PlainPackBitsEncode)->Unit(benchmark::kMillisecond);

#ifdef KFF_TOOL
const std::string& BigPath() {
    static const std::string path = [] {
        std::string p = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kff_bench_big.psd";
        std::FILE* f = std::fopen(p.c_str(), "wb");
        if (f) {
            std::fwrite(BigFile().bytes.data(), 1, BigFile().bytes.size(), f);
            std::fclose(f);
        }
        return p;
    }();
    return path;
}

// The time covers the shell, process start and file reading and writing as well as the conversion.
// The byte count is that of the raw picture, whatever the file sizes.
void RunCommand(benchmark::State& state, const std::string& command) {
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("command failed");
            break;
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

// BigPath runs while the command is put together, so the PSD is written before timing starts.
void BM_KffConvertPsdToPng(benchmark::State& state) {
    RunCommand(state, std::string("'") + KFF_TOOL + "' convert " + BigPath() + " " + BigPath() + ".kff.png");
}
// Real time is used because the work happens in a child process, which this process's own CPU time
// would miss.
BENCHMARK(BM_KffConvertPsdToPng)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ImageMagickConvertPsdToPng(benchmark::State& state) {
    RunCommand(state, "/usr/bin/convert " + BigPath() + " " + BigPath() + ".im.png");
}
BENCHMARK(BM_ImageMagickConvertPsdToPng)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same picture as a PNG, made once by the tool from the PSD.
const std::string& BigPngPath() {
    static const std::string path = [] {
        const std::string p = BigPath() + ".src.png";
        // A failed conversion removes its output, so a partial PNG isn't taken as the source by
        // the benchmarks below.
        if (std::system(("'" + std::string(KFF_TOOL) + "' convert " + BigPath() + " " + p + " >/dev/null").c_str()) != 0)
            std::remove(p.c_str());
        return p;
    }();
    return path;
}

void BM_KffConvertPngToPsd(benchmark::State& state) {
    RunCommand(state, std::string("'") + KFF_TOOL + "' convert " + BigPngPath() + " " + BigPath() + ".kff.psd");
}
BENCHMARK(BM_KffConvertPngToPsd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Reads the same PNG as the tool's benchmark but writes under its own suffix, so neither
// overwrites the other's result.
void BM_ImageMagickConvertPngToPsd(benchmark::State& state) {
    RunCommand(state, "/usr/bin/convert " + BigPngPath() + " " + BigPath() + ".im.psd");
}
BENCHMARK(BM_ImageMagickConvertPngToPsd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
#endif

}  // namespace
