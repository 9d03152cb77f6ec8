/*
 * Collects what a walk over a file's metadata yields: the store tracks the open groups and holds
 * the Exif tree and the raw blocks, while items go to a process-wide list shared by counted
 * pointers. PushGroup and PopGroup follow the walk, and TopGroup and IsInMakerNote answer from the
 * stack they keep. AddMetadataItem makes the list at the first item; a new store, or a top group
 * met a second time, drops it. Holders of a copied pointer keep the old list.
 */
#include "metadata/MetaDataRead.h"

#include <algorithm>
#include <cstring>

#include "metadata/ExifPrimary.h"
#include "platform/bytes/ByteOrder.h"

CMetadataItemListPtr g_readItems;
CMetadataItemListPtr g_decoderItems;

namespace {

constexpr int kIptcGroup = 7168;
constexpr int kIptcCodedCharacterSet = 90;
constexpr int kMakerNoteGroup = 37500;
constexpr int kMakerNoteEntries = 1001;

void FreeBlock(QmmHandle& block) {
    if (block) _QMM_GlobalFree(block, QMM_HERE);
    block = QMM_NULL;
}

}  // namespace

// ---- CMetadataItemList ----------------------------------------------------------------------

void CMetadataItemList::AddItem(const DWORD* type, DWORD id, int bytes, const BYTE* data) {
    SMetadataListItem item{type ? *type : 0, id, 1, static_cast<uint32_t>(bytes), {}};
    if (data && bytes > 0) item.bytes.assign(data, data + bytes);
    m_items.push_back(std::move(item));
}

uint32_t CMetadataItemList::AddRef() { return ++m_references.n; }

uint32_t CMetadataItemList::Release() {
    // A count of 0 is not lowered, since the unsigned value would wrap; the list is deleted in
    // that case too.
    const uint32_t left = m_references.n > 0 ? --m_references.n : 0;
    if (left == 0) delete this;
    return left;
}

// ---- CMetadataItemListPtr -------------------------------------------------------------------

CMetadataItemListPtr::CMetadataItemListPtr(const CMetadataItemListPtr& other) : p(other.p) {
    if (p) p->AddRef();
}

CMetadataItemListPtr& CMetadataItemListPtr::operator=(const CMetadataItemListPtr& other) {
    if (this == &other || p == other.p) return *this;
    if (other.p) other.p->AddRef();
    Drop();
    p = other.p;
    return *this;
}

CMetadataItemListPtr::~CMetadataItemListPtr() { Drop(); }

void CMetadataItemListPtr::Drop() {
    if (p) p->Release();
    p = nullptr;
}

void CMetadataItemListPtr::Reset(CMetadataItemList* list) {
    // The new reference is taken before the old one goes: resetting to the list already held takes
    // its count from 1 to 2 and back to 1, where the other order would delete it at 0.
    if (list) list->AddRef();
    Drop();
    p = list;
}

CMetadataItemListPtr GetMetadataItemList() { return g_readItems; }

void AddIptcDatasets(const BYTE* block, CMetadataItemList* list, int size) {
    if (!block || !list || size <= 0) return;
    const size_t n = static_cast<size_t>(size);
    size_t at = 0;
    // A dataset is a header of 5 bytes and its data. From the bytes 1C 02 05 00 03 and three
    // letters, record 2, dataset 5 and length 3 are read, and the next dataset starts at 8.
    while (at < n) {
        if (n - at < 5) return;  // a header cut by the block's end
        const BYTE* dataset = block + at;
        const DWORD record = dataset[1];
        if (record != 1 && record != 2) return;
        const size_t length = LoadBE16(dataset + 3);
        // At least 5 bytes are left here, so the subtraction cannot wrap below zero.
        if (length > n - at - 5) return;  // data that would pass the end
        // Of the envelope only the character set says anything about the picture's texts.
        if (record == 2 || dataset[2] == kIptcCodedCharacterSet)
            list->AddItem(&record, dataset[2], static_cast<int>(length), dataset + 5);
        at += 5 + length;
    }
}

