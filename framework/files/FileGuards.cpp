#include "framework/files/FileGuards.h"

#include <cstring>

#include "platform/errors/SystemError.h"

COutputFile::COutputFile(vcQFile& target) : m_pTarget(&target) {
    auto* disk = dynamic_cast<CQFileDisk*>(&target);
    const char* path = disk ? disk->GetFilePathname() : nullptr;
    if (!path || path[0] == '\0') {
        target.Open(vcQFile::eOpenWrite);
        return;
    }
    // A file the host holds open is refused as its own Open would refuse it, untouched.
    if (disk->m_hFile >= 0) ThrowQuorError(eErrInvalidParameter);
    if (!m_oReplacement.Begin(path)) {
        QuorNoteSystemError(m_oReplacement.Error());
        ThrowQuorError(eErrFileCreate);
    }
    const std::string& work = m_oReplacement.WorkPath();
    if (work.size() > CQFileDisk::kMaxPath) {
        m_oReplacement.Abandon();
        QuorNoteSystemError(ENAMETOOLONG);
        ThrowQuorError(eErrFileCreate);
    }
    m_sTargetPath = path;
    std::memcpy(disk->m_szPath, work.c_str(), work.size() + 1);
    m_pDisk = disk;
    try {
        disk->Open(vcQFile::eOpenWrite);
    } catch (...) {
        RestorePath();
        m_oReplacement.Abandon();
        throw;
    }
}

void COutputFile::RestorePath() noexcept {
    if (!m_pDisk) return;
    CloseQuietly(m_pDisk);
    std::memcpy(m_pDisk->m_szPath, m_sTargetPath.c_str(), m_sTargetPath.size() + 1);
    m_pDisk = nullptr;
}

COutputFile::~COutputFile() {
    if (m_bDone) return;
    if (m_pDisk) {
        RestorePath();
        m_oReplacement.Abandon();
        return;
    }
    CloseQuietly(m_pTarget);
    try {
        m_pTarget->Delete();
    } catch (...) {
    }
}

void COutputFile::Commit() {
    m_bDone = true;
    if (!m_pDisk) {
        m_pTarget->Close();
        return;
    }
    RestorePath();
    if (!m_oReplacement.Commit()) {
        QuorNoteSystemError(m_oReplacement.Error());
        ThrowQuorError(eErrFileWrite);
    }
}
