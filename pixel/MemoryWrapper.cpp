/*
 * Implements the memory-block interface over a pointer and size supplied by the creator. Locking
 * turns an offset into an address and raises a counter that unlocking lowers, while a separate
 * reference count decides when the wrapper deletes itself.
 */
#include "pixel/MemoryWrapper.h"

#include "platform/errors/QuorErrors.h"

CMemoryWrapper::CMemoryWrapper(void* base, unsigned size)
    : m_nSize(size), m_pBase(static_cast<BYTE*>(base)), m_nRefCount(0), m_nLockCount(0) {}

CMemoryWrapper::~CMemoryWrapper() = default;

HRESULT CMemoryWrapper::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBinAccessor)) {
        *ppv = static_cast<IBinAccessor*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CMemoryWrapper::AddRef() { return static_cast<ULONG>(++m_nRefCount); }

// The object must come from new, since the last release deletes it. The count starts at 0, so an
// AddRef has to precede the first Release.
ULONG CMemoryWrapper::Release() {
    const int32_t remaining = --m_nRefCount;
    if (remaining > 0) return static_cast<ULONG>(remaining);
    delete this;
    return 0;
}

HRESULT CMemoryWrapper::Reserved3() { throw CQException(eErrOperationUnsupported); }

HRESULT CMemoryWrapper::Lock(void** address, unsigned offset, unsigned, const char*, long) {
    if (!address) return E_POINTER;
    // An address past the memory would be a lock of nothing.
    if (offset > m_nSize) {
        *address = nullptr;
        return E_FAIL;
    }
    *address = m_pBase + offset;
    ++m_nLockCount;
    return S_OK;
}

// Only the count matters: offset and length need not match the lock's. An unlock without a lock
// fails and keeps the count from going negative.
HRESULT CMemoryWrapper::Unlock(unsigned, unsigned, const char*, long) {
    if (m_nLockCount <= 0) return E_FAIL;
    --m_nLockCount;
    return S_OK;
}

uint32_t CMemoryWrapper::GetLockCount() { return static_cast<uint32_t>(m_nLockCount); }

uint32_t CMemoryWrapper::GetSize() { return m_nSize; }

int32_t CMemoryWrapper::GetMemMethod() { return -1; }

HRESULT CMemoryWrapper::Reserved9() { throw CQException(eErrOperationUnsupported); }
