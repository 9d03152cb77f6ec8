// Memory that somebody else owns, presented as a memory-manager block: lock
// hands out addresses inside that memory, and the wrapper only counts
// references and locks. It never allocates, moves or frees the memory, which
// must outlive the wrapper.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

class CMemoryWrapper : public IBinAccessor {
public:
    // No reference yet: the first comes from the handle the creator assigns it to.
    CMemoryWrapper(void* base, unsigned size);
    ~CMemoryWrapper() override;
    CMemoryWrapper(const CMemoryWrapper&) = delete;
    CMemoryWrapper& operator=(const CMemoryWrapper&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Reserved3() override;
    HRESULT Lock(void** address, unsigned offset, unsigned length, const char* file, long line) override;
    HRESULT Unlock(unsigned offset, unsigned length, const char* file, long line) override;
    uint32_t GetLockCount() override;
    uint32_t GetSize() override;
    int32_t GetMemMethod() override;
    HRESULT Reserved9() override;

private:
    uint32_t m_nSize;
    BYTE* m_pBase;
    std::atomic<int32_t> m_nRefCount;
    int32_t m_nLockCount;
};
