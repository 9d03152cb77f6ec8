// What the benchmarks share that time a writer through its entry point, as a
// host calls it, beside a reference tool run as a child process on the same
// pixels: a scratch folder for the run, a host that serves one flat image,
// and the four timings, each on the wall clock (the child from its start to
// its exit): into a disk file flushed to disk (the writer's file replacement
// syncs; the child's file is synced after it exits), and without the disk
// (the writer into a memory file, the child into /dev/null).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/host/FileRequest.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "framework/files/QFileMemory.h"

extern char** environ;

namespace bench_vs_child {

// A folder made for the run, removed with everything in it at exit.
class CScratchFolder {
public:
    explicit CScratchFolder(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data())) m_sPath = pattern;
    }
    ~CScratchFolder() {
        std::error_code ignored;
        if (!m_sPath.empty()) std::filesystem::remove_all(m_sPath, ignored);
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;
    const std::string& Path() const { return m_sPath; }

private:
    std::string m_sPath;
};

// Runs a program found on PATH with its standard output on `out` and its
// errors dropped; true when it exited with 0. `peakKb`, when given, takes the
// child's peak resident memory.
inline bool RunChild(std::vector<std::string> argv, int out, long* peakKb = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    if (peakKb) *peakKb = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The image a host serves: its packed DIB, its resolution in pixels per inch
// and the format variant of the encode parameters.
struct SFlatImage {
    QmmHandle hDib;
    double dDpi = 0;
    int32_t nVariant = 0;
};

using EncodeEntry = CErrorAutoThrow (*)(tSFILEREQUEST*);

// Runs the entry point on `file` with a host that serves `image`; true on success.
inline bool EncodeFlat(EncodeEntry entry, const SFlatImage& image, vcQFile& file, const std::string& name) {
    struct SHost {
        static const SFlatImage& Of(void* context) {
            const SFlatImage* served;
            std::memcpy(&served, context, sizeof served);
            return *served;
        }
        static CErrorAutoThrow Attributes(void* context, SGraphicAttributes* a) {
            a->dResolution = Of(context).dDpi;
            a->nResolutionUnit = 1;
            return CErrorAutoThrow();
        }
        static CErrorAutoThrow Parms(void* context, SEncodeParms* p) {
            p->nVariant = Of(context).nVariant;
            return CErrorAutoThrow();
        }
        static CErrorAutoThrow Image(void* context, QmmHandle* dib) {
            *dib = Of(context).hDib;
            return CErrorAutoThrow();
        }
    };
    tSFILECALLBACKS table{};
    table.dwSize = sizeof table;
    const SFlatImage* served = &image;
    std::memcpy(table.Context.bytes, &served, sizeof served);
    table.lpfnGetGraphicAttributes = &SHost::Attributes;
    table.lpfnGetEncodeParms = &SHost::Parms;
    table.lpfnGetDIB = &SHost::Image;
    tSFILEREQUEST request;
    request.pFile = &file;
    request.pCallbacks = &table;
    if (!SetRequestPath(request.szFileName, name.c_str())) return false;
    return entry(&request) == eErrNone;
}

// The writer into the file at `path`, which it replaces each time.
inline void TimeEncodeToDisk(benchmark::State& state, EncodeEntry entry, const SFlatImage& image,
                             const std::string& path, int64_t pixelBytes) {
    for (auto _ : state) {
        CQFileDisk file(path.c_str());
        if (!EncodeFlat(entry, image, file, path)) {
            state.SkipWithError("the writer failed");
            return;
        }
    }
    state.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * pixelBytes);
}

inline void TimeEncodeToMemory(benchmark::State& state, EncodeEntry entry, const SFlatImage& image,
                               const std::string& name, int64_t pixelBytes) {
    for (auto _ : state) {
        CQFileMemory file;
        if (!EncodeFlat(entry, image, file, name)) {
            state.SkipWithError("the writer failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * pixelBytes);
}

// The child's output into a new file at `path` (synced after it exits), or into
// /dev/null when `path` is empty. `argv`'s last word is its input, which must exist.
inline void TimeChild(benchmark::State& state, const std::vector<std::string>& argv, const std::string& path,
                      int64_t pixelBytes) {
    if (argv.empty() || argv.back().empty()) {
        state.SkipWithError("no input for the reference");
        return;
    }
    for (auto _ : state) {
        const int fd = path.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                                    : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && RunChild(argv, fd) && (path.empty() || ::fsync(fd) == 0);
        if (fd >= 0) ::close(fd);
        if (!ok) {
            state.SkipWithError((argv[0] + " failed").c_str());
            return;
        }
    }
    if (!path.empty()) state.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * pixelBytes);
}

}  // namespace bench_vs_child
