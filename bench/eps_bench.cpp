// Writing a 4000 x 3000 RGB picture as EPS with hexadecimal rows: EncodeEPS
// through a host's callback table into a disk file, against netpbm's
// `pnmtops -nocenter -noturn` run as a child process on the same pixels (a
// P6 file) into a file in the same folder. Both outputs are flushed to disk
// (the writer's file replacement does; the child's file is synced after it
// exits), and both are timed on the wall clock. The same pair without the
// disk: EncodeEPS into a memory file, pnmtops into /dev/null.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/BenchImages.h"
#include "framework/FileRequest.h"
#include "framework/ImageRecords.h"
#include "framework/QFileDisk.h"
#include "framework/QFileMemory.h"
#include "platform/memory/LockedBlock.h"
#include "vector/eps/EpsCodec.h"

extern char** environ;

namespace {

using bench_images::kHeight;
using bench_images::kWidth;

// A scratch folder for the run, removed with everything in it at exit.
struct SScratch {
    SScratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kff-eps-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) sPath = pattern;
    }
    ~SScratch() {
        std::error_code ignored;
        if (!sPath.empty()) std::filesystem::remove_all(sPath, ignored);
    }
    std::string sPath;
};

const std::string& Folder() {
    static const SScratch scratch;
    return scratch.sPath;
}

// The picture as the host hands it over: a 24-bit packed DIB, bottom row first.
const QmmHandle& Dib() {
    static const QmmHandle dib = [] {
        const std::vector<uint8_t>& rgb = bench_images::PhotoRgb();
        const size_t stride = (size_t(kWidth) * 3 + 3) & ~size_t(3);
        CLockedBlock block = CLockedBlock::Allocate(40 + stride * kHeight);
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = kWidth;
        h.biHeight = kHeight;
        h.biPlanes = 1;
        h.biBitCount = 24;
        std::memcpy(block.Data(), &h, sizeof h);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = block.Data() + 40 + size_t(kHeight - 1 - y) * stride;
            const uint8_t* from = rgb.data() + size_t(y) * kWidth * 3;
            for (int x = 0; x < kWidth; ++x) {
                row[3 * x] = from[3 * x + 2];
                row[3 * x + 1] = from[3 * x + 1];
                row[3 * x + 2] = from[3 * x];
            }
        }
        return block.Detach();
    }();
    return dib;
}

// The same pixels as netpbm reads them.
const std::string& PpmPath() {
    static const std::string path = [] {
        const std::string p = Folder() + "/photo.ppm";
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f) return std::string();
        std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        const std::vector<uint8_t>& rgb = bench_images::PhotoRgb();
        const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
        return std::fclose(f) == 0 && ok ? p : std::string();
    }();
    return path;
}

struct SHost {
    static CErrorAutoThrow Attributes(void*, SGraphicAttributes* a) {
        a->dResolution = 300;
        a->nResolutionUnit = 1;
        return CErrorAutoThrow();
    }
    static CErrorAutoThrow Parms(void*, SEncodeParms*) { return CErrorAutoThrow(); }
    static CErrorAutoThrow Image(void*, QmmHandle* dib) {
        *dib = Dib();
        return CErrorAutoThrow();
    }
};

bool Encode(vcQFile& file, const std::string& name) {
    tSFILECALLBACKS table{};
    table.dwSize = sizeof table;
    table.lpfnGetGraphicAttributes = &SHost::Attributes;
    table.lpfnGetEncodeParms = &SHost::Parms;
    table.lpfnGetDIB = &SHost::Image;
    tSFILEREQUEST request;
    request.pFile = &file;
    request.pCallbacks = &table;
    if (!SetRequestPath(request.szFileName, name.c_str())) return false;
    return EncodeEPS(&request) == eErrNone;
}

// pnmtops on the P6 file, its output into `out`; true when it succeeded.
bool RunPnmtops(int out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string input = PpmPath();
    char program[] = "pnmtops";
    char nocenter[] = "-nocenter";
    char noturn[] = "-noturn";
    char* argv[] = {program, nocenter, noturn, input.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "pnmtops", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_EncodeEpsToDisk(benchmark::State& state) {
    const std::string path = Folder() + "/ours.eps";
    Dib();  // made before the clock starts
    for (auto _ : state) {
        CQFileDisk file(path.c_str());
        if (!Encode(file, path)) {
            state.SkipWithError("EncodeEPS failed");
            break;
        }
    }
    state.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_EncodeEpsToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PnmtopsToDisk(benchmark::State& state) {
    if (PpmPath().empty()) {
        state.SkipWithError("no P6 file");
        return;
    }
    const std::string path = Folder() + "/pnmtops.eps";
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && RunPnmtops(fd) && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) {
            state.SkipWithError("pnmtops failed");
            break;
        }
    }
    state.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_PnmtopsToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeEpsToMemory(benchmark::State& state) {
    Dib();
    for (auto _ : state) {
        CQFileMemory file;
        if (!Encode(file, "memory.eps")) {
            state.SkipWithError("EncodeEPS failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_EncodeEpsToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PnmtopsToNull(benchmark::State& state) {
    if (PpmPath().empty()) {
        state.SkipWithError("no P6 file");
        return;
    }
    for (auto _ : state) {
        const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && RunPnmtops(fd);
        if (fd >= 0) ::close(fd);
        if (!ok) {
            state.SkipWithError("pnmtops failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_PnmtopsToNull)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
