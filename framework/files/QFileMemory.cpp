/*
 * Implements the file interface over memory: a heap buffer, a managed block that grows, an
 * attached block or a plain pointer. Position, data end and capacity are counted from the start of
 * the storage, while callers see offsets from m_dwOrigin. Block modes lock the block on access and
 * unlock it on Close, so m_pData may be null between uses although data exists. Write, Seek and
 * SetSize enlarge the storage through Grow, and ReleaseStorage gives it up by the rules of the
 * current mode. The mode, the origin and the pointer are set while the file is closed.
 */
#include "framework/files/QFileMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/errors/QuorErrors.h"

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;

// The codes the host expects as plain values rather than exceptions.
[[noreturn]] void ThrowBare(QuorErrorCode code) { throw code; }

// Modes 2 and 3 count as one kind, so switching between them keeps the contents.
bool SameStorageKind(vcQFile::FileMemoryMode a, vcQFile::FileMemoryMode b) {
    auto kind = [](vcQFile::FileMemoryMode m) { return m == vcQFile::eMemoryManagedAlt ? vcQFile::eMemoryManaged : m; };
    return kind(a) == kind(b);
}

}  // namespace

CQFileMemory::CQFileMemory() : CQFileMemory(eNotOpen) {}

CQFileMemory::CQFileMemory(OpenReason reason)
    : m_hBlock(QMM_NULL),
      m_eMode(eMemoryHeap),
      m_pData(nullptr),
      m_dwDataEnd(0),
      m_dwPosition(0),
      m_dwCapacity(0),
      m_dwGranularity(kDefaultGranularity),
      m_dwOrigin(0),
      m_eReason(reason) {}

CQFileMemory::~CQFileMemory() {
    Delete();
    m_hBlock = QMM_NULL;
}

// Repeated calls take one lock, because a pointer already held is reused; UnlockBlock then
// releases just that one.
bool CQFileMemory::LockBlock() {
    if (m_pData) return true;
    if (!m_hBlock) return false;
    m_pData = static_cast<uint8_t*>(_QMM_GlobalLock(m_hBlock, 0, 0, QMM_HERE));
    return m_pData != nullptr;
}

void CQFileMemory::UnlockBlock() {
    // Outside the block modes m_pData is the storage itself, not a view from a lock, and clearing
    // it would lose the memory.
    if (!HasBlockMode()) return;
    if (m_pData && m_hBlock) _QMM_GlobalUnlock(m_hBlock, 0, 0, QMM_HERE);
    m_pData = nullptr;
}

// Must come before m_pData is used in a block mode, since Close or a failed relock may have left
// it null.
void CQFileMemory::PrepareAccess() {
    if (!HasBlockMode()) return;
    if (!m_hBlock) ThrowQuorError(eErrAlreadyOpen);
    if (!LockBlock()) ThrowBare(eErrOutOfMemory);
}

void CQFileMemory::ExtendDataEnd(uint32_t end) {
    if (end <= m_dwDataEnd) return;
    // Storage from a heap or a fresh block holds leftovers of other data: a
    // file never shows bytes that nothing wrote.
    if (m_pData) std::memset(m_pData + m_dwDataEnd, 0, end - m_dwDataEnd);
    m_dwDataEnd = end;
}

