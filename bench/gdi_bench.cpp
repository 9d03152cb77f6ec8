// The drawing interface against cairo alone doing the same work, and against
// Wine running the same calls (timed inside the Wine program): 100 000 random
// ten-point polygons filled into a 2000 x 1500 24-bit bitmap and read back as
// 24-bit rows, the same fills through a clip of 1000 rectangles, and a
// 3000 x 2250 24-bit picture stretched onto 4000 x 3000 pixels.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"

namespace calls {
#include "bench/GdiBenchCalls.h"
}  // namespace calls

namespace {

// DIB rows are padded to a multiple of 4 bytes. For 2000 pixels, (6000 + 3) / 4 * 4 = 6000, so no
// padding is added at this width.
constexpr size_t kRowBytes = (GDI_BENCH_WIDTH * 3 + 3) / 4 * 4;

// A 24-bit bitmap made white, `draw` on it, and its rows read back.
void GdiFills(benchmark::State& state, void (*draw)(HDC)) {
    // Allocated once outside the loop, so only the filling of the buffer is timed.
    std::vector<uint8_t> rows(kRowBytes * GDI_BENCH_HEIGHT);
    for (auto _ : state) {
        // A bare header is enough for the BITMAPINFO casts: a 24-bit bitmap has no colour table.
        struct {
            BITMAPINFOHEADER h;
        } bi{};
        bi.h.biSize = sizeof bi.h;
        bi.h.biWidth = GDI_BENCH_WIDTH;
        // A positive height means bottom-up rows, the order CairoFills reproduces by hand.
        bi.h.biHeight = GDI_BENCH_HEIGHT;
        bi.h.biPlanes = 1;
        bi.h.biBitCount = 24;
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP dib = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(dc, dib);
        PatBlt(dc, 0, 0, GDI_BENCH_WIDTH, GDI_BENCH_HEIGHT, WHITENESS);
        draw(dc);
        // The bitmap has to leave the DC first: GetDIBits requires one that is not selected, and
        // DeleteObject fails on one that is.
        SelectObject(dc, old);
        GetDIBits(dc, dib, 0, GDI_BENCH_HEIGHT, rows.data(), reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
        DeleteObject(dib);
        DeleteDC(dc);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["polygons"] = GDI_BENCH_POLYGONS;
}

void BM_GdiPolygons(benchmark::State& state) { GdiFills(state, calls::gdi_bench_polygons); }
// A fixed count of three, since one iteration already draws the whole set of polygons.
BENCHMARK(BM_GdiPolygons)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GdiClippedPolygons(benchmark::State& state) { GdiFills(state, calls::gdi_bench_clipped_polygons); }
BENCHMARK(BM_GdiClippedPolygons)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same fills with cairo alone (aliased, alternate rule), through the same
// rectangles as its clip when `clipped`, then the same 24-bit rows.
void CairoFills(benchmark::State& state, bool clipped) {
    std::vector<uint8_t> rows(kRowBytes * GDI_BENCH_HEIGHT);
    for (auto _ : state) {
        // This format stores 4 bytes per pixel with the top one unused, so the rows must be
        // repacked to 3 bytes afterwards.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, GDI_BENCH_WIDTH, GDI_BENCH_HEIGHT);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        // All rectangles go into one path and are clipped once, which gives their union; a
        // cairo_clip per rectangle would intersect them instead. cairo_clip also clears the path,
        // so none of them leaks into the first polygon.
        if (clipped) {
            for (int i = 0; i < GDI_BENCH_CLIP_COLUMNS * GDI_BENCH_CLIP_ROWS; ++i) {
                const RECT r = calls::gdi_bench_clip_rect(i);
                cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
            }
            cairo_clip(cr);
        }
        // Set after the clip on purpose of order: cairo_clip uses the current fill rule too, and
        // so far that is still the default winding rule. Even-odd is cairo's name for GDI's
        // alternate mode.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        // Reset in each iteration, so every pass starts the polygon sequence from the same point.
        unsigned seed = 12345;
        POINT points[GDI_BENCH_POINTS];
        for (int i = 0; i < GDI_BENCH_POLYGONS; ++i) {
            // The inner call fills points and returns the value the colour is made from, so it has
            // to come before any use of points.
            const COLORREF c = calls::gdi_bench_colour(calls::gdi_bench_polygon(&seed, points));
            cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
            // Integer coordinates are moved to pixel centres: (10, 20) becomes (10.5, 20.5).
            cairo_move_to(cr, points[0].x + 0.5, points[0].y + 0.5);
            for (int k = 1; k < GDI_BENCH_POINTS; ++k) cairo_line_to(cr, points[k].x + 0.5, points[k].y + 0.5);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
        // Pending drawing must be finished before the pixels are read directly through the data
        // pointer.
        cairo_surface_flush(surface);
        const uint8_t* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < GDI_BENCH_HEIGHT; ++y) {
            const uint8_t* from = data + size_t(y) * size_t(stride);
            // cairo's first row is the top one, a DIB's is the bottom one: y = 0 lands in row 1499
            // of 1500.
            uint8_t* to = rows.data() + size_t(GDI_BENCH_HEIGHT - 1 - y) * kRowBytes;
            for (int x = 0; x < GDI_BENCH_WIDTH; ++x) {
                // On a little-endian machine the 32-bit pixel lies in memory as blue, green, red,
                // unused, so the first three bytes are already in DIB order. Pixel 1 moves from
                // bytes 4 to 6 to bytes 3 to 5.
                to[3 * x] = from[4 * x];
                to[3 * x + 1] = from[4 * x + 1];
                to[3 * x + 2] = from[4 * x + 2];
            }
        }
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["polygons"] = GDI_BENCH_POLYGONS;
}

void BM_CairoPolygons(benchmark::State& state) { CairoFills(state, false); }
BENCHMARK(BM_CairoPolygons)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CairoClippedPolygons(benchmark::State& state) { CairoFills(state, true); }
BENCHMARK(BM_CairoClippedPolygons)->Unit(benchmark::kMillisecond)->Iterations(3);

// The source picture of the stretch, header and bottom-up rows together. Both stretch benchmarks
// read it through Picture(), so they scale the same pixels.
struct SPicture {
    BITMAPINFOHEADER oHeader{};
    std::vector<uint8_t> aBits;
    // Padded row bytes times rows: 3000 pixels take 9000 bytes, and 2250 rows make 20.25 MB.
    SPicture() : aBits(size_t((GDI_BENCH_STRETCH_FROM_WIDTH * 3 + 3) / 4 * 4) * GDI_BENCH_STRETCH_FROM_HEIGHT) {
        calls::gdi_bench_picture(&oHeader, aBits.data());
    }
};

const SPicture& Picture() {
    static const SPicture picture;
    return picture;
}

void BM_GdiStretchDIBits(benchmark::State& state) {
    const SPicture& picture = Picture();
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen DC, not from dc: a new memory DC holds a 1 x 1 monochrome bitmap, and a
    // bitmap compatible with it would be monochrome too.
    HBITMAP target = CreateCompatibleBitmap(screen, GDI_BENCH_STRETCH_WIDTH, GDI_BENCH_STRETCH_HEIGHT);
    HGDIOBJ old = SelectObject(dc, target);
    // Pixels are picked or dropped without averaging, the counterpart of the nearest filter in the
    // cairo benchmark.
    SetStretchBltMode(dc, COLORONCOLOR);
    for (auto _ : state) {
        StretchDIBits(dc, 0, 0, GDI_BENCH_STRETCH_WIDTH, GDI_BENCH_STRETCH_HEIGHT, 0, 0, GDI_BENCH_STRETCH_FROM_WIDTH,
                      GDI_BENCH_STRETCH_FROM_HEIGHT, picture.aBits.data(),
                      reinterpret_cast<const BITMAPINFO*>(&picture.oHeader), DIB_RGB_COLORS, SRCCOPY);
        // Makes the compiler treat the bitmap's memory as read, so the drawing is not removed.
        benchmark::ClobberMemory();
    }
    SelectObject(dc, old);
    DeleteObject(target);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}
BENCHMARK(BM_GdiStretchDIBits)->Unit(benchmark::kMillisecond);

// A plain cairo scaled paint of the same pixels (already in cairo's format).
void BM_CairoScaledPaint(benchmark::State& state) {
    const SPicture& picture = Picture();
    cairo_surface_t* source =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, GDI_BENCH_STRETCH_FROM_WIDTH, GDI_BENCH_STRETCH_FROM_HEIGHT);
    uint8_t* data = cairo_image_surface_get_data(source);
    const int stride = cairo_image_surface_get_stride(source);
    const size_t rowBytes = (GDI_BENCH_STRETCH_FROM_WIDTH * 3 + 3) / 4 * 4;
    for (int y = 0; y < GDI_BENCH_STRETCH_FROM_HEIGHT; ++y) {
        // The DIB is bottom-up and the cairo surface top-down, so y = 0 reads the last stored row.
        const uint8_t* from = picture.aBits.data() + size_t(GDI_BENCH_STRETCH_FROM_HEIGHT - 1 - y) * rowBytes;
        uint32_t* to = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < GDI_BENCH_STRETCH_FROM_WIDTH; ++x) {
            // Packs blue, green, red into one native 32-bit pixel: bytes 0x10, 0x20, 0x30 become
            // 0x00302010.
            to[x] = from[3 * x] | uint32_t(from[3 * x + 1]) << 8 | uint32_t(from[3 * x + 2]) << 16;
        }
    }
    // Needed after writing pixels behind cairo's back; otherwise it may go on using cached
    // contents.
    cairo_surface_mark_dirty(source);
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, GDI_BENCH_STRETCH_WIDTH, GDI_BENCH_STRETCH_HEIGHT);
    cairo_t* cr = cairo_create(target);
    cairo_scale(cr, double(GDI_BENCH_STRETCH_WIDTH) / GDI_BENCH_STRETCH_FROM_WIDTH,
                double(GDI_BENCH_STRETCH_HEIGHT) / GDI_BENCH_STRETCH_FROM_HEIGHT);
    cairo_set_source_surface(cr, source, 0, 0);
    // The filter belongs to the pattern that cairo_set_source_surface has just created, so this
    // must follow that call.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    // Replaces the target pixels without blending, as SRCCOPY does.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    for (auto _ : state) {
        cairo_paint(cr);
        cairo_surface_flush(target);
        benchmark::ClobberMemory();
    }
    cairo_destroy(cr);
    cairo_surface_destroy(target);
    cairo_surface_destroy(source);
}
BENCHMARK(BM_CairoScaledPaint)->Unit(benchmark::kMillisecond);

