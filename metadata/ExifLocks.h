// Scoped locks over Exif record blocks and value blocks (internal).
#pragma once

#include <cstddef>
#include <cstring>

#include "metadata/ExifRecords.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/LockedBlock.h"
#include "platform/memory/QMemory.h"

namespace exif_detail {

// Locks a record block of kind R. A block that cannot be locked, or is too
// small for the record (a handle handed in from outside), gives no record.
template <class R>
class TRecordLock {
public:
    explicit TRecordLock(IBinAccessor* block) : m_lock(block) {
        if (m_lock && m_lock.Size() >= sizeof(R)) m_pRecord = reinterpret_cast<R*>(m_lock.Data());
    }
    explicit operator bool() const { return m_pRecord != nullptr; }
    R* operator->() const { return m_pRecord; }
    R& operator*() const { return *m_pRecord; }

private:
    CLockedBlock m_lock;
    R* m_pRecord = nullptr;
};

// The same for operations that end with an exception when the record is missing.
template <class R>
class TRecordLockOrThrow : public TRecordLock<R> {
public:
    explicit TRecordLockOrThrow(IBinAccessor* block) : TRecordLock<R>(block) {
        if (!*this) ThrowQuorError(eErrOutOfMemory);
    }
};

// Moves a new block into a link or data field (the field takes the handle's reference).
inline void StoreHandle(IBinAccessor*& field, QmmHandle& block) {
    IBinAccessor* old = field;
    field = block.Detach();
    if (old) old->Release();
}

// Drops a field's reference; the block goes with its last reference.
inline void ReleaseHandle(IBinAccessor*& field) {
    IBinAccessor* old = field;
    field = nullptr;
    if (old) old->Release();
}

// Copies up to `bytes` from a value block into `dst`; the copy never reads past
// the block, whatever count a record claims. Returns the bytes copied.
inline size_t CopyOutOfBlock(IBinAccessor* block, void* dst, size_t bytes) {
    if (!block || !dst || bytes == 0) return 0;
    CLockedBlock lock(block);
    if (!lock) ThrowQuorError(eErrOutOfMemory);
    const size_t n = bytes < lock.Size() ? bytes : lock.Size();
    if (n) std::memcpy(dst, lock.Data(), n);
    return n;
}

}  // namespace exif_detail
