// The metafile players against Wine's on the same bytes (timed inside the
// Wine program): an enhanced and a Windows metafile of 100 000 records each,
// 20 000 ten-point polygons each with a brush of its own, played into a
// 2000 x 1500 24-bit bitmap, from taking the bytes to the played bitmap.
// EnhancedMetaToDIB renders the same enhanced metafile at that size, beside
// the player drawing into the screen bitmap the service draws into.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/Metafile.h"
#include "platform/tests/MetafileTestSupport.h"
#include "vector/common/MetaDibCodec.h"

// Only the polygons and colours of the drawing benchmark are used here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
namespace calls {
#include "bench/GdiBenchCalls.h"
}  // namespace calls
#pragma GCC diagnostic pop

namespace {

using namespace metafile_test;

// At five records a polygon this makes 100 000 records, apart from those that open and close the
// metafile.
constexpr int kPolygons = 20000;

// Per polygon: a brush made, selected, the polygon, the stock brush back (a
// fill mode in the Windows metafile) and the brush deleted.
const std::vector<uint8_t>& EnhBytes() {
    // Built on first use and kept, so the players, EnhancedMetaToDIB and the file given to Wine
    // all take the same bytes.
    static const std::vector<uint8_t> bytes = [] {
        // The sizes agree with each other: 50000 hundredths of a millimetre are 500 mm, and over
        // 2000 pixels that is 25 hundredths a pixel. 37500 over 1500 pixels gives the same, so the
        // picture isn't stretched when it is played into the full bitmap.
        CEmfBuilder b({0, 0, 50000, 37500}, {GDI_BENCH_WIDTH, GDI_BENCH_HEIGHT}, {500, 375}, 2);
        // The high bit marks a stock object instead of an index into the metafile's table. With
        // the null pen the polygons are filled without an outline. The int64_t cast keeps the
        // value positive.
        b.Add(EMR_SELECTOBJECT, CFields{int64_t(0x80000000u | NULL_PEN)});
        // WinBytes starts from the same seed and draws from it in the same order, so both
        // metafiles hold the same polygons in the same colours.
        unsigned seed = 12345;
        POINT points[GDI_BENCH_POINTS];
        for (int i = 0; i < kPolygons; ++i) {
            // The inner call fills points and moves the seed on, and its result picks the colour.
            // It must therefore run before points is read below, once per polygon.
            const COLORREF c = calls::gdi_bench_colour(calls::gdi_bench_polygon(&seed, points));
            b.Add(EMR_CREATEBRUSHINDIRECT, CFields{1, BS_SOLID, c, 0});
            // Always index 1: index 0 is reserved for the metafile itself, and the delete at the
            // end of the round frees the slot for the next brush.
            b.Add(EMR_SELECTOBJECT, CFields{1});
            // The bounds name the whole bitmap instead of the polygon's own box. The point count
            // follows, then the points as 16-bit pairs, for which 2000 x 1500 is small enough.
            CFields polygon{0, 0, GDI_BENCH_WIDTH, GDI_BENCH_HEIGHT, GDI_BENCH_POINTS};
            for (const POINT& p : points) polygon.U16(uint32_t(p.x)).U16(uint32_t(p.y));
            b.Add(EMR_POLYGON16, polygon);
            // The stock brush replaces brush 1 in the device context first, so that the brush
            // isn't selected any more when it is deleted.
            b.Add(EMR_SELECTOBJECT, CFields{int64_t(0x80000000u | WHITE_BRUSH)});
            b.Add(EMR_DELETEOBJECT, CFields{1});
        }
        return b.Bytes();
    }();
    return bytes;
}

const std::vector<uint8_t>& WinBytes() {
    static const std::vector<uint8_t> bytes = [] {
        CWmfBuilder b(2);
        // Windows metafile records don't name the slot of a new object; it takes the lowest free
        // one. The pen made first is therefore object 0 and stays there, and the brush becomes
        // object 1 in every round, as its delete has freed that slot.
        b.Add(META_CREATEPENINDIRECT, CWords{PS_NULL, 0, 0}.Long(0));
        b.Add(META_SELECTOBJECT, CWords{0});
        unsigned seed = 12345;
        POINT points[GDI_BENCH_POINTS];
        for (int i = 0; i < kPolygons; ++i) {
            const COLORREF c = calls::gdi_bench_colour(calls::gdi_bench_polygon(&seed, points));
            b.Add(META_CREATEBRUSHINDIRECT, CWords{}.Word(BS_SOLID).Long(c).Word(0));
            b.Add(META_SELECTOBJECT, CWords{1});
            CWords polygon{GDI_BENCH_POINTS};
            for (const POINT& p : points) polygon.Word(p.x).Word(p.y);
            b.Add(META_POLYGON, polygon);
            // Stands where the enhanced metafile selects a stock brush, and keeps the count at
            // five records per polygon in both formats.
            b.Add(META_SETPOLYFILLMODE, CWords{ALTERNATE});
            b.Add(META_DELETEOBJECT, CWords{1});
        }
        return b.Bytes();
    }();
    return bytes;
}

// One iteration makes the bitmap, takes the bytes, plays them and frees everything again, so
// set-up and clean-up are part of the time.
void Play(benchmark::State& state, bool enhanced) {
    const std::vector<uint8_t>& bytes = enhanced ? EnhBytes() : WinBytes();
    for (auto _ : state) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = GDI_BENCH_WIDTH;
        info.bmiHeader.biHeight = GDI_BENCH_HEIGHT;
        info.bmiHeader.biPlanes = 1;
        // 2000 pixels of 3 bytes make rows of 6000 bytes, already a multiple of 4, so the bitmap
        // has no row padding.
        info.bmiHeader.biBitCount = 24;
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        // The earlier bitmap is kept to be selected back below: a bitmap can't be deleted while it
        // is selected into a device context.
        HGDIOBJ old = SelectObject(dc, dib);
        PatBlt(dc, 0, 0, GDI_BENCH_WIDTH, GDI_BENCH_HEIGHT, WHITENESS);
        RECT all{0, 0, GDI_BENCH_WIDTH, GDI_BENCH_HEIGHT};
        bool played;
        if (enhanced) {
            HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
            played = PlayEnhMetaFile(dc, emf, &all);
            DeleteEnhMetaFile(emf);
        } else {
            HMETAFILE wmf = SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
            // Unlike PlayEnhMetaFile this takes no target rectangle. The records' coordinates go
            // through the context's own mapping, which in a new context is one unit to a pixel.
            played = PlayMetaFile(dc, wmf);
            DeleteMetaFile(wmf);
        }
        benchmark::DoNotOptimize(bits);
        SelectObject(dc, old);
        DeleteObject(dib);
        DeleteDC(dc);
        // Looked at after the clean-up, so that leaving the loop on a failure leaves no handle
        // behind.
        if (!played) {
            state.SkipWithError("playback failed");
            break;
        }
    }
    // 5 x 20000 + 2 = 100002.
    state.counters["records"] = 5.0 * kPolygons + 2;
}

