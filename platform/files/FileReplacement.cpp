#include "platform/files/FileReplacement.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kChunk = size_t(1) << 16;
constexpr int kMaxLinkHops = 40;  // as the kernel's own limit

std::atomic<int> g_nFailStep{0};
std::atomic<int> g_nStep{0};
std::atomic<bool (*)()> g_pfnStepAction{nullptr};
std::atomic<bool> g_bNamedOnly{false};

// Whether this is the step the tests chose to fail; errno is then EIO.
bool StepFails() {
    const int chosen = g_nFailStep.load();
    if (!chosen || ++g_nStep != chosen) return false;
    bool (*action)() = g_pfnStepAction.load();
    if (action && !action()) return false;
    errno = EIO;
    return true;
}

// ---- Names a signal handler removes ------------------------------------------

// A slot is free (0), being filled (1) or holds the name of a file on disk (2).
constexpr int kSlots = 16;
struct SNamedSlot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
SNamedSlot g_aSlots[kSlots];

int ClaimSlot(const std::string& path) noexcept {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!g_aSlots[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(g_aSlots[i].path, path.c_str(), path.size() + 1);
        g_aSlots[i].state.store(2);
        return i;
    }
    return -1;
}

void ReleaseSlot(int& slot) noexcept {
    if (slot >= 0) g_aSlots[slot].state.store(0);
    slot = -1;
}

// Holds back the signals that end a process on request while a named file is
// made or linked and noted, so that a handler finds every name there is.
class CTerminationHeld {
public:
    CTerminationHeld() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        sigaddset(&set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~CTerminationHeld() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    CTerminationHeld(const CTerminationHeld&) = delete;
    CTerminationHeld& operator=(const CTerminationHeld&) = delete;

private:
    sigset_t m_old;
};

// ---- Paths ---------------------------------------------------------------------

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A link in /proc/self/fd and its kin names a descriptor of a process, which
// can be opened but not replaced.
bool IsProcFolder(const std::string& folder) {
    struct statfs fs;
    return ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool ReadLink(const std::string& path, std::string* text) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= sizeof buffer) {
        errno = ENAMETOOLONG;
        return false;
    }
    text->assign(buffer, static_cast<size_t>(n));
    return true;
}

// The name that opens the file behind `fd` again; "" where /proc cannot.
std::string DescriptorPath(int fd) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    struct stat a, b;
    if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)
        return "";
    return path;
}

std::atomic<uint32_t> g_nCounter{0};

// Sixteen hex digits that no other write of this or another process picks at the same time.
void PutNoise(char* out) {
    const uint64_t noise = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                           (uint64_t(g_nCounter++) << 40) ^ (uint64_t(::getpid()) << 20);
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(noise));
    std::memcpy(out, digits, 16);
}

// ".<name>.<16 hex digits>.tmp" in the folder: hidden, and plainly not the target.
constexpr size_t kNoiseFromEnd = 20;
std::string NamedFileFor(const std::string& folder, const std::string& name) {
    std::string path = folder + "/." + name.substr(0, 200) + ".0123456789abcdef.tmp";
    PutNoise(&path[path.size() - kNoiseFromEnd]);
    return path;
}

