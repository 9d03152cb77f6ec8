// The state of one kit metadata read (the tree being built, the open groups,
// the APP12 and text blocks) and the process-wide item lists.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "metadata/MetadataItemList.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

// A counted reference to a list; copies share it, the last one deletes it.
class CMetadataItemListPtr {
public:
    CMetadataItemListPtr() = default;
    CMetadataItemListPtr(const CMetadataItemListPtr& other);
    CMetadataItemListPtr& operator=(const CMetadataItemListPtr& other);
    ~CMetadataItemListPtr();

    // Drops the current list; takes `list` (new, or null) with a reference of its own.
    void Reset(CMetadataItemList* list);
    CMetadataItemList* Get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    // How many references the list has (0 when empty).
    uint32_t UseCount() const { return p ? p->ReferenceCount() : 0; }

    CMetadataItemList* p = nullptr;

private:
    void Drop();
};

// The process-wide lists: items of the kit's read walk, and the IPTC
// datasets the tag callback splits during a decoder's file load.
extern CMetadataItemListPtr g_readItems;
extern CMetadataItemListPtr g_decoderItems;

// The list the read walk has collected since the last store was made, shared
// (empty when none). Callers keep it as long as they like.
CMetadataItemListPtr GetMetadataItemList();

// Splits an IIM block into record-2 datasets of `list`, with record 1's coded
// character set (1:90, as an item of type 1) without which the texts cannot
// be read; stops at the first dataset of a record after 2, and at the first
// whose header or data would pass the block's end.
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
    // The top groups walked since the store was reset: one seen again begins another walk of the same file.
    std::vector<int32_t> m_walkedRoots;

private:
    void FreeHeld();
};