void BM_PlayEnhMetaFile(benchmark::State& state) { Play(state, true); }
BENCHMARK(BM_PlayEnhMetaFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlayMetaFile(benchmark::State& state) { Play(state, false); }
BENCHMARK(BM_PlayMetaFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole of a host's call: the handle from the bytes, the packed DIB out.
void BM_EnhancedMetaToDIB(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = EnhBytes();
    for (auto _ : state) {
        HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
        // Declared inside the loop, so each iteration starts with an empty DIB and its release
        // falls within the time.
        CDibIterator dib;
        const CErrorAutoThrow err =
            EnhancedMetaToDIB(nullptr, emf, dib, RECT{0, 0, 0, 0}, GDI_BENCH_WIDTH, GDI_BENCH_HEIGHT, 0, 0, 0);
        // Deleted before the error is examined, so the failing path frees the metafile too.
        DeleteEnhMetaFile(emf);
        benchmark::DoNotOptimize(dib.GetWidth());
        if (err.IsError()) {
            state.SkipWithError("EnhancedMetaToDIB failed");
            break;
        }
    }
    state.counters["records"] = 5.0 * kPolygons + 2;
}
BENCHMARK(BM_EnhancedMetaToDIB)->Unit(benchmark::kMillisecond)->Iterations(3);

// The player alone into a white screen-compatible bitmap of the same size.
void BM_PlayEnhMetaFileScreenBitmap(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = EnhBytes();
    for (auto _ : state) {
        HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        // Made from the screen's context and not from dc: a new memory context holds a one-bit
        // bitmap, and a bitmap compatible with that would be monochrome.
        HBITMAP bitmap = CreateCompatibleBitmap(screen, GDI_BENCH_WIDTH, GDI_BENCH_HEIGHT);
        HGDIOBJ old = SelectObject(dc, bitmap);
        RECT all{0, 0, GDI_BENCH_WIDTH, GDI_BENCH_HEIGHT};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        const bool played = PlayEnhMetaFile(dc, emf, &all);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        DeleteEnhMetaFile(emf);
        if (!played) {
            state.SkipWithError("playback failed");
            break;
        }
    }
    state.counters["records"] = 5.0 * kPolygons + 2;
}
BENCHMARK(BM_PlayEnhMetaFileScreenBitmap)->Unit(benchmark::kMillisecond)->Iterations(3);

// Wine's times for the same bytes, from one run of the reference program.
struct SWineTimes {
    // Negative means that no time was reported. The check after the run relies on it, as a real
    // time can't be below zero.
    double dEnh = -1, dWin = -1;
    std::string sError;
};

const SWineTimes& WineTimes() {
    // The Wine program runs once for both benchmarks. The first to ask waits for it, and the
    // second reads the stored result, or the stored error.
    static const SWineTimes times = [] {
        SWineTimes t;
#ifdef KFF_METAFILE_WINE_BENCH
        char prefix[] = "/tmp/kff-wine-metabench-XXXXXX";
        // mkdtemp writes the final name over the X characters, which is why prefix is a writable
        // array and not a pointer to a literal.
        if (!mkdtemp(prefix)) {
            t.sError = "no temporary prefix";
            return t;
        }
        const std::string emfPath = std::string(prefix) + "/bench.emf", wmfPath = std::string(prefix) + "/bench.wmf";
        for (int i = 0; i < 2; ++i) {
            const std::vector<uint8_t>& bytes = i == 0 ? EnhBytes() : WinBytes();
            FILE* f = std::fopen((i == 0 ? emfPath : wmfPath).c_str(), "wb");
            if (f) {
                std::fwrite(bytes.data(), 1, bytes.size(), f);
                std::fclose(f);
            }
        }
        // Wine gets a new prefix inside the temporary folder, so no existing set-up is used or
        // changed. The DLL overrides keep the creation of the prefix from offering Mono and Gecko,
        // the empty DISPLAY keeps it off the screen, and timeout ends a hanging run after 900
        // seconds. Z: is the drive on which Wine shows the root folder.
        const std::string command = std::string("WINEPREFIX=") + prefix + "/prefix" +
                                    " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DISPLAY= "
                                    "timeout 900 wine " KFF_METAFILE_WINE_BENCH " Z:" +
                                    emfPath + " Z:" + wmfPath + " 2>/dev/null";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, pipe)) {
                // Both patterns are tried on every line, and one whose leading word doesn't match
                // leaves its variable alone. "emf_ms 12.5" sets dEnh to 12.5, while the second
                // call stops at the first letter and dWin keeps its value.
                std::sscanf(line, "emf_ms %lf", &t.dEnh);
                std::sscanf(line, "wmf_ms %lf", &t.dWin);
            }
            pclose(pipe);
        }
        // The server can outlive the program it served. It is stopped before the folder is
        // removed, so that it doesn't write into a prefix being deleted.
        std::system(
            (std::string("WINEPREFIX=") + prefix + "/prefix wineserver -k >/dev/null 2>&1; rm -rf " + prefix).c_str());
        // One missing time is enough to fail both benchmarks, as the error is shared.
        if (t.dEnh < 0 || t.dWin < 0) t.sError = "the Wine program gave no times (is wine installed?)";
#else
        t.sError = "built without mingw-w64";
#endif
        return t;
    }();
    return times;
}

// Nothing is measured in this loop. With UseManualTime the figure set here is the reported one, in
// seconds: 12.5 ms becomes 0.0125. One iteration is enough, because the stored time doesn't
// change.
void WineTime(benchmark::State& state, bool enhanced) {
    const SWineTimes& t = WineTimes();
    for (auto _ : state) {
        if (!t.sError.empty()) {
            state.SkipWithError(t.sError.c_str());
            break;
        }
        state.SetIterationTime((enhanced ? t.dEnh : t.dWin) / 1000.0);
    }
}

void BM_WinePlayEnhMetaFile(benchmark::State& state) { WineTime(state, true); }
BENCHMARK(BM_WinePlayEnhMetaFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_WinePlayMetaFile(benchmark::State& state) { WineTime(state, false); }
BENCHMARK(BM_WinePlayMetaFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
