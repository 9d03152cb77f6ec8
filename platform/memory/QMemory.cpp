/*
 * Hands out reference-counted memory blocks and Windows-style global handles, both on the C heap,
 * and converts between the two. A request passes ShouldFail, gets its storage from AllocStorage
 * and is wrapped in a CQmmBlock or an SGlobalMem. A block has storage of its own or works on the
 * memory of a global handle; once killed or handed over it is dead and cannot be locked, though
 * the object lives until its last reference goes. Shared atomic counters follow live objects,
 * locks and bytes, so code that creates, resizes, frees or passes on storage must keep them
 * balanced.
 */
#include "platform/memory/QMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "platform/errors/QuorErrors.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/GlobalMemory.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/windows/WinDefs.h"

namespace {

std::atomic<int64_t> g_nLiveBlocks{0};
std::atomic<int64_t> g_nOpenLocks{0};
std::atomic<int64_t> g_nLiveGlobals{0};
std::atomic<int64_t> g_nAllocations{0};
// Number of the request to fail, counted from 1; 0 fails none.
std::atomic<int64_t> g_nFailAt{0};
std::atomic<bool> g_bMoveOnLock{false};
// Nothing in the library needs larger blocks; a runaway size is a bug or hostile input.
constexpr size_t kDefaultLimit = static_cast<size_t>(kMaxMemoryBlockBytes);
std::atomic<size_t> g_nLimit{kDefaultLimit};
std::atomic<size_t> g_nLargest{0};
// Bytes of storage held by blocks and global handles, and the most held at once.
std::atomic<int64_t> g_nLiveBytes{0};
std::atomic<int64_t> g_nPeakBytes{0};

// Raises a high-water mark to `value` when it is below it.
template <class T>
void RaiseTo(std::atomic<T>& mark, T value) {
    T seen = mark.load();
    // A failed exchange reloads `seen`, so the loop also ends when another thread has stored a
    // mark at least as high. With the mark at 100, a value of 80 changes nothing and 120 is
    // stored.
    while (value > seen && !mark.compare_exchange_weak(seen, value)) {
    }
}

// The atomic += yields the new total, so the peak is compared with the very sum this call
// produced.
void CountBytes(int64_t delta) { RaiseTo(g_nPeakBytes, g_nLiveBytes += delta); }

// True when this allocation must fail (test hook or limit).
bool ShouldFail(size_t size) {
    // Refused requests count too: with g_nFailAt at 3 the third request fails and the fourth is
    // served again. The largest size is noted before the limit is tested, so it may belong to a
    // refused request.
    const int64_t n = ++g_nAllocations;
    RaiseTo(g_nLargest, size);
    const int64_t failAt = g_nFailAt.load();
    if (failAt > 0 && n == failAt) return true;
    const size_t limit = g_nLimit.load();
    return limit != 0 && size > limit;
}

// Blocks from this size on (whole images) sit on huge pages: a fresh image is
// otherwise mostly page faults.
constexpr size_t kHugeBlock = size_t(4) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

// Storage with room for at least one byte, so that a 0-byte block still has an address.
void* AllocStorage(size_t size, bool zero) {
    const size_t bytes = size ? size : 1;
    if (bytes >= kHugeBlock) {
        void* p = nullptr;
        if (posix_memalign(&p, kHugePage, bytes) != 0) return nullptr;
        // Only whole huge pages are advised: of 5 MiB, the first 4 MiB. The rest may share its
        // page with other heap data.
        madvise(p, bytes - bytes % kHugePage, MADV_HUGEPAGE);  // advice only: failure changes nothing
        // posix_memalign, unlike calloc, does not clear what it returns.
        if (zero) std::memset(p, 0, bytes);
        CountBytes(int64_t(size));
        return p;
    }
    void* p = zero ? std::calloc(1, bytes) : std::malloc(bytes);
    // Counts the size asked for, not `bytes`: a 0-byte block adds 0, and later frees subtract the
    // same figure.
    if (p) CountBytes(int64_t(size));
    return p;
}

// Windows global memory stand-in.
struct SGlobalMem {
    uint32_t magic;
    // Counted by GlobalLock and GlobalUnlock; locks taken through a block are counted in the block
    // instead.
    uint32_t locks;
    size_t size;
    void* data;
};
constexpr uint32_t kGlobalMagic = 0x474C4F42;  // "GLOB"

// An HGLOBAL here is the address of the SGlobalMem record, not of its data. The test reads that
// record, so a handle must be null or point to readable memory.
SGlobalMem* AsGlobal(HGLOBAL handle) {
    auto* g = static_cast<SGlobalMem*>(handle);
    return (g && g->magic == kGlobalMagic) ? g : nullptr;
}

// Takes over `data` only on success; after a null result the storage is still the caller's.
HGLOBAL NewGlobal(void* data, size_t size) {
    auto* g = new (std::nothrow) SGlobalMem{kGlobalMagic, 0, size, data};
    if (!g) return nullptr;
    ++g_nLiveGlobals;
    return g;
}

// While alive, a block has either m_pData or m_pGlobal set, not both; once dead, neither. Size,
// Data and the release code depend on this.
class CQmmBlock final : public IBinAccessor {
public:
    CQmmBlock(void* data, size_t size, EQMM_MemMethod method) : m_pData(data), m_nSize(size), m_eMethod(method) {
        ++g_nLiveBlocks;
    }
    // A block over a Windows global memory handle: it shares that memory and
    // owns the handle until _QMM_DetachWinHandle gives it back.
    CQmmBlock(SGlobalMem* global, EQMM_MemMethod method)
        : m_pData(nullptr), m_nSize(0), m_eMethod(method), m_pGlobal(global), m_bOwnsGlobal(true) {
        ++g_nLiveBlocks;
    }
    ~CQmmBlock() override {
        // Locks that were not released end with the object, so they must leave the global count as
        // well.
        g_nOpenLocks -= m_nLocks;
        ReleaseStorage();
        --g_nLiveBlocks;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBinAccessor)) {
            *ppv = static_cast<IBinAccessor*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_nRefs; }
    ULONG Release() override {
        const ULONG n = --m_nRefs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT Reserved3() override { throw CQException(eErrOperationUnsupported); }
    HRESULT Lock(void** address, unsigned offset, unsigned, const char*, long) override {
        if (!address) return E_POINTER;
        *address = nullptr;
        // The offset may equal the size: a 10-byte block accepts 10 and refuses 11, and an empty
        // block can be locked at 0.
        if (m_bDead || offset > Size()) return E_FAIL;
        // Moves only before the first open lock, since addresses already handed out would go
        // stale. Global memory stays put: it can also be reached through its handle.
        if (m_nLocks == 0 && !m_pGlobal && g_bMoveOnLock.load()) Move();
        void* data = Data();
        if (!data) return E_OUTOFMEMORY;
        ++m_nLocks;
        ++g_nOpenLocks;
        *address = static_cast<uint8_t*>(data) + offset;
        return S_OK;
    }
    HRESULT Unlock(unsigned, unsigned, const char*, long) override {
        // Keeps the unsigned count from wrapping below 0, and g_nOpenLocks in step with it.
        if (m_nLocks == 0) return E_FAIL;
        --m_nLocks;
        --g_nOpenLocks;
        return S_OK;
    }
    uint32_t GetLockCount() override { return m_nLocks; }
    uint32_t GetSize() override { return static_cast<uint32_t>(Size()); }
    int32_t GetMemMethod() override { return m_eMethod; }
    HRESULT Reserved9() override { throw CQException(eErrOperationUnsupported); }

    size_t Size() const {
        if (m_bDead) return 0;
        return m_pGlobal ? m_pGlobal->size : m_nSize;
    }
    void* Data() const {
        if (m_bDead) return nullptr;
        return m_pGlobal ? m_pGlobal->data : m_pData;
    }
    bool IsDead() const { return m_bDead; }

    // Frees the storage; references still held see a dead block that cannot be locked.
    void Kill() {
        // Open locks are struck off here and m_nLocks cleared, so the destructor does not subtract
        // them again. A late Unlock then gets E_FAIL and changes nothing.
        g_nOpenLocks -= m_nLocks;
        m_nLocks = 0;
        ReleaseStorage();
        m_bDead = true;
    }

    bool Resize(size_t size, bool zero) {
        // GlobalReAlloc runs ShouldFail itself, so resizing such a block through
        // _QMM_GlobalRealloc counts as two requests.
        if (m_pGlobal) return GlobalReAlloc(m_pGlobal, size, zero ? GMEM_ZEROINIT : 0) != nullptr;
        // realloc may move the storage, so addresses from earlier locks must not be used after a
        // resize. On failure the old storage and size stay valid.
        void* p = std::realloc(m_pData, size ? size : 1);
        if (!p) return false;
        CountBytes(int64_t(size) - int64_t(m_nSize));
        // Only the added tail is cleared: growing from 100 to 160 bytes zeroes 60 bytes from
        // offset 100.
        if (zero && size > m_nSize) std::memset(static_cast<uint8_t*>(p) + m_nSize, 0, size - m_nSize);
        m_pData = p;
        m_nSize = size;
        return true;
    }

    // Hands the memory over as a global handle; the block becomes dead.
    HGLOBAL TakeAsGlobal() {
        HGLOBAL result = nullptr;
        if (m_pGlobal) {
            result = m_pGlobal;
            m_pGlobal = nullptr;
            m_bOwnsGlobal = false;
        } else if (m_pData) {
            // The byte count is left alone: the storage only changes owner, and GlobalFree
            // subtracts it later.
            result = NewGlobal(m_pData, m_nSize);
            if (!result) return nullptr;
            m_pData = nullptr;
        }
        g_nOpenLocks -= m_nLocks;
        m_nLocks = 0;
        m_bDead = true;
        return result;
    }

    // The global handle goes back to its caller; the block keeps using its memory.
    HGLOBAL GiveBackGlobal() {
        if (!m_pGlobal) return nullptr;
        // With ownership gone, ReleaseStorage forgets the handle without freeing it; the caller
        // must now do that. Remaining references can use the memory only until then.
        m_bOwnsGlobal = false;
        return m_pGlobal;
    }

private:
    void ReleaseStorage() {
        // Only own storage is subtracted here; GlobalFree does the counting for a global handle.
        // Nulling both pointers lets the destructor run this again after Kill without effect.
        if (m_pData) CountBytes(-int64_t(m_nSize));
        std::free(m_pData);
        m_pData = nullptr;
        if (m_pGlobal && m_bOwnsGlobal) GlobalFree(m_pGlobal);
        m_pGlobal = nullptr;
    }

    void Move() {
        if (!m_pData) return;
        void* p = AllocStorage(m_nSize, false);
        if (!p) return;
        std::memcpy(p, m_pData, m_nSize ? m_nSize : 1);
        // Overwrites the old copy so that code still reading through a stale address meets wrong
        // data instead of plausible old contents.
        std::memset(m_pData, 0xDD, m_nSize ? m_nSize : 1);
        // AllocStorage has already counted the new copy, so the total ends unchanged, though the
        // peak may include both.
        CountBytes(-int64_t(m_nSize));
        std::free(m_pData);
        m_pData = p;
    }

    // Creation is not counted as a reference; the first AddRef brings this to 1.
    std::atomic<ULONG> m_nRefs{0};
    uint32_t m_nLocks = 0;
    void* m_pData;
    size_t m_nSize;
    EQMM_MemMethod m_eMethod;
    SGlobalMem* m_pGlobal = nullptr;
    bool m_bOwnsGlobal = false;
    bool m_bDead = false;
};

// Null for a null pointer and for any other implementation of IBinAccessor, so callers must test
// the result.
CQmmBlock* AsBlock(IBinAccessor* block) { return dynamic_cast<CQmmBlock*>(block); }

QmmHandle NewBlock(size_t size, bool zero, EQMM_MemMethod method) {
    if (ShouldFail(size)) return QmmHandle();
    void* p = AllocStorage(size, zero);
    if (!p) return QmmHandle();
    auto* block = new (std::nothrow) CQmmBlock(p, size, method);
    if (!block) {
        // No block exists yet whose destructor could undo the count, so it is undone by hand.
        CountBytes(-int64_t(size));
        std::free(p);
        return QmmHandle();
    }
    return QmmHandle(block);
}

}  // namespace

