// Reading a one-page EPS at 300 dpi (6 x 4 inches of text, strokes, fills
// and a shading: 1800 x 1200 pixels of 24-bit colour): DecodeEPS through a
// host's callback table, the interpreter's process and the rows it sends
// included, against Ghostscript alone rendering the same page at the same
// size and smoothing to `ppmraw` on /dev/null, started as a child process.
// Both on the wall clock.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/host/FileRequest.h"
#include "framework/host/ImageRecords.h"
#include "framework/host/EntryGuard.h"
#include "platform/memory/QMemory.h"
#include "vector/eps/EpsCodec.h"

// Handed unchanged to posix_spawnp, so gs runs under the benchmark's own environment.
extern char** environ;

namespace {

// Owns a temporary folder for the life of the process. An empty sPath means the folder could not
// be made, and both the destructor and DocumentPath test for that.
struct SScratch {
    SScratch() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string; the same
        // string then holds the real name.
        std::string pattern = (std::filesystem::temp_directory_path() / "kff-eps-read-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) sPath = pattern;
    }
    ~SScratch() {
        // With an error_code, remove_all reports a filesystem failure there instead of throwing
        // out of the destructor.
        std::error_code ignored;
        if (!sPath.empty()) std::filesystem::remove_all(sPath, ignored);
    }
    std::string sPath;
};

// Writes the test page on the first call and returns the same path afterwards. The result is empty
// when the folder or the file could not be made, so callers check it before their loops.
const std::string& DocumentPath() {
    // Declared before path because the lambda below needs the folder to exist.
    static const SScratch scratch;
    static const std::string path = [] {
        if (scratch.sPath.empty()) return std::string();
        const std::string p = scratch.sPath + "/page.eps";
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f) return std::string();
        // The bounding box is in points, 72 to the inch: 432 / 72 = 6 inches, and 6 x 300 dpi =
        // 1800 pixels across; 288 points give 1200 down.
        std::fputs("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 432 288\n%%EndComments\n"
                   "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 432 288] /Function << /FunctionType 2 "
                   "/Domain [0 1] /C0 [1 0.9 0.6] /C1 [0.3 0.5 0.9] /N 1 >> >> shfill\n"
                   "/Times-Roman findfont 9 scalefont setfont\n",
                   f);
        // Baselines run from 276 down to 276 - 10 * 27 = 6, so all 28 lines start inside the
        // 288-point page.
        for (int line = 0; line < 28; ++line)
            std::fprintf(f, "0 0 0 setrgbcolor 12 %d moveto (Line %d: the quick brown fox jumps over the lazy dog, "
                            "again and again) show\n", 276 - 10 * line, line + 1);
        // Radii go from 4 to 4 + 2 * 39 = 82 points, and the widths cycle through 0.5, 1.5 and
        // 2.5. Rings are 2 points apart, so the wide strokes overlap their neighbours.
        for (int ring = 0; ring < 40; ++ring)
            std::fprintf(f, "%g %g %g setrgbcolor %g setlinewidth newpath 320 144 %d 0 360 arc stroke\n",
                         ring / 40.0, 0.5, 1 - ring / 40.0, 0.5 + ring % 3, 4 + 2 * ring);
        std::fputs("0.8 0.1 0.1 setrgbcolor newpath 20 20 moveto 200 260 lineto 400 30 lineto closepath fill\n"
                   "showpage\n%%EOF\n",
                   f);
        return std::fclose(f) == 0 ? p : std::string();
    }();
    return path;
}

// The callbacks are static to fit the table's plain function pointers. They ignore their context
// argument, so the one result they keep sits in a static member.
struct SHost {
    static bool Yes(void*) { return true; }
    static CErrorAutoThrow Parms(void*, SEncodeParms* p) {
        p->nVariant = 152;
        p->fEpsLeft = p->fEpsRight = p->fEpsBottom = p->fEpsTop = -1;
        // Must stay equal to the -r300 given to gs, or the two sides render different pixel
        // counts.
        p->nEpsResolution = 300;
        return CErrorAutoThrow();
    }
    static CErrorAutoThrow Attributes(void*, SGraphicAttributes*) { return CErrorAutoThrow(); }
    static CErrorAutoThrow Count(void*, uint32_t) { return CErrorAutoThrow(); }
    // The page is looked at and let go: a host that keeps it takes a reference.
    static CErrorAutoThrow Page(void*, IBinAccessor* page) {
        s_nPageBytes = _QMM_GlobalSize(page);
        return CErrorAutoThrow();
    }
    static inline size_t s_nPageBytes = 0;
};

bool Decode(const std::string& path) {
    // Value-initialised, so every callback not assigned below is null.
    tSFILECALLBACKS table{};
    table.dwSize = sizeof table;
    table.lpfnWantImage = &SHost::Yes;
    table.lpfnGetEncodeParms = &SHost::Parms;
    table.lpfnPutGraphicAttributes = &SHost::Attributes;
    table.lpfnSetPageCount = &SHost::Count;
    table.lpfnPutMemoryBlock = &SHost::Page;
    return RunEntryOnPath(&DecodeEPS, path.c_str(), &table) == eErrNone;
}

void BM_DecodeEps300Dpi(benchmark::State& state) {
    const std::string path = DocumentPath();
    if (path.empty()) {
        state.SkipWithError("no document");
        return;
    }
    for (auto _ : state) {
        if (!Decode(path)) {
            state.SkipWithError("DecodeEPS failed");
            break;
        }
    }
    // Size of the last page received; 1800 x 1200 pixels at 3 bytes are already 6.48 MB.
    state.counters["MB"] = double(SHost::s_nPageBytes) / 1e6;
}
BENCHMARK(BM_DecodeEps300Dpi)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GhostscriptPpm300Dpi(benchmark::State& state) {
    std::string path = DocumentPath();
    if (path.empty()) {
        state.SkipWithError("no document");
        return;
    }
    // argv points into these strings, so the array has to outlive every spawn in the loop.
    std::string args[] = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-r300",
                          "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-sDEVICE=ppmraw",
                          "-sOutputFile=/dev/null", path};
    // One slot more than the arguments, zeroed, gives the null pointer that must end the list: 12
    // strings, 13 slots.
    char* argv[std::size(args) + 1] = {};
    for (size_t i = 0; i < std::size(args); ++i) argv[i] = args[i].data();
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "gs", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // waitpid runs only if the spawn succeeded. It keeps the clock running until gs exits and
        // reaps it; death by a signal or a non-zero exit code counts as failure.
        if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("gs failed");
            break;
        }
    }
}
// The rendering happens in a child whose CPU time is not this thread's, so only real time can
// steer the iteration count.
BENCHMARK(BM_GhostscriptPpm300Dpi)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