// The mode a new file gets: the file-creation mask read without changing it
// (umask() would change it for every thread while it is read).
mode_t NewFileMode() {
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        unsigned value = 0;
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

int ConnectSocket(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Writes everything; false with errno set.
bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        if (StepFails()) return false;
        const ssize_t n = ::write(fd, bytes, std::min(count, kChunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// ---- The write -------------------------------------------------------------------

CFileReplacement::~CFileReplacement() { Abandon(); }

bool CFileReplacement::Fail(int error) {
    Abandon();
    m_nError = error ? error : EIO;
    return false;
}

bool CFileReplacement::Begin(const char* path) {
    Abandon();
    m_nError = 0;
    if (!path || !*path) return Fail(ENOENT);
    if (std::strcmp(path, "-") == 0) {
        struct stat st;
        if (::fstat(STDOUT_FILENO, &st) != 0) return Fail(errno);
        m_eKind = EKind::eWriteThrough;
        m_fdTarget = STDOUT_FILENO;
        return OpenSpool();
    }
    // The links are followed to the name that holds the file, which is what gets replaced.
    std::string current = path;
    for (int hop = 0;; ++hop) {
        if (hop > kMaxLinkHops) return Fail(ELOOP);
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) return Fail(errno);
            return BeginReplace(current, nullptr);
        }
        if (S_ISLNK(st.st_mode)) {
            if (IsProcFolder(FolderOf(current))) return BeginWriteThrough(path, false);
            std::string text;
            if (!ReadLink(current, &text)) return Fail(errno);
            current = !text.empty() && text[0] == '/' ? text : FolderOf(current) + "/" + text;
            continue;
        }
        if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
        if (S_ISREG(st.st_mode)) return BeginReplace(current, &st);
        return BeginWriteThrough(current.c_str(), S_ISSOCK(st.st_mode));
    }
}

bool CFileReplacement::BeginReplace(const std::string& target, const struct stat* existing) {
    m_eKind = EKind::eReplace;
    m_sTarget = target;
    m_bTargetExists = existing != nullptr;
    if (existing) {
        m_nMode = existing->st_mode & 07777;
        m_nUid = existing->st_uid;
        m_nGid = existing->st_gid;
    } else {
        m_nMode = NewFileMode();
    }
    const std::string folder = FolderOf(target), name = NameOf(target);
    if (StepFails()) return Fail(errno);
    if (!g_bNamedOnly && OpenUnnamed(folder, name)) return true;
    if (m_nError) return false;
    return OpenNamed(folder, name);
}

// A file in the folder without a name; false without an error where the folder offers none.
bool CFileReplacement::OpenUnnamed(const std::string& folder, const std::string& name) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Kernels and file systems without unnamed files say so in one of these ways.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS) return false;
        return Fail(errno);
    }
    m_fdWork = fd;
    m_sWorkPath = DescriptorPath(fd);
    // Without /proc the file could neither be opened by name nor linked.
    if (m_sWorkPath.empty()) {
        ::close(fd);
        m_fdWork = -1;
        return false;
    }
    m_sNamed = NamedFileFor(folder, name);
    return true;
}

bool CFileReplacement::OpenNamed(const std::string& folder, const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string named = NamedFileFor(folder, name);
        const CTerminationHeld held;
        const int fd = ::open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Fail(errno);
        }
        m_fdWork = fd;
        m_sNamed = std::move(named);
        m_bNamed = true;
        m_nNamedSlot = ClaimSlot(m_sNamed);
        // Whatever the creation mask: the writer may open it again by name.
        (void)::fchmod(fd, 0600);
        m_sWorkPath = DescriptorPath(fd);
        if (m_sWorkPath.empty()) m_sWorkPath = m_sNamed;
        return true;
    }
    return Fail(EEXIST);
}

// The bytes of a written-through target wait in a file in memory.
bool CFileReplacement::OpenSpool() {
    if (StepFails()) return Fail(errno);
    const int fd = ::memfd_create("kff-output", MFD_CLOEXEC);
    if (fd >= 0) {
        m_fdWork = fd;
        m_sWorkPath = DescriptorPath(fd);
        if (!m_sWorkPath.empty()) return true;
        ::close(fd);
        m_fdWork = -1;
    }
    const char* temporary = std::getenv("TMPDIR");
    return OpenNamed(temporary && *temporary ? temporary : "/tmp", "kff-output");
}

