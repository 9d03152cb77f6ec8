// Stand-in for the parts of MFC's CFile the library uses: a disk file opened
// for reading, read, moved in and closed. Failures to open or move are thrown
// as CFileException, as MFC does; reads give the count read, which is fewer
// at the end of the file.
#pragma once

#include <cstdint>

#include "platform/windows/WinTypes.h"

class CFileException {
public:
    explicit CFileException(int osError) : m_lOsError(osError) {}
    int m_lOsError;  // errno
};

class CFile {
public:
    enum OpenFlags : UINT { modeRead = 0x0000, shareDenyWrite = 0x0020 };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

    CFile() = default;
    // Opens the regular file at `path` for reading (the only mode the library needs).
    CFile(const char* path, UINT flags);
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Up to `count` bytes; 0 at the end of the file. A read error throws.
    UINT Read(void* buffer, UINT count);
    // The new position from the start.
    uint64_t Seek(int64_t offset, UINT from);
    uint64_t GetLength() const;
    uint64_t GetPosition() const;
    void Close();

private:
    int m_hFile = -1;
};
