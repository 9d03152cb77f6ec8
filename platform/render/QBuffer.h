// Stand-in for the render module's scratch buffer: a block of the process's
// global memory held at a fixed address (so the memory manager's test hooks
// can make it fail), freed with the byte count it was made with.
#pragma once

#include <cstddef>

#include "platform/windows/WinTypes.h"

class CQBuffer {
public:
    CQBuffer() noexcept = default;
    ~CQBuffer() { Free(m_nBytes); }
    CQBuffer(const CQBuffer&) = delete;
    CQBuffer& operator=(const CQBuffer&) = delete;

    // Any earlier block is freed first; false (no block) when there is no memory.
    bool Allocate(size_t bytes);
    // A byte count other than the block's leaves the block alone: it names someone else's size.
    void Free(size_t bytes);

    void* Data() const { return m_pData; }
    size_t Size() const { return m_nBytes; }

private:
    HGLOBAL m_hBlock = nullptr;
    void* m_pData = nullptr;
    size_t m_nBytes = 0;
};
