/*
 * Holds one locked global memory block at a time, with handle, pointer and size set and cleared
 * together.
 */
#include "platform/render/QBuffer.h"

#include "platform/memory/GlobalMemory.h"
#include "platform/memory/QMemory.h"

bool CQBuffer::Allocate(size_t bytes) {
    // Passing the block's own size satisfies the check in Free.
    Free(m_nBytes);
    HGLOBAL block = GlobalAlloc(0, bytes);
    if (!block) return false;
    void* data = GlobalLock(block);
    if (!data) {
        GlobalFree(block);
        return false;
    }
    // Stored only after both calls succeed, so a failure leaves the buffer empty.
    m_hBlock = block;
    m_pData = data;
    m_nBytes = bytes;
    return true;
}

void CQBuffer::Free(size_t bytes) {
    if (!m_hBlock || bytes != m_nBytes) return;
    GlobalUnlock(m_hBlock);
    GlobalFree(m_hBlock);
    m_hBlock = nullptr;
    m_pData = nullptr;
    m_nBytes = 0;
}
