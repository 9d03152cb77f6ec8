// The library's own reference-counting base for its COM-style interfaces:
// QueryInterface answered from a per-class table of interface entries, a
// reference count, and an optional owner kept alive while the object is
// referenced. Objects are used from one thread at a time.
#pragma once

#include <cstdint>

#include "platform/windows/WinTypes.h"

// An entry function: given the object address, the entry's value, the
// identifier and the output pointer, it answers S_OK or a failure.
using _InterfaceEntryFunc = HRESULT (*)(void* object, DWORD value, REFIID iid, void** out);

// One interface of a class: 12 bytes on a 32-bit target. A null identifier
// matches every identifier; the function is OffsetEntry() for a plain
// offset entry (the value is then the interface's byte offset in the object);
// a table ends at the first entry whose function is null.
struct _SInterfaceEntry {
    const IID* piid;
    _InterfaceEntryFunc pFunc;
    DWORD dwValue;
};

// The function value of an offset entry: all bits set.
inline _InterfaceEntryFunc OffsetEntry() { return reinterpret_cast<_InterfaceEntryFunc>(~uintptr_t(0)); }
inline bool IsOffsetEntry(const _SInterfaceEntry& entry) {
    return reinterpret_cast<uintptr_t>(entry.pFunc) == ~uintptr_t(0);
}

// Byte offset of interface I inside an object of class C.
template <class C, class I>
DWORD InterfaceOffset() {
    // Any suitably aligned address serves: only the pointer adjustment of the cast is wanted.
    constexpr uintptr_t kProbe = 0x10000;
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(static_cast<I*>(reinterpret_cast<C*>(kProbe))) - kProbe);
}

// Answers a query from a table of entries measured from `object`.
KFF_API HRESULT QueryInterfaceByTable(void* object, const _SInterfaceEntry* table, REFIID iid, void** out);

class VUnknownImplementationExtensions {
public:
    virtual const char* GetImplementationName() { return "<unknown>"; }
    virtual const _SInterfaceEntry* GetInterfaceTable() = 0;
    virtual void* GetThis() = 0;

protected:
    ~VUnknownImplementationExtensions() = default;
};

template <class I>
class TUnknownKelmImpl : public I, public VUnknownImplementationExtensions {
public:
    TUnknownKelmImpl() : m_nRefs(0), m_pOwner(nullptr) {}
    TUnknownKelmImpl(const TUnknownKelmImpl& other)
        : I(other), VUnknownImplementationExtensions(other), m_nRefs(0), m_pOwner(other.m_pOwner) {}
    TUnknownKelmImpl& operator=(const TUnknownKelmImpl& other) {
        m_nRefs = other.m_nRefs;
        m_pOwner = other.m_pOwner;
        return *this;
    }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return QueryInterfaceByTable(GetThis(), GetInterfaceTable(), iid, out);
    }
    ULONG AddRef() override {
        if (m_nRefs == 0 && m_pOwner) m_pOwner->AddRef();
        return ++m_nRefs;
    }
    ULONG Release() override {
        // An unbalanced release must not wrap the count and free the object later twice.
        if (m_nRefs == 0) return 0;
        if (--m_nRefs != 0) return m_nRefs;
        IUnknown* owner = m_pOwner;
        delete this;
        if (owner) owner->Release();
        return 0;
    }

    // Declared after I's operations, so a destructor that I lacks takes the
    // slot after them.
    virtual ~TUnknownKelmImpl() = default;
    virtual ULONG LocalAddRef() { return ++m_nRefs; }
    virtual ULONG LocalRelease() { return m_nRefs == 0 ? 0 : --m_nRefs; }
    virtual ULONG ReferenceCount() { return m_nRefs; }

protected:
    uint32_t m_nRefs;
    IUnknown* m_pOwner;
};

// Binds the base to the concrete class C, which provides its table as the
// static GetClassInterfaceTable.
template <class C, class I>
class TUnknownImpl : public TUnknownKelmImpl<I> {
public:
    const _SInterfaceEntry* GetInterfaceTable() override { return C::GetClassInterfaceTable(); }
    void* GetThis() override { return static_cast<C*>(this); }
};