bool CQFileMemory::Grow(uint32_t size) {
    switch (m_eMode) {
        case eMemoryHeap: {
            // On failure the old buffer stays valid and m_pData still points to it. Asking for at
            // least one byte avoids the special meaning of a zero size.
            void* p = std::realloc(m_pData, size ? size : 1);
            if (!p) return false;
            m_pData = static_cast<uint8_t*>(p);
            m_dwCapacity = size;
            return true;
        }
        case eMemoryManaged:
        case eMemoryManagedAlt: {
            // Always more than asked for, in whole granules.
            const uint64_t capacity = (uint64_t(size) / m_dwGranularity + 1) * m_dwGranularity;
            // With granules of 1000 bytes, a size of 999 gives 1000 and a size of 1000 gives 2000.
            // Near 4 GiB the rounding can pass the 32-bit range even when the size itself fits.
            if (capacity > kMax32) return false;
            if (!m_hBlock) {
                if (m_dwCapacity != 0 || m_pData) return false;
                QmmHandle block = _QMM_AllocEX(capacity, false, eQmmMethodGrowable, QMM_HERE);
                if (!block) return false;
                void* p = _QMM_GlobalLock(block, 0, 0, QMM_HERE);
                if (!p) {
                    _QMM_GlobalFree(block, QMM_HERE);
                    return false;
                }
                m_hBlock = block;
                m_pData = static_cast<uint8_t*>(p);
            } else {
                // The block is movable, so the pointer is given up before the resize and fetched
                // anew afterwards.
                UnlockBlock();
                QmmHandle resized = _QMM_GlobalRealloc(m_hBlock, capacity, GMEM_MOVEABLE, QMM_HERE);
                if (!resized) {
                    LockBlock();  // the old block is unchanged; a failed lock is retried on next use
                    return false;
                }
                m_hBlock = resized;
                if (!LockBlock()) return false;
            }
            m_dwCapacity = static_cast<uint32_t>(capacity);
            // In managed mode growth also moves the data end to the requested size, with the gap
            // zeroed. The heap branch leaves the data end to its callers.
            ExtendDataEnd(size);
            return true;
        }
        default:
            return false;
    }
}

// Depends on m_eMode still describing the storage held, so callers change the mode after this
// call. Attached blocks are unlocked but not freed, and pointer memory is left alone, because both
// belong to someone else.
void CQFileMemory::ReleaseStorage() {
    switch (m_eMode) {
        case eMemoryHeap:
            std::free(m_pData);
            break;
        case eMemoryAttached:
            UnlockBlock();
            break;
        case eMemoryManaged:
        case eMemoryManagedAlt:
            UnlockBlock();
            if (m_hBlock) _QMM_GlobalFree(m_hBlock, QMM_HERE);
            break;
        default:
            break;
    }
    m_hBlock = QMM_NULL;
    m_pData = nullptr;
    m_dwDataEnd = 0;
    m_dwCapacity = 0;
}

void CQFileMemory::Open(OpenReason reason) {
    if (m_eReason != eNotOpen) ThrowQuorError(eErrAlreadyOpen);
    // Opening for writing does not truncate: the old data and its end remain, and writing starts
    // over them at the origin.
    m_dwPosition = m_dwOrigin;
    m_eReason = reason;
}

void CQFileMemory::Write(void* const buffer, uint32_t count) {
    if (m_eReason != eOpenReadWrite && m_eReason != eOpenWrite) ThrowQuorError(eErrAlreadyOpen);
    if (!buffer && count) ThrowQuorError(eErrInvalidParameter);
    const uint64_t end = uint64_t(m_dwPosition) + count;
    // An end past 4 GiB would wrap to a small one inside the storage.
    if (end > kMax32) ThrowQuorError(eErrOutOfMemory);
    // Attached and pointer storage cannot grow, so a write past their capacity fails here before
    // any byte is copied.
    if (end > m_dwCapacity && !Grow(static_cast<uint32_t>(end))) ThrowQuorError(eErrOutOfMemory);
    // An empty write needs no storage: a copy of an empty file ends with one.
    if (count == 0 && !m_pData && !m_hBlock) return;
    PrepareAccess();
    // Fills the gap a seek may have left. In a heap file with data end 10, seeking to 20 and
    // writing 5 bytes zeroes bytes 10 to 19 and ends the data at 25.
    ExtendDataEnd(m_dwPosition);
    if (count) std::memcpy(m_pData + m_dwPosition, buffer, count);
    m_dwDataEnd = std::max(m_dwDataEnd, static_cast<uint32_t>(end));
    m_dwPosition = static_cast<uint32_t>(end);
}

void CQFileMemory::Flush() {}

uint32_t CQFileMemory::Read(void* buffer, uint32_t count, bool exact) {
    if (m_eReason != eOpenRead && m_eReason != eOpenReadWrite) ThrowQuorError(eErrAlreadyOpen);
    if (!buffer && count) ThrowQuorError(eErrInvalidParameter);
    PrepareAccess();
    if (!m_pData) ThrowQuorError(eErrFileRead);
    uint32_t n = 0;
    // A position at or past the data end yields 0 bytes; the test also keeps the unsigned
    // subtraction from wrapping.
    if (m_dwPosition < m_dwDataEnd) n = std::min(count, m_dwDataEnd - m_dwPosition);
    if (n) std::memcpy(buffer, m_pData + m_dwPosition, n);
    // Moves before the exact check, so a failed exact read has still consumed what was there.
    m_dwPosition += n;
    if (exact && n < count) ThrowQuorError(eErrFileRead);
    return n;
}