CQMemStats CQMemManager::m_oStatistics;

CQMemManager& CQMemManager::GetMgr() {
    static CQMemManager manager;
    return manager;
}

QmmHandle _QMM_GlobalAlloc(UINT flags, size_t size, const char*, long) {
    return NewBlock(size, (flags & GMEM_ZEROINIT) != 0, eQmmMethodPlain);
}

QmmHandle _QMM_AllocEX(size_t size, bool zero, EQMM_MemMethod method, const char*, long) {
    return NewBlock(size, zero, method);
}

void* _QMM_GlobalLock(IBinAccessor* block, unsigned offset, unsigned length, const char* file, long line) {
    if (!block) return nullptr;
    void* address = nullptr;
    if (FAILED(block->Lock(&address, offset, length, file, line))) return nullptr;
    return address;
}

void _QMM_GlobalUnlock(IBinAccessor* block, unsigned offset, unsigned length, const char* file, long line) {
    if (block) block->Unlock(offset, length, file, line);
}

void _QMM_GlobalFree(QmmHandle& block, const char*, long) {
    // The storage goes now, whoever else holds the block; emptying the handle afterwards gives up
    // only this reference.
    if (CQmmBlock* b = AsBlock(block.Get())) b->Kill();
    block = QMM_NULL;
}

