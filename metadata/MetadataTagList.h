// The working copy of a file's metadata during an in-place update: the kit's
// items of the file's top group as it reads them, changed once (Software and
// DateTime stamps, the capture dates, a rebuilt IPTC group) and handed back
// one by one while the kit writes the file anew.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "metadata/Iptc.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Time.h"
#include "platform/windows/WinTypes.h"

// Bytes of one element of a kit data type; 0 for a type the list does not know.
int TagTypeSize(int kitType);

struct SMetadataTag {
    SMetadataTag() = default;
    ~SMetadataTag() { delete[] pData; }
    SMetadataTag(const SMetadataTag&) = delete;
    SMetadataTag& operator=(const SMetadataTag&) = delete;

    // Replaces the bytes by `count` elements of `type` from `data` (none when
    // any of them is missing or zero). Throws std::bad_alloc.
    void SetData(const BYTE* data, int type, int count);
    // Every field but the hand-out mark. Throws std::bad_alloc.
    void Fill(const char* name, int id, int kind, const BYTE* data, int type, int count, int kitFlag);
    // The bytes `pData` holds.
    size_t DataSize() const { return m_nDataSize; }

    CString strName;
    uint32_t nId = 0;
    uint32_t nKind = 1;  // 1 group start, 2 value, 3 group end
    BYTE* pData = nullptr;
    uint32_t nType = 21;
    uint32_t nCount = 0;
    uint32_t nKitFlag = 0;
    uint32_t bHandedOut = 0;

private:
    size_t m_nDataSize = 0;
};

class CMetadataTagList {
public:
    CMetadataTagList() = default;
    CMetadataTagList(const CMetadataTagList&) = delete;
    CMetadataTagList& operator=(const CMetadataTagList&) = delete;

    // The read side: stores the items inside the top group (its start, not its end).
    // False only when the tag could not be made.
    bool AddTag(int format, const char* name, int id, int kind, const BYTE* data, int type, int count, int kitFlag);
    // The write side: the next tag for the kit, the changes applied on the first call.
    // The data stays the list's.
    bool NextTag(int format, const char** pName, int* pId, int* pKind, BYTE** pData, int* pType, int* pCount,
                 int* pKitFlag);
    bool IsEmpty() const { return m_tags.empty(); }
    int Find(int id, int from) const;
    bool SetTag(int index, const char* name, int id, int kind, const BYTE* data, int type, int count, int kitFlag);

    size_t Size() const { return m_tags.size(); }
    // The tag of a slot, null for an empty slot or one past the end.
    const SMetadataTag* At(size_t index) const { return index < m_tags.size() ? m_tags[index].get() : nullptr; }

    uint32_t m_nFormat = 0;
    uint8_t m_bInTop = 0;
    uint8_t m_bTopEnded = 0;
    const CIptcEntryList* m_pIptc = nullptr;
    const COleDateTime* m_pDate = nullptr;
    int m_nCursor = -1;
    std::vector<std::unique_ptr<SMetadataTag>> m_tags;
    // A tag was lost (a failed allocation): what the list hands out is not the file's.
    bool m_bFailed = false;

private:
    bool HasDate() const { return m_pDate && m_pDate->m_dt > 0; }
    void KeepEnvelopeRecord();
    std::vector<std::unique_ptr<SMetadataTag>> m_envelope;
    void SetFormat(int format);
    void ApplyExifUpdates();
    void InsertDefaultApp1();
    void InsertExifIfd();
    void ApplyIptcUpdate();
    bool ReplaceIptcApp13();
    bool ReplaceIptcResources();
    int FillIptcGroup(int at);
    // Removes the slots from the first tag `id` at index 1 or later to the next
    // one `skip` or more slots on; where they began, -1 without such a tag, -2
    // when it is not closed.
    int RemoveOldGroup(int id, int skip);
    int FindKind(int id, int kind, int from) const;
    bool RemoveEmptyComment();
    bool RemoveEmptyMakerNote();
    void InsertSlots(int at, int count);
    void RemoveSlots(int from, int to);  // both included
    uint32_t IdAt(int index) const;
};