// The contents survive, so the file can be opened again and read from its origin.
void CQFileMemory::Close() {
    m_dwPosition = m_dwOrigin;
    m_eReason = eNotOpen;
    UnlockBlock();
}

void CQFileMemory::Delete() {
    m_eReason = eNotOpen;
    // A heap file without a buffer has nothing to release; its origin is kept, unlike in the full
    // path below.
    if (m_eMode == eMemoryHeap && !m_pData) return;
    ReleaseStorage();
    m_dwPosition = 0;
    m_dwOrigin = 0;
}

uint32_t CQFileMemory::GetFileSize() const {
    if (m_eReason == eNotOpen) ThrowQuorError(eErrAlreadyOpen);
    // An origin set on an empty file lies beyond the data until something is written.
    return m_dwDataEnd > m_dwOrigin ? m_dwDataEnd - m_dwOrigin : 0;
}

uint32_t CQFileMemory::Seek(int32_t offset, OriginForSeek origin) {
    if (m_eReason == eNotOpen) ThrowQuorError(eErrAlreadyOpen);
    // 64 bits let a negative or overflowing sum be seen in the range check instead of wrapping.
    int64_t target;
    switch (origin) {
        case eSeekBegin:
            if (offset < 0) ThrowQuorError(eErrFileSeek);
            target = int64_t(m_dwOrigin) + offset;
            break;
        case eSeekCurrent:
            target = int64_t(m_dwPosition) + offset;
            break;
        case eSeekEnd:
            if (offset > 0) ThrowQuorError(eErrFileSeek);
            target = int64_t(std::max(m_dwDataEnd, m_dwOrigin)) + offset;
            break;
        default:
            ThrowQuorError(eErrFileSeek);
    }
    // Nothing before the file's byte 0 belongs to it, and nothing past 4 GiB can be addressed.
    if (target < int64_t(m_dwOrigin) || target > int64_t(kMax32)) ThrowQuorError(eErrFileSeek);
    m_dwPosition = static_cast<uint32_t>(target);
    // A failed growth leaves the position there: reads find nothing, writes try again.
    if (origin != eSeekEnd && m_dwPosition > m_dwCapacity && !Grow(m_dwPosition)) ThrowQuorError(eErrOutOfMemory);
    // With an origin of 14, seeking to 10 from the beginning sets the position to 24 and returns
    // 10.
    return m_dwPosition - m_dwOrigin;
}

const char* CQFileMemory::GetFilePathname() const { return ""; }

void CQFileMemory::SetGranularity(uint32_t granularity) {
    if (granularity == 0) ThrowQuorError(eErrAlreadyOpen);
    m_dwGranularity = granularity;
}

int CQFileMemory::SetMemoryOrigin(uint32_t origin) {
    if (m_eReason != eNotOpen) ThrowQuorError(eErrAlreadyOpen);
    // Pointer memory cannot grow, so its origin must lie on an existing byte. Other modes accept
    // an origin past the data. The position follows at the next Open.
    if (m_eMode == eMemoryPointer && origin >= m_dwDataEnd) ThrowBare(eErrInvalidParameter);
    m_dwOrigin = origin;
    return 1;
}

int CQFileMemory::SetMemoryMode(FileMemoryMode mode, const QmmHandle& block) {
    if (m_eReason != eNotOpen) ThrowQuorError(eErrAlreadyOpen);
    if (mode == eMemoryAttached) {
        if (!block) return 0;
        const size_t size = _QMM_GlobalSize(block);
        if (size > kMax32) ThrowQuorError(eErrFileSeek);
        // The parameter is a reference and could name m_hBlock itself, which ReleaseStorage
        // clears.
        QmmHandle keep = block;  // may be the block this file already holds
        ReleaseStorage();
        m_hBlock = keep;
        m_dwDataEnd = static_cast<uint32_t>(size);
        m_dwCapacity = static_cast<uint32_t>(size);
        m_eMode = eMemoryAttached;
        return 1;
    }
    if (mode == eMemoryPointer) ThrowBare(eErrInvalidParameter);
    // Storage of another kind would be grown or freed by the wrong rules.
    if (!SameStorageKind(mode, m_eMode)) ReleaseStorage();
    m_eMode = mode;
    return 1;
}