bool CFileReplacement::BeginWriteThrough(const char* path, bool socket) {
    m_eKind = EKind::eWriteThrough;
    int fd = -1;
    if (socket) {
        fd = ConnectSocket(path);
    } else {
        do {
            fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) return Fail(errno);
    m_fdTarget = fd;
    m_bOwnTarget = true;
    return OpenSpool();
}

bool CFileReplacement::Write(const void* bytes, size_t count) {
    if (m_fdWork < 0) return Fail(EBADF);
    if (!WriteAll(m_fdWork, static_cast<const uint8_t*>(bytes), count)) return Fail(errno);
    return true;
}

bool CFileReplacement::Commit() {
    const bool done = m_eKind == EKind::eReplace        ? CommitReplace()
                      : m_eKind == EKind::eWriteThrough ? CommitWriteThrough()
                                                        : Fail(EBADF);
    if (done) Abandon();
    return done;
}

bool CFileReplacement::CommitReplace() {
    // On disk before it takes the name, so that a crash cannot leave a short file in the target's place.
    if (StepFails() || ::fsync(m_fdWork) != 0) return Fail(errno);
    // The owner as it was where the process may give it away, else at least the group.
    if (m_bTargetExists && (m_nUid != ::geteuid() || m_nGid != ::getegid()) && ::fchown(m_fdWork, m_nUid, m_nGid) != 0)
        (void)::fchown(m_fdWork, static_cast<uid_t>(-1), m_nGid);
    if (StepFails() || ::fchmod(m_fdWork, m_nMode) != 0) return Fail(errno);
    if (!m_bNamed) {
        // An unnamed file cannot take the place of an existing one directly: a name first.
        const CTerminationHeld held;
        for (int attempt = 0;; ++attempt) {
            if (StepFails()) return Fail(errno);
            if (::linkat(AT_FDCWD, m_sWorkPath.c_str(), AT_FDCWD, m_sNamed.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            if (errno != EEXIST || attempt >= 100) return Fail(errno);
            PutNoise(&m_sNamed[m_sNamed.size() - kNoiseFromEnd]);
        }
        m_bNamed = true;
        m_nNamedSlot = ClaimSlot(m_sNamed);
    }
    if (StepFails() || ::rename(m_sNamed.c_str(), m_sTarget.c_str()) != 0) return Fail(errno);
    m_bNamed = false;
    ReleaseSlot(m_nNamedSlot);
    return true;
}

bool CFileReplacement::CommitWriteThrough() {
    // A regular file reached through a descriptor's name is rewritten from its start.
    struct stat st;
    if (m_bOwnTarget && ::fstat(m_fdTarget, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(m_fdTarget, 0) != 0)
        return Fail(errno);
    uint8_t buffer[1 << 14];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(m_fdWork, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(errno);
        if (n == 0) break;
        if (!WriteAll(m_fdTarget, buffer, static_cast<size_t>(n))) return Fail(errno);
        offset += n;
    }
    if (m_bOwnTarget) {
        const int fd = m_fdTarget;
        m_fdTarget = -1;
        m_bOwnTarget = false;
        // A device or a file on a network file system may report a failed write only here.
        if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
    }
    return true;
}

void CFileReplacement::Abandon() noexcept {
    if (m_fdWork >= 0) ::close(m_fdWork);
    m_fdWork = -1;
    if (m_bNamed) ::unlink(m_sNamed.c_str());
    m_bNamed = false;
    ReleaseSlot(m_nNamedSlot);
    if (m_bOwnTarget && m_fdTarget >= 0) ::close(m_fdTarget);
    m_fdTarget = -1;
    m_bOwnTarget = false;
    m_eKind = EKind::eNone;
    m_sWorkPath.clear();
    m_sTarget.clear();
    m_sNamed.clear();
    m_bTargetExists = false;
}

void RemoveReplacementFiles() noexcept {
    for (SNamedSlot& slot : g_aSlots)
        if (slot.state.load() == 2) ::unlink(slot.path);
}

namespace file_replacement_test {
void FailStep(int nth) { AtStep(nth, nullptr); }
void AtStep(int nth, bool (*action)()) {
    g_nStep = 0;
    g_pfnStepAction = action;
    g_nFailStep = nth;
}
void UseNamedFiles(bool named) { g_bNamedOnly = named; }
}  // namespace file_replacement_test
