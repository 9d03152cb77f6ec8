// Scopes that keep a codec's file in order on every way out: a file read is
// closed again; a file written replaces its target only when the write
// completed. And the one exact read codecs use.
#pragma once

#include <cstdint>
#include <string>

#include "framework/files/QFile.h"
#include "framework/files/QFileDisk.h"
#include "platform/errors/QuorErrors.h"
#include "platform/files/FileReplacement.h"

// Reads exactly `count` bytes; a file that ends first is 202, whatever kind of file it is.
inline void ReadExact(vcQFile* file, void* buffer, uint32_t count) {
    if (count && file->Read(buffer, count, false) != count) ThrowQuorError(eErrFileRead);
}

// Closes a file; a failure of that close is of no interest on the way out.
inline void CloseQuietly(vcQFile* file) noexcept {
    if (!file) return;
    try {
        file->Close();
    } catch (...) {
    }
}

// Closes the file when the scope ends, unless Close() already did.
class CFileCloser {
public:
    explicit CFileCloser(vcQFile& file) : m_pFile(&file) {}
    ~CFileCloser() { CloseQuietly(m_pFile); }
    CFileCloser(const CFileCloser&) = delete;
    CFileCloser& operator=(const CFileCloser&) = delete;
    // Closes now, letting a failure of the close through.
    void Close() {
        vcQFile* file = m_pFile;
        m_pFile = nullptr;
        file->Close();
    }

private:
    vcQFile* m_pFile;
};

// The output of a writer. A disk file goes through the one file replacement
// (platform/files/FileReplacement.h): a write that fails, is cancelled or is
// killed leaves an existing target byte for byte and no file behind, and a
// device, FIFO or standard output ("-") is written through. The host's own
// file object does the writing (its overrides stay in force) under the name
// of the work file, its path restored afterwards. Any other file (memory, a
// host's own kind) is opened for writing and closed and deleted unless
// committed. Writers write to File().
class COutputFile {
public:
    explicit COutputFile(vcQFile& target);
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    vcQFile& File() { return *m_pTarget; }
    // The write completed: the file is closed and its bytes reach the target.
    void Commit();

private:
    void RestorePath() noexcept;

    vcQFile* m_pTarget;
    CQFileDisk* m_pDisk = nullptr;  // set while the target carries the work file's name
    CFileReplacement m_oReplacement;
    std::string m_sTargetPath;  // as the target held it
    bool m_bDone = false;
};
