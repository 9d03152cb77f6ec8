// Stand-in for the host's memory manager: reference-counted movable blocks
// behind IBinAccessor, the _QMM_ functions, scoped locks, statistics, Windows
// global memory handles, and the test hooks that make leaks and stale
// addresses visible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/windows/WinTypes.h"

// {6B0F62A1-3C2E-4F6B-9A57-1D2B4C5E6F70}: the value is this stand-in's own.
inline constexpr IID IID_IBinAccessor = {0x6B0F62A1, 0x3C2E, 0x4F6B, {0x9A, 0x57, 0x1D, 0x2B, 0x4C, 0x5E, 0x6F, 0x70}};

// The block interface, slots in the order the pixel library relies on.
struct KFF_API IBinAccessor : public IUnknown {
    virtual HRESULT Reserved3() = 0;                                                   // slot 3
    virtual HRESULT Lock(void** address, unsigned offset, unsigned length, const char* file,
                         long line) = 0;                                               // slot 4
    virtual HRESULT Unlock(unsigned offset, unsigned length, const char* file, long line) = 0;  // slot 5
    virtual uint32_t GetLockCount() = 0;                                               // slot 6
    virtual uint32_t GetSize() = 0;                                                    // slot 7
    virtual int32_t GetMemMethod() = 0;                                                // slot 8
    virtual HRESULT Reserved9() = 0;                                                   // slot 9
    virtual ~IBinAccessor() = default;                                                 // slot 10
};

// ATL-like smart pointer that queries on assignment from another interface.
template <class T>
class CComQIPtr {
public:
    CComQIPtr() noexcept : p(nullptr) {}
    CComQIPtr(std::nullptr_t) noexcept : p(nullptr) {}
    CComQIPtr(T* raw) noexcept : p(raw) {
        if (p) p->AddRef();
    }
    CComQIPtr(const CComQIPtr& other) noexcept : p(other.p) {
        if (p) p->AddRef();
    }
    CComQIPtr(CComQIPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
    explicit CComQIPtr(IUnknown* unknown) noexcept : p(nullptr) { QueryFrom(unknown); }
    ~CComQIPtr() {
        if (p) p->Release();
    }

    CComQIPtr& operator=(const CComQIPtr& other) noexcept {
        Assign(other.p);
        return *this;
    }
    CComQIPtr& operator=(CComQIPtr&& other) noexcept {
        if (this != &other) {
            T* old = p;
            p = other.p;
            other.p = nullptr;
            if (old) old->Release();
        }
        return *this;
    }
    CComQIPtr& operator=(T* raw) noexcept {
        Assign(raw);
        return *this;
    }
    CComQIPtr& operator=(std::nullptr_t) noexcept {
        Assign(nullptr);
        return *this;
    }

    T* operator->() const noexcept { return p; }
    operator T*() const noexcept { return p; }
    T* Get() const noexcept { return p; }
    bool operator!() const noexcept { return p == nullptr; }

    // Takes over a reference without adding one.
    void Attach(T* raw) noexcept {
        if (p) p->Release();
        p = raw;
    }
    // Gives the reference away without releasing it.
    T* Detach() noexcept {
        T* raw = p;
        p = nullptr;
        return raw;
    }
    void Release() noexcept { Assign(nullptr); }

    T* p;

private:
    void Assign(T* raw) noexcept {
        if (raw) raw->AddRef();
        T* old = p;
        p = raw;
        if (old) old->Release();
    }
    void QueryFrom(IUnknown* unknown) noexcept {
        if (unknown) unknown->QueryInterface(IID_IBinAccessor, reinterpret_cast<void**>(&p));
    }
};

using QmmHandle = CComQIPtr<IBinAccessor>;

// The empty handle: assigned to reset a handle, compared with to test for absence.
inline constexpr std::nullptr_t QMM_NULL = nullptr;

// A reference to a caller's handle, passed by value to functions that hand a
// block out or take one in. Built from nothing it refers to no handle.
class CQmmBinPtr {
public:
    CQmmBinPtr() noexcept : m_pHandle(nullptr) {}
    CQmmBinPtr(std::nullptr_t) noexcept : m_pHandle(nullptr) {}
    CQmmBinPtr(QmmHandle& handle) noexcept : m_pHandle(&handle) {}
    CQmmBinPtr(QmmHandle* handle) noexcept : m_pHandle(handle) {}

