// What the benchmarks that time a reference tool as a child process share: a
// scratch folder for the run, and the child started and waited for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench_child {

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
// errors dropped; true when it exited with 0.
inline bool RunChild(std::vector<std::string> argv, int out) {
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
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The child's output into a new file at `path`, synced to disk after it exits.
inline bool RunChildToFile(const std::vector<std::string>& argv, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool ok = fd >= 0 && RunChild(argv, fd) && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// The child's output into /dev/null.
inline bool RunChildToNull(const std::vector<std::string>& argv) {
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && RunChild(argv, fd);
    if (fd >= 0) ::close(fd);
    return ok;
}

}  // namespace bench_child