int CQFileMemory::SetMemoryMode(FileMemoryMode mode, void* memory) {
    HGLOBAL handle = memory;
    QmmHandle wrapper = _QMM_AttachWinHandleEX(handle, false, eQmmMethodZeroed, QMM_HERE);
    int result;
    try {
        result = SetMemoryMode(mode, wrapper);
    } catch (...) {
        // Unwrapped on failure too: dropping a wrapper that still owns the handle would free the caller's memory.
        _QMM_DetachWinHandle(wrapper, QMM_HERE);
        throw;
    }
    _QMM_DetachWinHandle(wrapper, QMM_HERE);
    return result;
}

// The memory stays the caller's and must outlive its use here. Errors leave as bare codes, which a
// handler for CQException does not catch.
int CQFileMemory::SetPointerMemoryMode(uint8_t* data, uint32_t size) {
    if (m_eReason != eNotOpen) ThrowBare(eErrAlreadyOpen);
    if (!data || size == 0) ThrowBare(eErrInvalidParameter);
    ReleaseStorage();
    m_eMode = eMemoryPointer;
    m_pData = data;
    m_dwDataEnd = size;
    m_dwCapacity = size;
    m_dwOrigin = 0;
    return 1;
}

// The pointer holds until the storage grows, is released or, in a block mode, is unlocked by
// Close; fetch it again after any of these.
uint8_t* CQFileMemory::GetTempMemPtr() {
    if (m_eReason == eNotOpen) ThrowQuorError(eErrAlreadyOpen);
    if (HasBlockMode() && m_hBlock && !LockBlock()) ThrowQuorError(eErrOutOfMemory);
    if (!m_pData) ThrowQuorError(eErrAlreadyOpen);
    return m_pData + m_dwOrigin;
}

void CQFileMemory::SetSize(uint32_t size) {
    if (m_eReason == eNotOpen) ThrowQuorError(eErrAlreadyOpen);
    // The size counts from the origin: with an origin of 14, a size of 100 puts the data end at
    // 114.
    const uint64_t end = uint64_t(m_dwOrigin) + size;
    if (end == m_dwDataEnd) return;
    // Cutting the data off before the current position is refused, so seek back before shrinking.
    if (end < m_dwPosition) ThrowQuorError(eErrAlreadyOpen);
    if (end > m_dwCapacity) {
        if (m_eMode == eMemoryAttached || m_eMode == eMemoryPointer) ThrowQuorError(eErrAlreadyOpen);
        if (end > kMax32 || !Grow(static_cast<uint32_t>(end))) ThrowQuorError(eErrOutOfMemory);
    }
    // Still true after heap growth, which leaves the data end alone; managed growth has already
    // moved it, and the other branch then stores the same value.
    if (end > m_dwDataEnd) {
        if (HasBlockMode() && !LockBlock()) ThrowQuorError(eErrOutOfMemory);
        ExtendDataEnd(static_cast<uint32_t>(end));
    } else {
        // Shrinking keeps the capacity, so later writes can reuse the room.
        m_dwDataEnd = static_cast<uint32_t>(end);
    }
}

// The file keeps its own handle too. Heap and pointer files hold no block and give a null handle.
void CQFileMemory::GetMemoryBuffer(QmmHandle& out) { out = m_hBlock; }

void* CQFileMemory::DetachGlobal() {
    if (!IsManaged()) ThrowQuorError(eErrAlreadyOpen);
    // Unlocks the block while its handle is still known.
    Close();
    HGLOBAL global = m_hBlock ? _QMM_DetachFromManager(m_hBlock, QMM_HERE) : nullptr;
    // Forgetting the block keeps the destructor from freeing what the caller now holds. The file
    // is left empty in its managed mode, and a file that had no block returns null.
    m_hBlock = QMM_NULL;
    m_pData = nullptr;
    m_dwDataEnd = 0;
    m_dwPosition = 0;
    m_dwCapacity = 0;
    m_dwOrigin = 0;
    m_eReason = eNotOpen;
    return global;
}