// ---- CMetaDataRead --------------------------------------------------------------------------

CMetaDataRead::CMetaDataRead()
    : m_nApp12Size(0), m_nTextSize(0), m_nRootGroup(-1), m_nIptcRecord(0) {
    g_readItems.Reset(nullptr);
}

CMetaDataRead::~CMetaDataRead() { FreeHeld(); }

void CMetaDataRead::FreeHeld() {
    FreeBlock(m_hApp12Block);
    FreeBlock(m_hTextBlock);
    if (m_hExifMain) FreePrimary(m_hExifMain);
    m_hExifMain = QMM_NULL;
}

// Leaves the process-wide list alone but forgets the walked top groups, so the next walk adds to
// that list.
void CMetaDataRead::Reset() {
    FreeHeld();
    m_nRootGroup = -1;
    m_nApp12Size = 0;
    m_nTextSize = 0;
    m_nIptcRecord = 0;
    m_groupStack.clear();
    m_walkedRoots.clear();
}

void CMetaDataRead::DetachExifMain(QmmHandle* out) {
    if (out) *out = m_hExifMain;
    m_hExifMain = QMM_NULL;
}

void CMetaDataRead::GetExifMain(QmmHandle* out) const {
    if (out) *out = m_hExifMain;
}

void CMetaDataRead::GetTextBlock(QmmHandle* out) const {
    if (out) *out = m_hTextBlock;
}

bool CMetaDataRead::HasApp12Block() const { return m_hApp12Block && m_nApp12Size != 0; }

bool CMetaDataRead::HasTextBlock() const { return m_hTextBlock && m_nTextSize != 0; }

void CMetaDataRead::SetApp12Block(QmmHandle block) { m_hApp12Block = block; }

void CMetaDataRead::PushGroup(int id) {
    if (m_groupStack.empty()) {
        // A file walked again (its information, then its load) hands over its datasets once.
        if (std::find(m_walkedRoots.begin(), m_walkedRoots.end(), id) != m_walkedRoots.end()) g_readItems.Reset(nullptr);
        else m_walkedRoots.push_back(id);
        m_nRootGroup = id;
        m_groupStack.push_back(id);
    } else if (m_groupStack.back() == kIptcGroup) {
        m_nIptcRecord = id;  // the IIM record group is held, not pushed
    } else {
        m_groupStack.push_back(id);
    }
}

void CMetaDataRead::PopGroup(int id) {
    // An open IPTC record takes the next end, whatever its id: after groups 7168 and 2 the stack
    // ends in 7168, end 2 clears the record, and end 7168 then pops the group.
    if (m_nIptcRecord > 0) {
        m_nIptcRecord = 0;
        return;
    }
    // Groups left open inside the closing one go with it: with 10, 20 and 30 open, closing 20
    // leaves 10. An id that is not open empties the stack.
    while (!m_groupStack.empty()) {
        const int top = m_groupStack.back();
        m_groupStack.pop_back();
        if (top == id) break;
    }
    if (m_groupStack.empty()) m_nRootGroup = -1;
}

int CMetaDataRead::TopGroup() const { return m_groupStack.empty() ? -1 : m_groupStack.back(); }

bool CMetaDataRead::IsInMakerNote() const {
    if (m_groupStack.empty()) return false;
    const int top = m_groupStack.back();
    if (top == kMakerNoteGroup) return true;
    // The entries group counts when it lies directly in the maker note group; the same id
    // elsewhere does not.
    return top == kMakerNoteEntries && m_groupStack.size() >= 2 &&
           m_groupStack[m_groupStack.size() - 2] == kMakerNoteGroup;
}

void CMetaDataRead::AddMetadataItem(const DWORD* type, const char*, const DWORD* id, const int* count,
                                    const BYTE* data) {
    if (!g_readItems) g_readItems.Reset(new CMetadataItemList);
    g_readItems.Get()->AddItem(type, id ? *id : 0, count ? *count : 0, data);
}
