// Scopes that keep a codec's file in order on every way out: a file read is
// closed again; a file written replaces its target only when the write
// completed. And the one exact read codecs use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/QFile.h"
#include "framework/QFileDisk.h"
#include "platform/errors/QuorErrors.h"

// Reads exactly `count` bytes; a file that ends first is 202, whatever kind of file it is.
inline void ReadExact(vcQFile* file, void* buffer, uint32_t count) {
    if (count && file->Read(buffer, count, false) != count) ThrowQuorError(eErrFileRead);
}

// Reads a file through a buffer: small reads come from memory, reads as large
// as the buffer go straight to the file, and a move within what is buffered
// costs no call. The file's own position is the reader's while it is in use.
class CFileReader {
public:
    static constexpr uint32_t kDefaultBufferBytes = 65536;

    // Starts at the file's current position.
    explicit CFileReader(vcQFile& file, uint32_t bufferBytes = kDefaultBufferBytes);
    CFileReader(const CFileReader&) = delete;
    CFileReader& operator=(const CFileReader&) = delete;

    // Exactly `count` bytes; 202 when the file ends first.
    void Read(void* out, uint32_t count);
    // The next read starts at `position`; positions past 2^31 - 1 are reached in two seeks.
    void SeekTo(uint64_t position);
    uint64_t Position() const { return m_nBufferStart + m_nNext; }

private:
    // Puts the file at Position() when it is elsewhere.
    void SyncFile();

    vcQFile& m_file;
    std::unique_ptr<uint8_t[]> m_pBuffer;
    uint32_t m_nBufferBytes;
    uint64_t m_nBufferStart = 0;  // file offset of the buffer's first byte
    uint32_t m_nValid = 0;        // bytes the buffer holds
    uint32_t m_nNext = 0;         // the next of them to hand out
    uint64_t m_nFileAt = 0;       // where the file stands
};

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

// The output of a writer. A disk file is written under a temporary name in
// the target's folder and renamed over the target by Commit(), so that a write
// that fails, is cancelled or is killed leaves an existing target byte for
// byte and no temporary file; the host's own file object does the writing
// (its overrides stay in force), its path restored afterwards. Any other file
// (memory, a host's own kind) is opened for writing and closed and deleted
// unless committed. Writers write to File().
class COutputFile {
public:
    explicit COutputFile(vcQFile& target);
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    vcQFile& File() { return *m_pTarget; }
    // The write completed: the file is closed and takes the target's place.
    void Commit();

private:
    void RestorePath();

    vcQFile* m_pTarget;
    CQFileDisk* m_pDisk = nullptr;  // set while the target carries the temporary name
    std::string m_sTargetPath;      // as the target held it
    std::string m_sTempPath;
    std::string m_sFinalPath;
    bool m_bDone = false;
};
