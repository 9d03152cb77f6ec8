/*
 * Turns the input argument "-" into a path that can be opened repeatedly, and prepares the process
 * for signals. The first OpenInputName call for "-" drains standard input into a memory file, and
 * the outcome, name or reason, stays in one static record that later calls answer from. InputName
 * uses the same record but falls back to the argument itself on failure. InstallSignalHandling
 * routes terminating signals to EndOnSignal.
 */
#include "tools/kff/KffStreams.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/files/FileReplacement.h"
#include "platform/limits/CheckedSize.h"

namespace kff {
namespace {

// Standard input as a file in memory: read once, then named for every reader.
struct SStandardInput {
    bool bRead = false;
    std::string sName;
    std::string sWhy;
};

SStandardInput& StandardInput() {
    static SStandardInput input;
    return input;
}

// On failure the descriptor is closed and sWhy is set; on success it is left open, since closing
// it would make the /proc name useless.
bool ReadStandardInput(SStandardInput& input) {
    const int fd = memfd_create("kff-input", MFD_CLOEXEC);
    if (fd < 0) {
        input.sWhy = std::strerror(errno);
        return false;
    }
    char buffer[1 << 16];
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            input.sWhy = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        // Tested before the chunk is written, so input of exactly the limit passes and one byte
        // more fails.
        if (total > kMaxStreamedInputBytes) {
            input.sWhy = "standard input holds more than " + std::to_string(kMaxStreamedInputBytes) + " bytes";
            ::close(fd);
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A write that returns 0 sets no errno, so EIO supplies the reason.
                input.sWhy = std::strerror(w < 0 ? errno : EIO);
                ::close(fd);
                return false;
            }
            done += w;
        }
    }
    // The descriptor stays open for the run: its name is the file.
    input.sName = "/proc/self/fd/" + std::to_string(fd);
    return true;
}

// The signal is blocked while its handler runs, so the raised one takes effect when this returns.
void EndOnSignal(int signal) {
    RemoveReplacementFiles();
    // Ended by the signal as the caller expects, with its default action.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

bool OpenInputName(const std::string& argument, std::string* name, std::string* why) {
    if (argument != "-") {
        *name = argument;
        return true;
    }
    SStandardInput& input = StandardInput();
    if (!input.bRead) {
        // Set before the attempt, so a failure is remembered too: a retry would find the stream
        // already partly consumed.
        input.bRead = true;
        if (!ReadStandardInput(input)) input.sName.clear();
    }
    *name = input.sName;
    *why = input.sWhy;
    return !input.sName.empty();
}

std::string InputName(const std::string& argument) {
    std::string name, why;
    return OpenInputName(argument, &name, &why) ? name : argument;
}

void InstallSignalHandling() {
    ::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = &EndOnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction old {};
        // A signal the caller chose to ignore stays ignored (nohup, a shell's background job).
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace kff
