// Camera-raw demosaic and development of a 6000 x 4000 RGGB mosaic against
// LibRaw's gradient (VNG) demosaic and its whole processing of the same
// samples. Items are pixels: Google Benchmark reports them per second.
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "imagegear/CameraRaw.h"
#include "imagegear/RawInterpolator.h"
#include "imagegear/tests/RawMosaic.h"
#include "pixel/RowIterator.h"

namespace {

// Two demosaics and two full developments are timed on one synthetic mosaic, built on first use
// and kept for the life of the program. The project's own code reads it as three-channel rows,
// while LibRaw gets the plain one-value-per-pixel samples through its Bayer entry point. Black
// level 512 and the white balance are set on both sides, so a change to one has to be made on the
// other too. Loading an image and LibRaw's preparatory steps run with the clock paused.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// 14-bit samples of smooth colour shapes with noise, red-green-blue cells (RGGB).
const std::vector<uint16_t>& Samples() {
    static const std::vector<uint16_t> raw = [] {
        std::vector<uint16_t> v(size_t(kWidth) * kHeight);
        uint32_t seed = 777;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double fx = x / double(kWidth), fy = y / double(kHeight);
                // The parity of row and column picks the cell colour: x = 1, y = 0 gives 1
                // (green), x = 1, y = 1 gives 3 (blue).
                const int c = (y & 1) * 2 + (x & 1);  // 0 red, 1 and 2 green, 3 blue
                const double tint = c == 0 ? 0.8 : c == 3 ? 0.5 : 1.0;
                const double base = 0.45 + 0.25 * std::sin(fx * 11.0 + std::cos(fy * 6.0) * 2.0) * std::cos(fy * 8.0) +
                                    0.15 * std::sin((fx + 2 * fy) * 31.0 + c);
                // The unsigned product wraps modulo 2^32, and the fixed seed gives the same noise
                // in each run. The noise is taken from the top byte because the low bits of such a
                // generator repeat quickly.
                seed = seed * 1664525u + 1013904223u;
                // Black sits at 512 and the noise spans -16 to 16. With base between 0.05 and
                // 0.85, values run from about 871 (375 + 512 - 16, blue) to 13278 (12750 + 512 +
                // 16, green), inside the 14-bit range that the clamp enforces.
                const int value = int(base * tint * 15000) + 512 + int((seed >> 24) % 33) - 16;
                v[size_t(y) * kWidth + x] = uint16_t(std::clamp(value, 0, 16383));
            }
        return v;
    }();
    return raw;
}

// The samples in all three channels of 48-bit rows, as the decoder delivers them.
const raw_test::SImage& Mosaic48() {
    static const raw_test::SImage mosaic = [] {
        const auto& s = Samples();
        raw_test::SImage m = raw_test::MakeImage(kWidth, kHeight);
        for (size_t i = 0; i < s.size(); ++i) m.vPixels[3 * i] = m.vPixels[3 * i + 1] = m.vPixels[3 * i + 2] = s[i];
        return m;
    }();
    return mosaic;
}