void _QMM_GlobalFree(IBinAccessor*& block, const char*, long) {
    if (!block) return;
    if (CQmmBlock* b = AsBlock(block)) b->Kill();
    // The raw pointer stands for one reference, given up here. Kill must come first, as Release
    // may delete the block.
    block->Release();
    block = nullptr;
}

QmmHandle _QMM_GlobalRealloc(IBinAccessor* block, size_t size, UINT flags, const char*, long) {
    CQmmBlock* b = AsBlock(block);
    if (!b || b->IsDead()) return QmmHandle();
    if (ShouldFail(size)) return QmmHandle();
    if (!b->Resize(size, (flags & GMEM_ZEROINIT) != 0)) return QmmHandle();
    // The same block comes back with its new size, not a new one. An empty result means the resize
    // was refused and the old contents remain.
    return QmmHandle(block);
}

size_t _QMM_GlobalSize(IBinAccessor* block) {
    // Own blocks report their full size; GetSize is only 32 bits wide and serves for other
    // implementations.
    if (CQmmBlock* b = AsBlock(block)) return b->Size();
    return block ? block->GetSize() : 0;
}

QmmHandle _QMM_AttachWinHandleEX(HGLOBAL& handle, bool, EQMM_MemMethod method, const char*, long) {
    SGlobalMem* g = AsGlobal(handle);
    // Size 0 cannot exceed the limit, but the call still counts, so the test hook can make
    // attaching fail. No bytes are added, as GlobalAlloc counted them already.
    if (!g || ShouldFail(0)) return QmmHandle();
    auto* block = new (std::nothrow) CQmmBlock(g, method);
    if (!block) return QmmHandle();
    return QmmHandle(block);
}

