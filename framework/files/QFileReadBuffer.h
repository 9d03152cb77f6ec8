// Reading an open file through a buffer: decoders that read small pieces (a
// chunk header, a length, a CRC) reach the system once per buffer instead of
// once per piece. Reads as large as the buffer go straight to the file, and
// seeks inside the buffered bytes cost nothing. The file's own position is the
// buffer's while it is in use.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/files/QFile.h"

class CQFileReadBuffer final : public vcQFile {
public:
    static constexpr uint32_t kDefaultSize = 65536;

    // `file` is open for reading and stays the caller's; reading starts where it stands.
    explicit CQFileReadBuffer(vcQFile& file, uint32_t size = kDefaultSize);

    // The file is open already and closed by its owner.
    void Open(OpenReason) override {}
    void Close() override {}
    // Reading only: these are 101.
    void Write(void* const buffer, uint32_t count) override;
    void Delete() override;
    void Flush() override {}
    uint32_t Read(void* buffer, uint32_t count, bool exact) override;
    uint32_t GetFileSize() const override { return m_file.GetFileSize(); }
    // Positions past the end are allowed, as on disk; reads there find nothing.
    uint32_t Seek(int32_t offset, OriginForSeek origin) override;
    const char* GetFilePathname() const override { return m_file.GetFilePathname(); }

    // The next read starts at `position`, which may lie past 2^31 - 1 (up to
    // the last position a file of 2^32 - 1 bytes has).
    void SeekTo(uint64_t position);
    // Where the next read begins.
    uint64_t Position() const { return m_nPosition; }

private:
    // Moves the file to the logical position when it stands elsewhere.
    void SyncFile();

    vcQFile& m_file;
    std::vector<uint8_t> m_buffer;
    uint64_t m_nStart = 0;     // file position of the buffer's first byte
    uint32_t m_nValid = 0;     // bytes the buffer holds
    uint64_t m_nPosition = 0;  // where the next read begins
    uint64_t m_nFilePosition = 0;
};
