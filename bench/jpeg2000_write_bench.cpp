// Writing JPEG 2000 as a user does: `kff convert photo.ppm photo.jp2` against
// OpenJPEG's own `opj_compress -i photo.ppm -o photo.jp2`, both lossless (the
// reversible 5/3 code, the default of both) from the same P6 file into the
// same folder, each on the wall clock from its start to its exit. A 4000 x
// 3000 photo-like picture is timed; a 12000 x 12000 one is written once by
// each, and the counters give each program's peak resident memory (MB) beside
// the picture's 432 MB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchImages.h"
#include "bench/EncodeVsChild.h"

#ifdef KFF_TOOL
namespace {

const std::string& Folder() {
    static const bench_vs_child::CScratchFolder scratch("kff-jp2-bench");
    return scratch.Path();
}

// A P6 file of the photo-like picture, tiled to `width` x `height`.
std::string WritePpm(const std::string& name, int width, int height) {
    const std::string path = Folder() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return std::string();
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    const std::vector<uint8_t>& rgb = bench_images::PhotoRgb();
    std::vector<uint8_t> row(size_t(width) * 3);
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        const uint8_t* from = rgb.data() + size_t(y % bench_images::kHeight) * bench_images::kWidth * 3;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = from[size_t(x % bench_images::kWidth) * 3 + c];
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    return std::fclose(f) == 0 && ok ? path : std::string();
}

const std::string& PhotoPpm() {
    static const std::string path = WritePpm("photo.ppm", bench_images::kWidth, bench_images::kHeight);
    return path;
}

const std::string& LargePpm() {
    static const std::string path = WritePpm("large.ppm", 12000, 12000);
    return path;
}

std::vector<std::string> Kff(const std::string& in) { return {KFF_TOOL, "convert", in, in + ".kff.jp2"}; }
std::vector<std::string> Opj(const std::string& in) { return {"opj_compress", "-o", in + ".opj.jp2", "-i", in}; }

// Runs the command each iteration; the peak memory and the file's size as counters.
void TimeCommand(benchmark::State& state, const std::vector<std::string>& argv, const std::string& out,
                 int64_t pixelBytes) {
    if (argv.back().empty()) {
        state.SkipWithError("the input could not be written");
        return;
    }
    long peakKb = 0;
    bool ok = true;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        if (!ok) continue;
        ok = null >= 0 && bench_vs_child::RunChild(argv, null, &peakKb);
        if (!ok) state.SkipWithError((argv[0] + " failed").c_str());
    }
    if (null >= 0) ::close(null);
    if (!ok) return;
    state.counters["peak_MB"] = double(peakKb) / 1024.0;
    state.counters["MB"] = double(std::filesystem::file_size(out)) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * pixelBytes);
}

constexpr int64_t kPhotoBytes = int64_t(bench_images::kWidth) * bench_images::kHeight * 3;
constexpr int64_t kLargeBytes = int64_t(12000) * 12000 * 3;

void BM_KffConvertPpmToJp2(benchmark::State& state) {
    TimeCommand(state, Kff(PhotoPpm()), PhotoPpm() + ".kff.jp2", kPhotoBytes);
}
BENCHMARK(BM_KffConvertPpmToJp2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpjCompressPpmToJp2(benchmark::State& state) {
    TimeCommand(state, Opj(PhotoPpm()), PhotoPpm() + ".opj.jp2", kPhotoBytes);
}
BENCHMARK(BM_OpjCompressPpmToJp2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KffConvertLargePpmToJp2(benchmark::State& state) {
    TimeCommand(state, Kff(LargePpm()), LargePpm() + ".kff.jp2", kLargeBytes);
}
BENCHMARK(BM_KffConvertLargePpmToJp2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_OpjCompressLargePpmToJp2(benchmark::State& state) {
    TimeCommand(state, Opj(LargePpm()), LargePpm() + ".opj.jp2", kLargeBytes);
}
BENCHMARK(BM_OpjCompressLargePpmToJp2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
#endif