// Wine's own times for the same calls, from one run of the reference program.
struct SWineTimes {
    // A negative time means that the program printed no line for it.
    double dPolygons = -1, dClipped = -1, dStretch = -1;
    std::string sError;
};

// Runs the Wine program on first use and keeps the result, so the three benchmarks below share one
// run and one error text.
const SWineTimes& WineTimes() {
    static const SWineTimes times = [] {
        SWineTimes t;
#ifdef KFF_GDI_WINE_BENCH
        char prefix[] = "/tmp/kff-wine-bench-XXXXXX";
        if (!mkdtemp(prefix)) {
            t.sError = "no temporary prefix";
            return t;
        }
        // A fresh prefix keeps the user's own Wine settings out. Disabling mscoree and mshtml
        // stops the set-up from asking for Mono and Gecko, and timeout ends a hung run after 900
        // seconds.
        const std::string command = std::string("WINEPREFIX=") + prefix +
                                    " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DISPLAY= "
                                    "timeout 900 wine " KFF_GDI_WINE_BENCH " 2>/dev/null";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char line[256];
            // Each line is tried against all three labels; sscanf leaves its target alone when the
            // label differs, so "clipped_ms 12.5" changes only dClipped.
            while (std::fgets(line, sizeof line, pipe)) {
                std::sscanf(line, "polygons_ms %lf", &t.dPolygons);
                std::sscanf(line, "clipped_ms %lf", &t.dClipped);
                std::sscanf(line, "stretch_ms %lf", &t.dStretch);
            }
            pclose(pipe);
        }
        // The prefix's server can outlive the program, so it is stopped before its folder is
        // deleted.
        std::system((std::string("WINEPREFIX=") + prefix + " wineserver -k >/dev/null 2>&1; rm -rf " + prefix).c_str());
        // One missing time is enough to fail all three benchmarks.
        if (t.dPolygons < 0 || t.dClipped < 0 || t.dStretch < 0) t.sError = "the Wine program gave no times (is wine installed?)";
#else
        t.sError = "built without mingw-w64";
#endif
        return t;
    }();
    return times;
}

// Reports a time measured elsewhere; the member pointer selects which one. SetIterationTime wants
// seconds, so 250 ms is passed as 0.25.
void ReportWine(benchmark::State& state, double SWineTimes::*ms) {
    const SWineTimes& t = WineTimes();
    for (auto _ : state) {
        if (!t.sError.empty()) {
            state.SkipWithError(t.sError.c_str());
            break;
        }
        state.SetIterationTime(t.*ms / 1000.0);
    }
}

void BM_WinePolygons(benchmark::State& state) { ReportWine(state, &SWineTimes::dPolygons); }
// The loop itself does no work, so the manual time replaces the clock, and repeating a fixed
// number would add nothing.
BENCHMARK(BM_WinePolygons)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_WineClippedPolygons(benchmark::State& state) { ReportWine(state, &SWineTimes::dClipped); }
BENCHMARK(BM_WineClippedPolygons)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_WineStretchDIBits(benchmark::State& state) { ReportWine(state, &SWineTimes::dStretch); }
BENCHMARK(BM_WineStretchDIBits)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
