/*
 * Resolves an interface query against a class's entry table, taking the first entry that answers
 * S_OK; a pointer handed out through an offset entry already carries its added reference.
 */
#include "framework/identify/UnknownImpl.h"

#include "platform/windows/WinDefs.h"

HRESULT QueryInterfaceByTable(void* object, const _SInterfaceEntry* table, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!object || !table) return E_NOINTERFACE;
    auto at = [object](DWORD offset) { return static_cast<void*>(static_cast<uint8_t*>(object) + offset); };
    if (IsEqualIID(iid, IID_IUnknown)) {
        // The first entry names the object's IUnknown; without an offset there, there is none.
        if (!IsOffsetEntry(*table)) return E_NOINTERFACE;
        *out = at(table->dwValue);
        static_cast<IUnknown*>(*out)->AddRef();
        return S_OK;
    }
    HRESULT result = E_NOINTERFACE;
    for (const _SInterfaceEntry* entry = table; entry->pFunc; ++entry) {
        if (entry->piid && !IsEqualIID(*entry->piid, iid)) continue;
        if (IsOffsetEntry(*entry)) {
            *out = at(entry->dwValue);
            static_cast<IUnknown*>(*out)->AddRef();
            return S_OK;
        }
        const HRESULT answer = entry->pFunc(object, entry->dwValue, iid, out);
        if (answer == S_OK) return S_OK;
        // The last failure reported becomes the final answer, while a success code other than S_OK
        // counts as a refusal and the walk goes on to the next entry.
        if (FAILED(answer)) result = answer;
        *out = nullptr;
    }
    *out = nullptr;
    return result;
}