// The interpolator works on a sliding window of rows: Init() takes the first three, and each
// Advance() brings in the row three below the one just finished. A single output row is reused for
// the whole picture.
void BM_RawDemosaic_Own(benchmark::State& state) {
    const auto& rows = Mosaic48().vPixels;
    std::vector<uint16_t> out(size_t(kWidth) * 3);
    // The stride counts values, not bytes: 18000 per row, so row 3 starts at value 54000.
    auto row = [&](int y) { return rows.data() + size_t(y) * kWidth * 3; };
    for (auto _ : state) {
        CRawInterpolator interpolator;
        if (!interpolator.Init(kWidth, kHeight, 2, 1, row(0), row(1), row(2))) {
            state.SkipWithError("no memory");
            break;
        }
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x)
                interpolator.InterpolatePixel(&out[3 * x], &out[3 * x + 1], &out[3 * x + 2]);
            benchmark::DoNotOptimize(out.data());
            // Row 3999 goes in after y = 3996; the last three calls pass null because no row is
            // left.
            interpolator.Advance(y + 3 < kHeight ? row(y + 3) : nullptr);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

std::unique_ptr<SImageInfo> RawInfo() {
    auto info = std::make_unique<SImageInfo>();
    SCameraRawData& d = info->oCameraRawData;
    raw_test::DescribeMosaic(d, kWidth, kHeight, raw_test::kRGGB, 14);
    // A 1 x 1 repeat leaves a single black level for the whole mosaic, equal to the 512 that
    // Samples() adds.
    d.wBlackRepeatDim0 = d.wBlackRepeatDim1 = 1;
    d.adwBlackLevel[0] = 512;
    const SCameraColorView* view = GetCameraColorEntry("NIKON", "D50");
    // The table's matrix is scaled by 10000, so an entry of 10000 becomes 1.0 here.
    for (int i = 0; i < 9; ++i) d.adCameraMatrix[i] = view->pMatrix[i] / 10000;
    d.dReferenceWhiteX = *view->pX;
    d.dReferenceWhiteY = *view->pY;
    d.dReferenceWhiteZ = *view->pZ;
    d.adWhiteBalance[0] = 1.6;
    d.adWhiteBalance[1] = 1.0;
    d.adWhiteBalance[2] = 1.25;
    return info;
}

void BM_RawDevelop_Own(benchmark::State& state) {
    auto info = RawInfo();
    CRowIterator image;
    for (auto _ : state) {
        state.PauseTiming();
        // Development is handed the image itself, so each iteration loads the mosaic afresh, off
        // the clock, and never starts from an already developed picture.
        if (!raw_test::LoadImage(image, Mosaic48())) {
            state.SkipWithError("no memory");
            break;
        }
        state.ResumeTiming();
        if (DevelopRawImage(&image, info.get(), nullptr).IsError()) state.SkipWithError("development failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

// LibRaw with its steps before interpolation reachable, so that its VNG
// demosaic can be timed alone.
class CLibRawSteps : public LibRaw {
public:
    bool Open() {
        const auto& s = Samples();
        imgdata.params.user_qual = 1;  // VNG
        // Turns off LibRaw's brightening from the histogram, which would make the result depend on
        // picture content.
        imgdata.params.no_auto_bright = 1;
        imgdata.params.output_bps = 16;
        imgdata.params.user_black = 512;
        // LibRaw orders these red, green, blue, second green. The values are those of RawInfo()
        // with the first and third exchanged.
        imgdata.params.user_mul[0] = 1.25f;
        imgdata.params.user_mul[1] = 1.0f;
        imgdata.params.user_mul[2] = 1.6f;
        imgdata.params.user_mul[3] = 1.0f;
        // The length is in bytes: 24 000 000 samples make 48 000 000. The 2 after the pattern is
        // the number of unused high bits in each 16-bit sample, leaving 14. The samples are
        // static, so the pointer handed over stays valid as long as LibRaw needs it.
        return open_bayer(reinterpret_cast<unsigned char*>(const_cast<uint16_t*>(s.data())),
                          unsigned(s.size() * 2), kWidth, kHeight, 0, 0, 0, 0, 0, LIBRAW_OPENBAYER_RGGB, 2, 0,
                          512) == LIBRAW_SUCCESS &&
               unpack() == LIBRAW_SUCCESS;
    }
    // The order matters: the first call fills the working image from the unpacked samples and
    // subtracts black, and the next two scale and prepare that image. Refilling it also lets
    // Interpolate() run again on undemosaiced data in the next iteration.
    void BeforeInterpolation() {
        raw2image_ex(1);
        scale_colors();
        pre_interpolate();
    }
    void Interpolate() { vng_interpolate(); }
};

// Times `step` on LibRaw opened on the mosaic; `prepare` runs untimed before each.
template <class TPrepare, class TStep>
void RunLibRaw(benchmark::State& state, TPrepare prepare, TStep step) {
    // Opening and unpacking happen once, before the loop, and are not part of the time.
    auto raw = std::make_unique<CLibRawSteps>();
    if (!raw->Open()) {
        state.SkipWithError("LibRaw refused the mosaic");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        prepare(*raw);
        state.ResumeTiming();
        if (!step(*raw)) state.SkipWithError("LibRaw processing failed");
        benchmark::DoNotOptimize(raw->imgdata.image);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_RawDemosaic_LibRawVNG(benchmark::State& state) {
    // vng_interpolate() returns nothing, so the step reports success itself.
    RunLibRaw(
        state, [](CLibRawSteps& raw) { raw.BeforeInterpolation(); },
        [](CLibRawSteps& raw) {
            raw.Interpolate();
            return true;
        });
}

void BM_RawDevelop_LibRaw(benchmark::State& state) {
    // Nothing needs preparing here, since dcraw_process() rebuilds its working image from the
    // unpacked samples on each call; that rebuilding is therefore timed.
    RunLibRaw(
        state, [](CLibRawSteps&) {}, [](CLibRawSteps& raw) { return raw.dcraw_process() == LIBRAW_SUCCESS; });
}

}  // namespace

// The iteration count is fixed at three, which replaces the library's own trial runs to find one.
BENCHMARK(BM_RawDemosaic_Own)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawDemosaic_LibRawVNG)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawDevelop_Own)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawDevelop_LibRaw)->Unit(benchmark::kMillisecond)->Iterations(3);
