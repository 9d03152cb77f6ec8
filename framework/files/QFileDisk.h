// A file on disk, over POSIX file descriptors.
#pragma once

#include <cstdint>

#include "framework/files/QFile.h"

class KFF_API CQFileDisk : public vcQFile {
public:
    static constexpr uint32_t kMaxPath = 512;

    CQFileDisk();
    // A path longer than 512 characters fails with 101.
    explicit CQFileDisk(const char* path);
    ~CQFileDisk() override;
    CQFileDisk(const CQFileDisk&) = delete;
    CQFileDisk& operator=(const CQFileDisk&) = delete;

    // Only while no path is stored, and for at most 512 characters (else 101).
    void SetFilePathname(const char* path);

    void Open(OpenReason reason) override;
    void Write(void* const buffer, uint32_t count) override;
    void Flush() override;
    uint32_t Read(void* buffer, uint32_t count, bool exact) override;
    void Close() override;
    void Delete() override;
    uint32_t GetFileSize() const override;
    uint32_t Seek(int32_t offset, OriginForSeek origin) override;
    const char* GetFilePathname() const override;

private:
    friend bool IsSameDiskFile(const vcQFile& a, const vcQFile& b);
    // Writes a replacement under a temporary name through this same object.
    friend class COutputFile;

    char m_szPath[kMaxPath + 1];
    int m_hFile;  // -1 while closed
    OpenReason m_eReason;
};
