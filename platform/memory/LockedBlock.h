// A memory block together with a lock on all of it, owned as one: whoever
// holds the object holds the block's reference and its lock, and both end
// with it (the lock first). It moves and never copies, so each block has one
// owner and each lock one release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"

class CLockedBlock {
public:
    CLockedBlock() noexcept = default;
    ~CLockedBlock() { Reset(); }
    CLockedBlock(CLockedBlock&& other) noexcept
        : m_hBlock(std::move(other.m_hBlock)), m_pData(std::exchange(other.m_pData, nullptr)) {}
    CLockedBlock& operator=(CLockedBlock&& other) noexcept {
        if (this != &other) {
            Reset();
            m_hBlock = std::move(other.m_hBlock);
            m_pData = std::exchange(other.m_pData, nullptr);
        }
        return *this;
    }
    CLockedBlock(const CLockedBlock&) = delete;
    CLockedBlock& operator=(const CLockedBlock&) = delete;

    // Locks an existing block, taking a reference of its own; empty when the
    // block is null or cannot be locked.
    explicit CLockedBlock(IBinAccessor* block) noexcept {
        if (!block) return;
        void* address = _QMM_GlobalLock(block, 0, 0, QMM_HERE);
        if (!address) return;
        m_hBlock = block;
        m_pData = static_cast<uint8_t*>(address);
    }
    // A new zero-filled block of `size` bytes, locked; 102 when either step fails.
    static CLockedBlock Allocate(size_t size) { return Lock(_QMM_GlobalAlloc(GHND, size, QMM_HERE)); }
    // The same as the constructor, but 102 when the block cannot be locked.
    static CLockedBlock Lock(IBinAccessor* block) {
        CLockedBlock result(block);
        if (!result) ThrowQuorError(eErrOutOfMemory);
        return result;
    }

    explicit operator bool() const noexcept { return m_pData != nullptr; }
    uint8_t* Data() const noexcept { return m_pData; }
    size_t Size() const noexcept { return m_pData ? _QMM_GlobalSize(m_hBlock) : 0; }
    IBinAccessor* Block() const noexcept { return m_pData ? m_hBlock.Get() : nullptr; }

    // Unlocks and hands the block on: the caller's handle takes the reference.
    QmmHandle Detach() noexcept {
        if (m_pData) _QMM_GlobalUnlock(m_hBlock, 0, 0, QMM_HERE);
        m_pData = nullptr;
        return std::move(m_hBlock);
    }
    // Unlocks and drops the reference (the block goes with its last one).
    void Reset() noexcept {
        if (m_pData) _QMM_GlobalUnlock(m_hBlock, 0, 0, QMM_HERE);
        m_pData = nullptr;
        m_hBlock = QMM_NULL;
    }

private:
    QmmHandle m_hBlock;
    uint8_t* m_pData = nullptr;
};

// A record that lives inside its own block, or is handed around by its raw
// handle while it stays locked (a queued node): locked for as long as it
// lives, unlocked and released only by FreeLockedForLife. Null (and `handle`
// empty) when the block cannot be made or locked.
inline uint8_t* AllocateLockedForLife(size_t size, QmmHandle& handle) noexcept {
    handle = _QMM_GlobalAlloc(GHND, size, QMM_HERE);
    void* address = handle ? _QMM_GlobalLock(handle, 0, 0, QMM_HERE) : nullptr;
    if (!address) handle = QMM_NULL;
    return static_cast<uint8_t*>(address);
}
inline void FreeLockedForLife(IBinAccessor* block) noexcept {
    if (!block) return;
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    _QMM_GlobalFree(block, QMM_HERE);
}