HGLOBAL _QMM_DetachWinHandle(QmmHandle& block, const char*, long) {
    CQmmBlock* b = AsBlock(block.Get());
    // Null for a block that was not attached to a global handle; the caller's handle is emptied in
    // either case.
    HGLOBAL g = b ? b->GiveBackGlobal() : nullptr;
    block = QMM_NULL;
    return g;
}

QmmHandle _QMM_CopyToManager(const void* const& globalHandle, bool zero, const char*, long) {
    SGlobalMem* g = AsGlobal(const_cast<void*>(globalHandle));
    if (!g) return QmmHandle();
    QmmHandle copy = NewBlock(g->size, zero, eQmmMethodPlain);
    if (!copy) return copy;
    // The copy has storage of its own, and the source handle stays with its owner.
    if (g->size) std::memcpy(AsBlock(copy.Get())->Data(), g->data, g->size);
    return copy;
}

HGLOBAL _QMM_DetachFromManager(QmmHandle& block, const char*, long) {
    CQmmBlock* b = AsBlock(block.Get());
    // An empty handle or a dead block yields null and leaves `block` as it was.
    if (!b || b->IsDead()) return nullptr;
    HGLOBAL g = b->TakeAsGlobal();
    block = QMM_NULL;
    return g;
}

CLockAccessor::CLockAccessor(IBinAccessor* block, void*& address, unsigned offset, unsigned length, const char* file,
                             long line)
    : m_pBlock(block), m_nOffset(offset), m_nLength(length), m_bLocked(false) {
    address = nullptr;
    // m_bLocked records success, so the destructor never releases a lock that this object did not
    // get.
    if (block && SUCCEEDED(block->Lock(&address, offset, length, file, line))) m_bLocked = true;
}

CLockAccessor::~CLockAccessor() {
    if (m_bLocked) m_pBlock->Unlock(m_nOffset, m_nLength, __FILE__, __LINE__);
}

