// A file whose bytes live in memory: a heap block, a memory-manager block lent
// by the caller or owned and grown by the file, or a caller's plain pointer.
// Positions are relative to an origin inside the storage.
//
// A few operations throw the bare QuorErrorCode instead of a CQException, as
// the host expects; callers catch both.
#pragma once

#include <cstdint>

#include "framework/files/QFile.h"
#include "platform/memory/QMemory.h"

class KFF_API CQFileMemory : public vcQFile {
public:
    static constexpr uint32_t kDefaultGranularity = 10240;

    CQFileMemory();
    // Constructed open for the given reason, at position 0.
    explicit CQFileMemory(OpenReason reason);
    ~CQFileMemory() override;
    CQFileMemory(const CQFileMemory&) = delete;
    CQFileMemory& operator=(const CQFileMemory&) = delete;

    void Open(OpenReason reason) override;
    void Write(void* const buffer, uint32_t count) override;
    void Flush() override;
    uint32_t Read(void* buffer, uint32_t count, bool exact) override;
    void Close() override;
    void Delete() override;
    uint32_t GetFileSize() const override;
    uint32_t Seek(int32_t offset, OriginForSeek origin) override;
    const char* GetFilePathname() const override;

    // Growth step of owned blocks; 0 fails with 110.
    void SetGranularity(uint32_t granularity);
    // Where the file's byte 0 lies in the storage; only while closed.
    int SetMemoryOrigin(uint32_t origin);
    // Only while closed. eMemoryAttached takes the block with its size (0 for an
    // empty handle); eMemoryPointer is refused (bare 101); other modes ignore the block.
    int SetMemoryMode(FileMemoryMode mode, const QmmHandle& block);
    // The same for a Windows global memory handle, which stays the caller's.
    int SetMemoryMode(FileMemoryMode mode, void* memory);
    int SetPointerMemoryMode(uint8_t* data, uint32_t size);
    // The file's byte 0; valid until Close, Delete or growth.
    uint8_t* GetTempMemPtr();
    void SetSize(uint32_t size);
    void GetMemoryBuffer(QmmHandle& out);
    // Hands an owned block to the caller as a global memory handle as large as
    // the capacity; the file is left empty. Ask GetFileSize first.
    void* DetachGlobal();

private:
    bool HasBlockMode() const { return m_eMode >= eMemoryAttached && m_eMode <= eMemoryManagedAlt; }
    bool IsManaged() const { return m_eMode == eMemoryManaged || m_eMode == eMemoryManagedAlt; }
    bool LockBlock();
    void UnlockBlock();
    // Makes the capacity at least `size`; false when the storage cannot grow.
    bool Grow(uint32_t size);
    // Moves the data end up to `end`, zeroing the bytes no write has filled.
    void ExtendDataEnd(uint32_t end);
    // Frees or drops the storage as the mode says.
    void ReleaseStorage();
    // Locks the block of modes 1 to 3 for Read and Write.
    void PrepareAccess();

    QmmHandle m_hBlock;
    FileMemoryMode m_eMode;
    uint8_t* m_pData;
    uint32_t m_dwDataEnd;
    uint32_t m_dwPosition;
    uint32_t m_dwCapacity;
    uint32_t m_dwGranularity;
    uint32_t m_dwOrigin;
    OpenReason m_eReason;
};
