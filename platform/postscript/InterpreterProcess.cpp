#include "platform/postscript/InterpreterProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define KFF_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KFF_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// The socket as the job sees it.
constexpr int kJobFd = 3;

std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/kff-ps-XXXXXX";
    if (!mkdtemp(dir.data())) return "";
    return dir;
}

// The interpreter writes flat scratch files only; anything else is left.
void RemoveTempDir(const std::string& dir) {
    if (dir.empty()) return;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            unlink((dir + "/" + entry->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

// The address space the process holds now, in bytes (0 when unknown).
uint64_t AddressSpaceNow() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long pages = 0;
    const bool read = std::fscanf(f, "%llu", &pages) == 1;
    std::fclose(f);
    return read ? pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// In the new process: its own process group, death with the host, default
// signals, no core file, standard streams on /dev/null, the socket as
// descriptor 3 and no other descriptor.
[[noreturn]] void RunChild(const std::function<int(const CInterpreterProcess::SChannel&)>& job, int pipeFd,
                           pid_t host, const std::string& tempDir, uint64_t memoryBudget, uint8_t* shared,
                           size_t sharedBytes) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != host) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGALRM}) signal(s, SIG_DFL);
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(pipeFd, kJobFd) < 0) _exit(126);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    // What the host had not yet written out is the host's, not the job's output.
    __fpurge(stdin);
    __fpurge(stdout);
    __fpurge(stderr);
    fcntl(kJobFd, F_SETFD, 0);
    close_range(kJobFd + 1, ~0U, 0);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
#ifndef KFF_ADDRESS_SANITIZER
    // The sanitizers reserve far more address space than any limit allows.
    if (memoryBudget > 0) {
        const uint64_t now = AddressSpaceNow();
        const rlimit space{now + memoryBudget, now + memoryBudget};
        setrlimit(RLIMIT_AS, &space);
    }
#else
    (void)memoryBudget;
#endif
    if (!tempDir.empty()) setenv("TMPDIR", tempDir.c_str(), 1);
    int code = 125;
    try {
        code = job(CInterpreterProcess::SChannel{kJobFd, shared, sharedBytes});
    } catch (...) {
    }
    _exit(code);
}

}  // namespace

bool CInterpreterProcess::Start(const std::function<int(const SChannel&)>& job, uint64_t memoryBudget,
                                size_t sharedBytes, size_t prefaultBytes) {
    Stop();
    if (sharedBytes > 0) {
        void* area = mmap(nullptr, sharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) return false;
        m_pShared = static_cast<uint8_t*>(area);
        m_nSharedBytes = sharedBytes;
        // Pages made here are in both processes' tables: neither side faults on the rows.
        const size_t ready = std::min(prefaultBytes, sharedBytes) & ~size_t(sysconf(_SC_PAGESIZE) - 1);
        if (ready > 0) madvise(area, ready, MADV_POPULATE_WRITE);
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        Stop();
        return false;
    }
    m_sTempDir = MakeTempDir();
    const pid_t host = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        Stop();
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        RunChild(job, fds[1], host, m_sTempDir, memoryBudget, m_pShared, m_nSharedBytes);
    }
    // Both sides set the group, so that it is in place whichever runs first.
    setpgid(pid, pid);
    close(fds[1]);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    m_nPid = pid;
    m_nFd = fds[0];
    m_bReaped = false;
    m_nStatus = 0;
    return true;
}

bool CInterpreterProcess::Signal() {
    if (m_nFd < 0) return false;
    const uint8_t token = 1;
    for (;;) {
        const ssize_t n = send(m_nFd, &token, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

EReadResult CInterpreterProcess::Read(void* out, size_t bytes, Deadline deadline) {
    if (m_nFd < 0) return EReadResult::eFailed;
    auto* p = static_cast<uint8_t*>(out);
    while (bytes > 0) {
        const ssize_t n = read(m_nFd, p, bytes);
        if (n > 0) {
            p += n;
            bytes -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return EReadResult::eEnded;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return EReadResult::eFailed;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return EReadResult::eTimedOut;
        pollfd poller{m_nFd, POLLIN, 0};
        const int ready = poll(&poller, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 60000)));
        if (ready < 0 && errno != EINTR) return EReadResult::eFailed;
    }
    return EReadResult::eRead;
}

std::string CInterpreterProcess::HowItEnded() {
    if (m_nPid <= 0) return "";
    if (!m_bReaped) {
        // The pipe has ended, so the process is on its way out; one that
        // lingers is killed after a grace period.
        const Deadline grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int status = 0;
        pid_t r;
        for (;;) {
            r = waitpid(m_nPid, &status, WNOHANG);
            if (r != 0 && !(r < 0 && errno == EINTR)) break;
            if (std::chrono::steady_clock::now() >= grace) {
                kill(-m_nPid, SIGKILL);
                kill(m_nPid, SIGKILL);
                while ((r = waitpid(m_nPid, &status, 0)) < 0 && errno == EINTR) {
                }
                break;
            }
            usleep(1000);
        }
        m_bReaped = true;
        m_nStatus = r == m_nPid ? status : 0;
    }
    if (WIFSIGNALED(m_nStatus)) return "the interpreter stopped with signal " + std::to_string(WTERMSIG(m_nStatus));
    if (WIFEXITED(m_nStatus) && WEXITSTATUS(m_nStatus) != 0)
        return "the interpreter ended with status " + std::to_string(WEXITSTATUS(m_nStatus));
    return "";
}

void CInterpreterProcess::Stop() {
    if (m_nFd >= 0) {
        close(m_nFd);
        m_nFd = -1;
    }
    if (m_nPid > 0) {
        if (!m_bReaped) {
            // The group holds whatever the job started.
            kill(-m_nPid, SIGKILL);
            kill(m_nPid, SIGKILL);
            int status = 0;
            while (waitpid(m_nPid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        m_nPid = -1;
    }
    RemoveTempDir(m_sTempDir);
    m_sTempDir.clear();
    if (m_pShared) {
        munmap(m_pShared, m_nSharedBytes);
        m_pShared = nullptr;
        m_nSharedBytes = 0;
    }
}
