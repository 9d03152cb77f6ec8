// The list in which raw metadata items, above all IPTC datasets, travel
// between the library and the host: the host's IPTC object has its layout.
// Lists are counted: a host that keeps a list it was handed takes a
// reference with AddRef and gives it back with Release, and the list stays
// whole whatever later reads do.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/windows/WinTypes.h"

struct SMetadataListItem {
    uint32_t nType;   // IIM record number for IPTC datasets
    uint32_t nId;     // dataset number for IPTC datasets
    uint32_t nFlags;  // 1 for every item the library adds
    uint32_t nBytes;  // the byte count given when the item was added
    std::vector<uint8_t> bytes;
};

struct SIptcWriteRecord {
    uint32_t nType = 0;
    uint32_t nId = 0;
    uint32_t nFlags = 0;
    uint32_t nBytes = 0;
    std::vector<uint8_t> bytes;
    char szName[40] = {};
    uint32_t nKitType = 16;
    uint32_t nKind = 2;
    uint32_t nReserved = 0;
    void* pData = nullptr;
};

class CMetadataItemList {
public:
    // Appends {type, id, 1, bytes, a copy of them}; no bytes are copied when
    // `data` is null or `bytes` is 0 or less (the count is kept as given).
    KFF_API void AddItem(const DWORD* type, DWORD id, int bytes, const BYTE* data);

    // A list made with new starts without references; the last Release of a
    // counted one deletes it. Each answers the count it leaves.
    KFF_API uint32_t AddRef();
    KFF_API uint32_t Release();
    uint32_t ReferenceCount() const { return m_references.n; }

    std::vector<SMetadataListItem> m_items;
    std::deque<SIptcWriteRecord> m_writeQueue;
    uint32_t m_nReserved = 0;
    uint8_t m_bChanged = 0;

private:
    // A copy of a list is a new list: it has references of its own.
    struct SReferences {
        uint32_t n = 0;
        SReferences() = default;
        SReferences(const SReferences&) {}
        SReferences& operator=(const SReferences&) { return *this; }
    } m_references;
};
