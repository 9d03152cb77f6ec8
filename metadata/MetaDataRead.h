// The state of one kit metadata read (the tree being built, the open groups,
// the APP12 and text blocks) and the list type in which raw metadata items,
// above all IPTC datasets, travel. Lists are shared by reference count: a
// list handed to a host stays valid whatever later reads do.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/memory/QMemory.h"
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

// The host's IPTC object has this layout.
class CMetadataItemList {
public:
    // Appends {type, id, 1, bytes, a copy of them}; no bytes are copied when
    // `data` is null or `bytes` is 0 or less (the count is kept as given).
    void AddItem(const DWORD* type, DWORD id, int bytes, const BYTE* data);

    std::vector<SMetadataListItem> m_items;
    std::deque<SIptcWriteRecord> m_writeQueue;
    uint32_t m_nReserved = 0;
    uint8_t m_bChanged = 0;
};

// A counted reference to a list; copies share it, the last one deletes it.
class CMetadataItemListPtr {
public:
    CMetadataItemListPtr() = default;
    CMetadataItemListPtr(const CMetadataItemListPtr& other);
    CMetadataItemListPtr& operator=(const CMetadataItemListPtr& other);
    ~CMetadataItemListPtr();

    // Drops the current list; takes `list` (new, or null) with a count of 1.
    void Reset(CMetadataItemList* list);
    CMetadataItemList* Get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    // How many pointers share the list (0 when empty).
    uint32_t UseCount() const { return pCount ? *pCount : 0; }

    CMetadataItemList* p = nullptr;
    uint32_t* pCount = nullptr;

private:
    void Release();
};

// The process-wide lists: items of the kit's read walk, and the IPTC
// datasets the tag callback splits during a decoder's file load.
extern CMetadataItemListPtr g_readItems;
extern CMetadataItemListPtr g_decoderItems;

// The list the read walk has collected since the last store was made, shared
// (empty when none). Callers keep it as long as they like.
CMetadataItemListPtr GetMetadataItemList();

// Splits an IIM block into record-2 datasets of `list`; stops at the first
// dataset of another record, and at the first whose header or data would
// pass the block's end.
void AddIptcDatasets(const BYTE* block, CMetadataItemList* list, int size);

class CMetaDataRead {
public:
    CMetaDataRead();
    ~CMetaDataRead();
    CMetaDataRead(const CMetaDataRead&) = delete;
    CMetaDataRead& operator=(const CMetaDataRead&) = delete;

    void Reset();
    // The tree leaves the store (the store no longer frees it).
    void DetachExifMain(QmmHandle* out);
    void GetExifMain(QmmHandle* out) const;
    void GetTextBlock(QmmHandle* out) const;
    bool HasApp12Block() const;
    bool HasTextBlock() const;
    void SetApp12Block(QmmHandle block);

    void PushGroup(int id);
    void PopGroup(int id);
    int TopGroup() const;
    bool IsInMakerNote() const;

    // Appends to the process-wide read list (the store itself is not used).
    void AddMetadataItem(const DWORD* type, const char* name, const DWORD* id, const int* count, const BYTE* data);

    uint32_t m_nApp12Size;
    QmmHandle m_hApp12Block;
    uint32_t m_nTextSize;
    QmmHandle m_hTextBlock;
    QmmHandle m_hExifMain;
    int32_t m_nRootGroup;
    std::deque<int32_t> m_groupStack;
    int32_t m_nIptcRecord;

private:
    void FreeHeld();
};