    bool HasHandle() const { return m_pHandle != nullptr; }
    IBinAccessor* Get() const { return m_pHandle ? m_pHandle->Get() : nullptr; }
    // Stores a block into the caller's handle (adds a reference); without a handle nothing happens.
    void Set(IBinAccessor* block) const {
        if (m_pHandle) *m_pHandle = block;
    }
    QmmHandle* Handle() const { return m_pHandle; }

private:
    QmmHandle* m_pHandle;
};

enum EQMM_MemMethod : int32_t {
    eQmmMethodZeroed = 0,
    eQmmMethodWinHandle = 1,
    eQmmMethodPlain = 2,
    eQmmMethodGrowable = 3,
};

// Flags of _QMM_GlobalAlloc and _QMM_GlobalRealloc.
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

#define QMM_HERE __FILE__, __LINE__

KFF_API QmmHandle _QMM_GlobalAlloc(UINT flags, size_t size, const char* file, long line);
KFF_API void* _QMM_GlobalLock(IBinAccessor* block, unsigned offset, unsigned length, const char* file, long line);
KFF_API void _QMM_GlobalUnlock(IBinAccessor* block, unsigned offset, unsigned length, const char* file, long line);
KFF_API void _QMM_GlobalFree(QmmHandle& block, const char* file, long line);
KFF_API void _QMM_GlobalFree(IBinAccessor*& block, const char* file, long line);
// The resized block with its contents kept, or an empty handle (the old block then stays as it was).
KFF_API QmmHandle _QMM_GlobalRealloc(IBinAccessor* block, size_t size, UINT flags, const char* file, long line);
KFF_API size_t _QMM_GlobalSize(IBinAccessor* block);
KFF_API QmmHandle _QMM_AllocEX(size_t size, bool zero, EQMM_MemMethod method, const char* file, long line);
KFF_API QmmHandle _QMM_AttachWinHandleEX(HGLOBAL& handle, bool takeOwnership, EQMM_MemMethod method,
                                         const char* file, long line);
KFF_API HGLOBAL _QMM_DetachWinHandle(QmmHandle& block, const char* file, long line);
KFF_API QmmHandle _QMM_CopyToManager(const void* const& globalHandle, bool zero, const char* file, long line);
KFF_API HGLOBAL _QMM_DetachFromManager(QmmHandle& block, const char* file, long line);

// Scoped lock of a whole block or a part of it; unlocked by the destructor.
class KFF_API CLockAccessor {
public:
    CLockAccessor(IBinAccessor* block, void*& address, unsigned offset, unsigned length, const char* file,
                  long line);
    ~CLockAccessor();
    CLockAccessor(const CLockAccessor&) = delete;
    CLockAccessor& operator=(const CLockAccessor&) = delete;

private:
    IBinAccessor* m_pBlock;
    unsigned m_nOffset;
    unsigned m_nLength;
    bool m_bLocked;
};

// A lock taken and dropped repeatedly; 20 bytes on a 32-bit target.
class KFF_API CLockAccessorEx {
public:
    CLockAccessorEx() noexcept : m_pBlock(nullptr), m_pAddress(nullptr), m_nOffset(0), m_nLength(0), m_bLocked(false) {}
    CLockAccessorEx(IBinAccessor* block, unsigned offset, unsigned length, const char* file, long line);
    ~CLockAccessorEx();
    CLockAccessorEx(const CLockAccessorEx&) = delete;
    CLockAccessorEx& operator=(const CLockAccessorEx&) = delete;

    // Drops any lock held, then locks the given block; returns the address (null on failure).
    void* Lock(IBinAccessor* block, unsigned offset, unsigned length, const char* file, long line);
    void Unlock();
    void* Address() const { return m_pAddress; }
    bool IsLocked() const { return m_bLocked; }

private:
    IBinAccessor* m_pBlock;
    void* m_pAddress;
    unsigned m_nOffset;
    unsigned m_nLength;
    bool m_bLocked;
};

// Statistics: counters only, never a change of behaviour.
class KFF_API CQMemStats {
public:
    void LogNewDibEx(uint64_t bytes) { m_nNewDibBytes += bytes; ++m_nNewDibs; }
    void LogIteratorGetRowEx() { ++m_nGetRow; }
    void LogIteratorGetRowCopyBytesEx(uint64_t pixels) { m_nRowCopyPixels += pixels; }
    void LogIteratorReleaseRowCopyBytesEx(uint64_t pixels) { m_nRowCopyBackPixels += pixels; }
    void LogIteratorReleaseRowEx() { ++m_nReleaseRow; }
    void LogIteratorReleaseAllRowsEx(uint64_t rows) { m_nForcedReleases += rows; }
    void LogIteratorModeChangeEx() { ++m_nModeChanges; }
    void LogIteratorPixelFormatChangeEx() { ++m_nFormatChanges; }
    void LogIteratorChannelAccessChangeEx() { ++m_nChannelChanges; }
    void LogIteratorCopyEx(uint64_t bytes) { m_nCopyBytes += bytes; }

    void Reset() { *this = CQMemStats(); }

    uint64_t m_nNewDibs = 0;
    uint64_t m_nNewDibBytes = 0;
    uint64_t m_nGetRow = 0;
    uint64_t m_nRowCopyPixels = 0;
    uint64_t m_nRowCopyBackPixels = 0;
    uint64_t m_nReleaseRow = 0;
    uint64_t m_nForcedReleases = 0;
    uint64_t m_nModeChanges = 0;
    uint64_t m_nFormatChanges = 0;
    uint64_t m_nChannelChanges = 0;
    uint64_t m_nCopyBytes = 0;
};

class KFF_API CQMemManager {
public:
    static CQMemManager& GetMgr();
    static CQMemStats m_oStatistics;
};