CLockAccessorEx::CLockAccessorEx(IBinAccessor* block, unsigned offset, unsigned length, const char* file, long line)
    : CLockAccessorEx() {
    Lock(block, offset, length, file, line);
}

CLockAccessorEx::~CLockAccessorEx() { Unlock(); }

void* CLockAccessorEx::Lock(IBinAccessor* block, unsigned offset, unsigned length, const char* file, long line) {
    // The old lock ends before the new one is tried, so a failed call leaves nothing locked.
    Unlock();
    m_pBlock = block;
    m_nOffset = offset;
    m_nLength = length;
    if (block && SUCCEEDED(block->Lock(&m_pAddress, offset, length, file, line))) {
        m_bLocked = true;
    } else {
        m_pAddress = nullptr;
    }
    return m_pAddress;
}

void CLockAccessorEx::Unlock() {
    if (m_bLocked) m_pBlock->Unlock(m_nOffset, m_nLength, __FILE__, __LINE__);
    m_bLocked = false;
    m_pAddress = nullptr;
}

HGLOBAL GlobalAlloc(UINT flags, size_t size) {
    if (ShouldFail(size)) return nullptr;
    void* p = AllocStorage(size, (flags & GMEM_ZEROINIT) != 0);
    if (!p) return nullptr;
    HGLOBAL g = NewGlobal(p, size);
    if (!g) {
        // Falls through to return null, with both the storage and its count undone.
        CountBytes(-int64_t(size));
        std::free(p);
    }
    return g;
}

HGLOBAL GlobalReAlloc(HGLOBAL handle, size_t size, UINT flags) {
    SGlobalMem* g = AsGlobal(handle);
    if (!g || ShouldFail(size)) return nullptr;
    void* p = std::realloc(g->data, size ? size : 1);
    if (!p) return nullptr;
    CountBytes(int64_t(size) - int64_t(g->size));
    if ((flags & GMEM_ZEROINIT) && size > g->size) std::memset(static_cast<uint8_t*>(p) + g->size, 0, size - g->size);
    g->data = p;
    g->size = size;
    return handle;
}

void* GlobalLock(HGLOBAL handle) {
    SGlobalMem* g = AsGlobal(handle);
    if (!g) return nullptr;
    ++g->locks;
    return g->data;
}

BOOL GlobalUnlock(HGLOBAL handle) {
    SGlobalMem* g = AsGlobal(handle);
    // FALSE stands both for a failed call and for the last unlock: after two locks, the first
    // unlock returns TRUE and the second FALSE.
    if (!g || g->locks == 0) return FALSE;
    return --g->locks != 0;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
    SGlobalMem* g = AsGlobal(handle);
    // As on Windows, a failure hands the handle back and success returns null.
    if (!g) return handle;
    g->magic = 0;
    CountBytes(-int64_t(g->size));
    std::free(g->data);
    delete g;
    --g_nLiveGlobals;
    return nullptr;
}

size_t GlobalSize(HGLOBAL handle) {
    SGlobalMem* g = AsGlobal(handle);
    return g ? g->size : 0;
}

namespace qmm_test {
int64_t LiveBlocks() { return g_nLiveBlocks.load(); }
int64_t OpenLocks() { return g_nOpenLocks.load(); }
int64_t LiveGlobalHandles() { return g_nLiveGlobals.load(); }
int64_t AllocationCount() { return g_nAllocations.load(); }
size_t LargestAllocation() { return g_nLargest.load(); }
int64_t LiveBytes() { return g_nLiveBytes.load(); }
int64_t PeakBytes() { return g_nPeakBytes.load(); }
// Restarts the peak from what is held now, not from 0, so it cannot start below the live total.
void ResetPeakBytes() { g_nPeakBytes = g_nLiveBytes.load(); }
void FailAllocationAfter(int64_t n) {
    // Counting restarts here, so `n` is relative to this call: 1 fails the very next request.
    g_nAllocations = 0;
    g_nFailAt = n;
}
void SetMoveOnLock(bool enabled) { g_bMoveOnLock = enabled; }
void SetAllocationLimit(size_t bytes) { g_nLimit = bytes; }
void Reset() {
    // Restores hooks and request figures only; live counts and the peak stay, since blocks may
    // still be held.
    g_nFailAt = 0;
    g_nAllocations = 0;
    g_nLargest = 0;
    g_bMoveOnLock = false;
    g_nLimit = kDefaultLimit;
}
}  // namespace qmm_test
