// One interpreter process: forked from the host, it runs a job and writes
// what it finds into a socket that the host reads within a deadline; rows of
// pixels go through a shared memory area the host maps before the fork. A
// job that hangs or crashes takes only its own process down; the host kills
// it (and anything it started) when the deadline passes or the reader is
// done, and reaps it. The process gets a temporary folder of its own, removed
// with it, and no descriptor of the host's but the socket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

using Deadline = std::chrono::steady_clock::time_point;

enum class EReadResult { eRead, eEnded, eTimedOut, eFailed };

class CInterpreterProcess {
public:
    CInterpreterProcess() = default;
    ~CInterpreterProcess() { Stop(); }
    CInterpreterProcess(const CInterpreterProcess&) = delete;
    CInterpreterProcess& operator=(const CInterpreterProcess&) = delete;

    // What the job gets: its end of the socket and the shared area.
    struct SChannel {
        int nFd;
        uint8_t* pShared;
        size_t nSharedBytes;
    };

    // Maps `sharedBytes` of shared memory (the first `prefaultBytes` of it
    // made ready at once, for the rows the job is sure to write) and forks;
    // the new process runs `job` and exits with its answer. `memoryBudget`
    // bytes of address space are allowed above what the process starts with.
    // False when no process (or no area) can be made.
    bool Start(const std::function<int(const SChannel&)>& job, uint64_t memoryBudget, size_t sharedBytes = 0,
               size_t prefaultBytes = 0);
    // Reads exactly `bytes` bytes unless the socket ends, the deadline passes or reading fails.
    EReadResult Read(void* out, size_t bytes, Deadline deadline);
    // Sends one byte to the job; false when it is gone.
    bool Signal();
    const uint8_t* Shared() const { return m_pShared; }
    size_t SharedBytes() const { return m_nSharedBytes; }
    // Kills the process and its children and reaps it; nothing when none runs.
    void Stop();
    bool IsRunning() const { return m_nPid > 0; }
    pid_t Pid() const { return m_nPid; }
    // How the process ended, once the socket has ended ("" for a plain exit with 0).
    std::string HowItEnded();

private:
    pid_t m_nPid = -1;
    int m_nFd = -1;
    std::string m_sTempDir;
    uint8_t* m_pShared = nullptr;
    size_t m_nSharedBytes = 0;
    bool m_bReaped = false;
    int m_nStatus = 0;
};
