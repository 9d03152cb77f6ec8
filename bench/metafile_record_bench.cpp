// Recording against Wine's recorder on the same calls (timed inside the Wine
// program): the drawing benchmark's 100 000 polygons with 16 brushes recorded
// into an enhanced metafile file, from CreateEnhMetaFileA to the file closed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/Metafile.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
namespace calls {
#include "bench/GdiBenchCalls.h"
}  // namespace calls
#pragma GCC diagnostic pop

namespace {

void BM_RecordEnhMetaFile(benchmark::State& state) {
    // An array, since mkdtemp puts the real name in place of the X characters.
    char folder[] = "/tmp/kff-record-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(folder) + "/bench.emf";
    // The frame is given in hundredths of a millimetre, at 25 to a pixel: 2000 x 1500 pixels make
    // 50000 x 37500.
    const RECT frame{0, 0, GDI_BENCH_WIDTH * 25, GDI_BENCH_HEIGHT * 25};
    for (auto _ : state) {
        // The description is two strings ended by an empty one. The literal's own closing null
        // supplies the last of the two final nulls.
        HDC dc = CreateEnhMetaFileA(nullptr, path.c_str(), &frame, "kff\0bench\0");
        calls::gdi_bench_polygons(dc);
        HENHMETAFILE emf = CloseEnhMetaFile(dc);
        if (!emf) {
            state.SkipWithError("recording failed");
            break;
        }
        // Frees the handle but leaves the file on disk. The next iteration records over it, and
        // the last one is removed after the loop, before rmdir, which needs an empty folder.
        DeleteEnhMetaFile(emf);
    }
    std::remove(path.c_str());
    rmdir(folder);
    state.counters["polygons"] = GDI_BENCH_POLYGONS;
}
BENCHMARK(BM_RecordEnhMetaFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// Wine's time for the same calls, from one run of the reference program.
void BM_WineRecordEnhMetaFile(benchmark::State& state) {
    // One string carries either result: a leading '!' marks an error text, and anything else is
    // the time in milliseconds. They can't be confused, since a time that passed the check below
    // starts with a digit.
    static const std::string error_or_time = [] {
#ifdef KFF_RECORD_WINE_BENCH
        char prefix[] = "/tmp/kff-wine-recbench-XXXXXX";
        if (!mkdtemp(prefix)) return std::string("!no temporary prefix");
        const std::string command = std::string("WINEPREFIX=") + prefix + "/prefix" +
                                    " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DISPLAY= "
                                    "timeout 900 wine " KFF_RECORD_WINE_BENCH " Z:" +
                                    prefix + "/bench.emf 2>/dev/null";
        // Stays negative unless a line of the output matches the pattern, which covers both a
        // missing Wine and a run cut off by timeout.
        double ms = -1;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, pipe)) std::sscanf(line, "record_ms %lf", &ms);
            pclose(pipe);
        }
        // The server is stopped first, so that it no longer uses the prefix when the folder goes.
        std::system(
            (std::string("WINEPREFIX=") + prefix + "/prefix wineserver -k >/dev/null 2>&1; rm -rf " + prefix).c_str());
        if (ms < 0) return std::string("!the Wine program gave no time (is wine installed?)");
        return std::to_string(ms);
#else
        return std::string("!built without mingw-w64");
#endif
    }();
    for (auto _ : state) {
        // The '!' is skipped when the message is shown. Otherwise the text is read back as a
        // number and turned from milliseconds into seconds.
        if (error_or_time[0] == '!') {
            state.SkipWithError(error_or_time.c_str() + 1);
            break;
        }
        state.SetIterationTime(std::stod(error_or_time) / 1000.0);
    }
}
BENCHMARK(BM_WineRecordEnhMetaFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
