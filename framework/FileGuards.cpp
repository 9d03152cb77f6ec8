#include "framework/FileGuards.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors/SystemError.h"

namespace {

std::atomic<uint32_t> g_nTempCounter{0};

// The folder part of a path ("." for a bare name) and the name part.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
    const size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reserves a new file in the folder (created here, never an existing one) with
// the target's permissions, or those a new file gets; its path, empty on failure.
std::string ReserveTempFile(const std::string& folder, const std::string& name, const struct stat* existing) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const uint64_t noise = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                               (uint64_t(g_nTempCounter++) << 40) ^ (uint64_t(::getpid()) << 20);
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(noise));
        std::string path = folder + "/." + name.substr(0, 200) + suffix;
        if (path.size() > CQFileDisk::kMaxPath) return {};
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        if (existing) (void)::fchmod(fd, existing->st_mode & 07777);
        ::close(fd);
        return path;
    }
    return {};
}

}  // namespace

COutputFile::COutputFile(vcQFile& target) : m_pTarget(&target) {
    auto* disk = dynamic_cast<CQFileDisk*>(&target);
    const char* path = disk ? disk->GetFilePathname() : nullptr;
    if (!path || path[0] == '\0') {
        target.Open(vcQFile::eOpenWrite);
        return;
    }
    // A file the host holds open is refused as its own Open would refuse it, untouched.
    if (disk->m_hFile >= 0) ThrowQuorError(eErrInvalidParameter);
    // A link is followed: the file it names is replaced, the link stays.
    m_sTargetPath = path;
    m_sFinalPath = path;
    struct stat st;
    const bool exists = ::stat(path, &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) ThrowQuorError(eErrFileCreate);
    if (exists) {
        char resolved[PATH_MAX];
        if (::realpath(path, resolved)) m_sFinalPath = resolved;
    }
    std::string folder, name;
    SplitPath(m_sFinalPath, &folder, &name);
    m_sTempPath = ReserveTempFile(folder, name, exists ? &st : nullptr);
    if (m_sTempPath.empty()) ThrowQuorError(eErrFileCreate);
    std::memcpy(disk->m_szPath, m_sTempPath.c_str(), m_sTempPath.size() + 1);
    m_pDisk = disk;
    try {
        disk->Open(vcQFile::eOpenWrite);
    } catch (...) {
        RestorePath();
        ::unlink(m_sTempPath.c_str());
        throw;
    }
}

void COutputFile::RestorePath() {
    if (!m_pDisk) return;
    CloseQuietly(m_pDisk);
    std::memcpy(m_pDisk->m_szPath, m_sTargetPath.c_str(), m_sTargetPath.size() + 1);
    m_pDisk = nullptr;
}

COutputFile::~COutputFile() {
    if (m_bDone) return;
    if (m_pDisk) {
        RestorePath();
        ::unlink(m_sTempPath.c_str());
        return;
    }
    CloseQuietly(m_pTarget);
    try {
        m_pTarget->Delete();
    } catch (...) {
    }
}

void COutputFile::Commit() {
    if (!m_pDisk) {
        m_bDone = true;
        m_pTarget->Close();
        return;
    }
    // On disk before it takes the target's name, so that a crash cannot leave an empty target.
    m_pDisk->Flush();
    m_pDisk->Close();
    RestorePath();
    if (::rename(m_sTempPath.c_str(), m_sFinalPath.c_str()) != 0) {
        QuorNoteSystemError(errno);
        ::unlink(m_sTempPath.c_str());
        m_bDone = true;
        ThrowQuorError(eErrFileWrite);
    }
    m_bDone = true;
}
