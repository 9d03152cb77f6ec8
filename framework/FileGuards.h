// Scopes that keep a codec's file in order on every way out: a file read is
// closed again; a file written is closed and deleted unless the write
// completed. And the one exact read codecs use.
#pragma once

#include <cstdint>

#include "framework/QFile.h"
#include "platform/errors/QuorErrors.h"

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

// Opens a file for writing; when the scope ends before Commit() the file is
// closed and deleted, so a failed write leaves no partial output behind.
class COutputFile {
public:
    explicit COutputFile(vcQFile& file) : m_pFile(&file) { file.Open(vcQFile::eOpenWrite); }
    ~COutputFile() {
        if (!m_pFile) return;
        CloseQuietly(m_pFile);
        try {
            m_pFile->Delete();
        } catch (...) {
        }
    }
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;
    // The write completed: closes the file and keeps it.
    void Commit() {
        vcQFile* file = m_pFile;
        m_pFile = nullptr;
        file->Close();
    }

private:
    vcQFile* m_pFile;
};
