/*
 * Flattens an Exif tree, an IPTC list and a comment into one flat array of start, value and end
 * items, then hands these items to ImagingKit while it saves. SetMetadataWriteCallbacks builds the
 * array and registers two callbacks with the holder as their private pointer;
 * ResetMetadataWriteCallbacks must follow the save to unregister them and free the array. One
 * callback walks the items in order, the other looks a value up by id. Both share the pending
 * flags in the array, so an item goes out through one of them at most once. The holder and its
 * array must therefore live from the one call to the other.
 */
#include "metadata/ExifWriteCB.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <tuple>
#include <type_traits>

#include "framework/host/KitErrors.h"
#include "metadata/ExifLocks.h"
#include "metadata/ExifRecords.h"
#include "metadata/ExifTagNames.h"
#include "metadata/ExifTags.h"
#include "platform/imagingkit/ImagingKit.h"

using exif_detail::TRecordLock;

namespace {

// A group is a start item and an end item with the same name and id; everything between them lies
// inside it, further groups included.
constexpr int kKindStart = 1, kKindValue = 2, kKindEnd = 3;
constexpr int kTiffExif = 74;  // JPEG with Exif is 71: every format not TIFF takes the JPEG form
// 524328 is 8 * 65536 + 40. It does not fit the unsigned char that AddExifItems takes, so only
// AddIptcItems, whose parameter is an int, can meet it.
constexpr int kTiffLzwExif = 524328;  // TIFF with 8 in the sub-type
constexpr size_t kIptcTextLimit = 2000;

// Kit data types of TIFF field types 1 to 12; 0 for any other.
int KitTypeOfTiff(int tiffType) {
    // The index is the TIFF type itself, so slot 0 is only a filler. TIFF type 3, for example,
    // gives kit type 24.
    static const int kMap[13] = {0, 22, 28, 24, 26, 29, 21, 33, 23, 25, 30, 31, 32};
    return tiffType >= 1 && tiffType <= 12 ? kMap[tiffType] : 0;
}

// Appends one item; `bytes` (may be empty) are copied into the array.
void Append(SMetadataItemArray& array, const char* name, uint32_t id, uint32_t kind, uint32_t type, const void* bytes,
            size_t size, uint32_t count, uint32_t flag) {
    // Only the bytes are copied, not the name: `name` must stay valid as long as the array does.
    // Literals do, and names built at run time are kept in the array's own `names`.
    SMetadataItem item{};
    item.pszName = name;
    item.nId = id;
    item.nKind = kind;
    item.nType = type;
    item.nCount = count;
    item.nKitFlag = flag;
    if (size) {
        // The value gets a buffer of its own and pData points into that, so callers may pass the
        // address of a local or of a locked block that is released right afterwards.
        array.data.emplace_back(static_cast<const BYTE*>(bytes), static_cast<const BYTE*>(bytes) + size);
        item.pData = array.data.back().data();
    }
    // Each item starts out pending; the callback that hands it to the kit clears the flag.
    item.bPending = 1;
    array.items.push_back(item);
}

// Each Begin needs its End with the same name and id on every path, so functions return early only
// before their Begin.
void Begin(SMetadataItemArray& a, const char* name, uint32_t id) { Append(a, name, id, kKindStart, 0, nullptr, 0, 0, 1); }
void End(SMetadataItemArray& a, const char* name, uint32_t id) { Append(a, name, id, kKindEnd, 0, nullptr, 0, 0, 1); }

void ShortValue(SMetadataItemArray& a, const char* name, uint32_t id, uint16_t value, uint32_t flag = 1) {
    Append(a, name, id, kKindValue, kit::kTypeShort, &value, 2, 1, flag);
}

// An empty text makes no item at all. The count is the text's length in bytes, with no terminating
// zero included.
void StringValue(SMetadataItemArray& a, const char* name, uint32_t id, const std::string& text) {
    if (text.empty()) return;
    Append(a, name, id, kKindValue, kit::kTypeAscii, text.data(), text.size(), static_cast<uint32_t>(text.size()), 0);
}

// A field of the record named by its tag in the record kind's table: its
// bytes as the kit takes them, or nothing when absent or empty.
template <class R, class F>
void FieldItem(SMetadataItemArray& a, const char* name, const R& record, const exif_detail::TFieldRow<R, F>& row) {
    const F& field = record.*row.member;
    if (!field.bPresent) return;
    const int kitType = KitTypeOfTiff(row.type);
    if constexpr (std::is_same_v<F, SExifVarField>) {
        const int element = kit::KitTypeSize(kitType);
        // An element size of 0 or less ends here, before it would become the divisor below.
        if (!field.hData || field.nCount == 0 || element <= 0) return;
        std::vector<BYTE> bytes(size_t(field.nCount) * size_t(element));
        // The block may hold less than its count claims: only what it holds is taken.
        const size_t got = exif_detail::CopyOutOfBlock(field.hData, bytes.data(), bytes.size());
        // The division drops a last element that is only partly there: with 2-byte elements and a
        // claimed count of 10, a block holding 15 bytes gives 7 elements, and 14 bytes are passed
        // on.
        const uint32_t count = static_cast<uint32_t>(got / size_t(element));
        if (count == 0) return;
        Append(a, name, row.tag, kKindValue, static_cast<uint32_t>(kitType), bytes.data(), size_t(count) * element, count, 0);
    } else {
        using T = std::remove_cvref_t<decltype(field.value[0])>;
        // A fixed field takes its size from the member's element type and its count from the row,
        // so the row's count must fit the member's value array.
        Append(a, name, row.tag, kKindValue, static_cast<uint32_t>(kitType), field.value, sizeof(T) * row.count,
               row.count, 0);
    }
}

// Links and hooks are no values of their own.
template <class R, class Other>
void RowItem(SMetadataItemArray&, const char*, uint16_t, const R&, const Other&) {}

// More specialised than the empty overload above, so overload resolution picks it for every plain
// field row, while links and hooks fall through to the other one.
template <class R, class F>
void RowItem(SMetadataItemArray& a, const char* name, uint16_t tag, const R& record,
             const exif_detail::TFieldRow<R, F>& row) {
    if (row.tag == tag) FieldItem(a, name, record, row);
}

template <class R>
void TaggedItem(SMetadataItemArray& a, const char* name, uint16_t tag, const R& record) {
    // The rows have different types, so the table is a tuple and is searched by calling RowItem on
    // every row. A tag the table lacks appends nothing.
    std::apply([&](const auto&... row) { (RowItem(a, name, tag, record, row), ...); }, exif_detail::TagsOf(record));
}

// The directory's rows that are items of their own, in table order.
template <class R>
void TaggedItems(SMetadataItemArray& a, const R& record, int group, bool jpeg = true) {
    // The name table decides which tags are written, their names and their order; the record's own
    // table supplies member and type. A tag must stand in both to become an item.
    for (const SExifTagName& t : ExifTagNames(group)) {
        if (!t.bItem) continue;
        if (!jpeg && t.wTag >= 40091 && t.wTag <= 40095) continue;  // the WinXp texts are JPEG's only
        TaggedItem(a, t.pszName, t.wTag, record);
    }
}

// Chains behind hNext nest inside their predecessor's group. A chain is
// followed at most this far, so that a cyclic one ends.
constexpr int kMaxChain = 64;

// A chain of two gives start, items of the first, start, items of the second, end, end. Each
// record stays locked while its successors are walked. Depth runs from 0 to 63, so records beyond
// the 64th are left out.
void GpsItems(SMetadataItemArray& a, IBinAccessor* block, int depth = 0) {
    if (!block || depth >= kMaxChain) return;
    const TRecordLock<SExifGPS> gps(block);
    // The lock is tested before Begin, so a record that cannot be locked leaves no half-open group
    // behind.
    if (!gps) return;
    Begin(a, "IFD", kit::kGroupGpsIfd);
    TaggedItems(a, *gps, kit::kGroupGpsIfd);
    GpsItems(a, gps->hNext, depth + 1);
    End(a, "IFD", kit::kGroupGpsIfd);
}

// Works as GpsItems does, with the same nesting and the same chain limit. A null block is
// accepted, which is why ExifIfdItems passes its link unchecked.
void InteropItems(SMetadataItemArray& a, IBinAccessor* block, int depth = 0) {
    if (!block || depth >= kMaxChain) return;
    const TRecordLock<SExifInterOp> interop(block);
    if (!interop) return;
    Begin(a, "IFD", kit::kGroupInteropIfd);
    TaggedItems(a, *interop, kit::kGroupInteropIfd);
    InteropItems(a, interop->hNext, depth + 1);
    End(a, "IFD", kit::kGroupInteropIfd);
}

// Takes the field as plain bytes, so nCount is a byte count here, and both size and count shrink
// to what the block really holds.
void VarBytes(SMetadataItemArray& a, const char* name, uint32_t id, const SExifVarField& field) {
    if (!field.bPresent || !field.hData || field.nCount == 0) return;
    std::vector<BYTE> bytes(field.nCount);
    const size_t got = exif_detail::CopyOutOfBlock(field.hData, bytes.data(), bytes.size());
    if (got) Append(a, name, id, kKindValue, kit::kTypeUndefined, bytes.data(), got, static_cast<uint32_t>(got), 0);
}

void MakerNoteItems(SMetadataItemArray& a, IBinAccessor* block) {
    const TRecordLock<SExifMakerNote> note(block);
    if (!note) return;
    // An absent kind counts as 0, the case in which the note is written as one binary value
    // instead of entry by entry.
    const uint32_t kind = note->MakerNoteKind.bPresent ? note->MakerNoteKind.value[0] : 0;
    // Without a kind and without data there would be only an empty group, so nothing is written.
    if (kind == 0 && !note->MakerNoteData.bPresent) return;
    Begin(a, "IFD", kit::kGroupMakerNote);
    if (note->MakerNoteKind.bPresent) ShortValue(a, "MakerNoteType", 1, static_cast<uint16_t>(kind), 0);
    if (kind == 0) {
        VarBytes(a, "MakerNoteBinary", 1000, note->MakerNoteData);
    } else {
        if (kind != 1) VarBytes(a, "MakerNotePrefix", 2, note->MakerNotePrefix);
        const CLockedBlock entries(note->hItems);
        // The stored entry count is capped by the whole entries that fit in the block. An empty
        // list makes no entries group.
        const size_t n = std::min<size_t>(note->nItems, entries.Size() / sizeof(SExifMakerNoteEntry));
        if (n > 0) {
            Begin(a, "IFD", kit::kGroupMakerNoteEntries);
            const auto* entry = reinterpret_cast<const SExifMakerNoteEntry*>(entries.Data());
            for (size_t i = 0; i < n; ++i) {
                const SExifMakerNoteEntry& e = entry[i];
                const int kitType = KitTypeOfTiff(static_cast<int>(e.nType));
                const CLockedBlock value(e.hData);
                // An entry with an unknown type or no readable value is skipped on its own; the
                // entries after it are still written.
                if (!kitType || !value) continue;
                const size_t size = std::min<size_t>(e.nSize, value.Size());
                // The name is copied: the entry's block is unlocked once the walk is done.
                a.names.emplace_back(e.szName, strnlen(e.szName, sizeof(e.szName)));
                // The item keeps a pointer into `names`, so strings there must neither move nor be
                // removed while the array lives.
                Append(a, a.names.back().c_str(), e.nTag, kKindValue, static_cast<uint32_t>(kitType), value.Data(), size,
                       e.nCount, e.nReserved);
            }
            End(a, "IFD", kit::kGroupMakerNoteEntries);
        }
    }
    End(a, "IFD", kit::kGroupMakerNote);
}

void ExifIfdItems(SMetadataItemArray& a, IBinAccessor* block) {
    const TRecordLock<SExifSub> sub(block);
    if (!sub) return;
    Begin(a, "IFD", kit::kGroupExifIfd);
    TaggedItems(a, *sub, kit::kGroupExifIfd);
    // Interop and maker note go in before the End, so their groups nest inside the Exif one.
    InteropItems(a, sub->hInterOp);
    if (sub->hMakerNote) MakerNoteItems(a, sub->hMakerNote);
    End(a, "IFD", kit::kGroupExifIfd);
}

// Writes the same three tags that the main record may have, under the group of IFD1.
// MetadataValueCallback relies on these coming after the main record's.
void ThumbnailResolutionItems(SMetadataItemArray& a, IBinAccessor* block) {
    const TRecordLock<SExifThumbRes> res(block);
    if (!res) return;
    Begin(a, "IFD", kit::kGroupIfd1);
    // One rational is a single element of 8 bytes: two 32-bit numbers, numerator and denominator.
    if (res->XResolution.bPresent) Append(a, "XResolution", 282, kKindValue, kit::kTypeRational, res->XResolution.value, 8, 1, 0);
    if (res->YResolution.bPresent) Append(a, "YResolution", 283, kKindValue, kit::kTypeRational, res->YResolution.value, 8, 1, 0);
    if (res->ResolutionUnit.bPresent) Append(a, "ResolutionUnit", 296, kKindValue, kit::kTypeShort, res->ResolutionUnit.value, 2, 1, 0);
    End(a, "IFD", kit::kGroupIfd1);
}

// The caller's pointer becomes null, so a repeated reset deletes null, which does nothing.
void FreeArray(SMetadataItemArray*& array) {
    delete array;
    array = nullptr;
}

}  // namespace

// ---- Building ------------------------------------------------------------------------

int AddIptcItems(const CIptcEntryList* iptc, SMetadataItemArray** ppArray, int kitFormat) {
    // Appends to an existing array only and never creates one; 0 means there was none. A null list
    // still yields the surrounding groups and record 2 with its version.
    if (!ppArray || !*ppArray) return 0;
    SMetadataItemArray& a = **ppArray;
    // Any TIFF, Exif form or not, keeps IPTC in its Photoshop resources.
    const int base = kit::FormatOf(kitFormat);
    const bool tiff = kitFormat == kTiffExif || kitFormat == kTiffLzwExif || base == kit::kFormatTiff ||
                      base == kit::kFormatTiffExif;
    if (tiff) {
        Begin(a, "PhotoshopResources", kit::kGroupPhotoshopResources);
    } else {
        Begin(a, "APP13", kit::kSegmentApp13);
        ShortValue(a, "APP13_DATASIZE", kit::kItemApp13Size, 0);
        // The 13 characters are counted without the terminating zero.
        Append(a, "PHOTOSHOP_HEADER", kit::kItemPhotoshopHeader, kKindValue, kit::kTypeAscii, "Photoshop 3.0", 13, 13, 0);
    }
    Begin(a, "PhotoshopImageResource", kit::kGroupResourceIptc);
    ShortValue(a, "PhotoshopImageResourceSize", kit::kGroupResourceIptc, 0);
    Begin(a, "IPTC", kit::kGroupIptc);
    // Each record's entries, record 1 (the envelope: the texts' character set) first.
    for (const DWORD record : {1u, 2u}) {
        // Record 1 is left out when it has no entries, while record 2 is always opened. Entries of
        // any other record number match neither pass and are not written.
        const bool any = iptc && std::any_of(iptc->m_entries.begin(), iptc->m_entries.end(),
                                             [&](const CIptcEntry& e) { return e.m_dwRecord == record; });
        if (record == 1 && !any) continue;
        Begin(a, "IPTC_RECORD", record);
        // The envelope's version is 4, the application record's 2.
        ShortValue(a, "RecordVersion", 0, record == 1 ? 4 : 2, 0);
        if (iptc)
            for (const CIptcEntry& entry : iptc->m_entries) {
                // Entries keep their list order within a record, and repeated datasets each become
                // an item of their own.
                if (entry.m_dwRecord != record) continue;
                const char* text = entry.m_strText.GetString();
                // The text ends at its first zero byte, its length or the limit, whichever comes
                // first: 2500 bytes without a zero give 2000.
                const size_t n = strnlen(text, std::min<size_t>(kIptcTextLimit, size_t(entry.m_strText.GetLength())));
                const char* name = nullptr;
                if (record == 2) IptcDatasetName(static_cast<int>(entry.m_dwDataset), &name);
                StringValue(a, record == 1 ? "CodedCharacterSet" : name, entry.m_dwDataset, std::string(text, n));
            }
        End(a, "IPTC_RECORD", record);
    }
    End(a, "IPTC", kit::kGroupIptc);
    End(a, "PhotoshopImageResource", kit::kGroupResourceIptc);
    // The closing must take the same branch as the opening above, or the groups no longer match.
    if (tiff) End(a, "PhotoshopResources", kit::kGroupPhotoshopResources);
    else End(a, "APP13", kit::kSegmentApp13);
    return 1;
}

int AddCommentItems(const CString& comment, SMetadataItemArray** ppArray) {
    if (!ppArray || !*ppArray) return 0;
    SMetadataItemArray& a = **ppArray;
    // A JPEG segment states its length in 16 bits and counts those two bytes too, which leaves
    // 65535 - 2 = 65533 for the text. A longer comment is cut there.
    const size_t length = std::min<size_t>(size_t(comment.GetLength()), 65533);
    Begin(a, "COM", kit::kSegmentCom);
    ShortValue(a, "COM_DATASIZE", kit::kItemComSize, static_cast<uint16_t>(length), 0);
    if (length)
        Append(a, "Comment", kit::kSegmentCom, kKindValue, kit::kTypeAscii, comment.GetString(), length,
               static_cast<uint32_t>(length), 0);
    End(a, "COM", kit::kSegmentCom);
    return 0;
}

// Needs a tree that can be locked: without one neither the IPTC entries nor the comment are added.
// It also changes the tree, whose DateTime becomes the current local time.
void AddExifItems(SMetadataItemArray** ppArray, unsigned char kitFormat, const CIptcEntryList* iptc,
                  QmmHandle& exifMain, const CString& comment) {
    if (!ppArray || !exifMain.Get()) return;
    const bool jpeg = kitFormat != kTiffExif;
    const TRecordLock<SExifMain> main(exifMain.Get());
    if (!main) return;
    // Created only once the record is locked, so a failure before this leaves a null pointer and
    // SetMetadataWriteCallbacks registers nothing. An array that already exists is extended.
    if (!*ppArray) *ppArray = new SMetadataItemArray;
    SMetadataItemArray& a = **ppArray;
    Begin(a, "EXIF", kitFormat);
    if (jpeg) {
        Begin(a, "APP1", kit::kSegmentApp1);
        // The 5 bytes are the four letters and the terminating zero of the literal.
        Append(a, "EXIF_HEADER", kit::kItemExifHeader, kKindValue, kit::kTypeAscii, "Exif", 5, 1, 1);
        // 0x49 0x49 is "II", TIFF's mark for little-endian byte order.
        const BYTE header[4] = {0x49, 0x49, 0, 0};
        Append(a, "TIF_HEADER", kit::kItemTiffHeader, kKindValue, kit::kTypeShort, header, 4, 1, 1);
    }
    Begin(a, "IFD", kit::kGroupIfd0);
    // The tree takes the time of the write.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // A result such as "2024:05:01 12:34:56" has 19 characters, and the terminating zero fills the
    // 20th byte. If the local time cannot be had, a DateTime already in the tree is kept and
    // written.
    if (localtime_r(&now, &local) &&
        std::strftime(reinterpret_cast<char*>(main->DateTime.value), 20, "%Y:%m:%d %H:%M:%S", &local) == 19) {
        main->DateTime.value[19] = 0;
        main->DateTime.bPresent = 1;
    }
    if (main->DateTime.bPresent)
        Append(a, "Datetime", 306, kKindValue, kit::kTypeAscii, main->DateTime.value, 20, 20, 0);
    TaggedItems(a, *main, kit::kGroupIfd0, jpeg);
    // TIFF keeps IPTC inside IFD0, so it is added before that group closes. JPEG gives it a
    // segment of its own, added after APP1 has ended. The comment is written for JPEG only.
    if (!jpeg && iptc) AddIptcItems(iptc, ppArray, kTiffExif);
    if (main->hExifSub) ExifIfdItems(a, main->hExifSub);
    if (main->hGPS) GpsItems(a, main->hGPS);
    End(a, "IFD", kit::kGroupIfd0);
    if (jpeg) {
        // IFD1 follows IFD0 instead of nesting in it, hence after the End above.
        if (main->hThumbRes) ThumbnailResolutionItems(a, main->hThumbRes);
        End(a, "APP1", kit::kSegmentApp1);
        if (iptc) AddIptcItems(iptc, ppArray, kitFormat);
        if (comment.GetLength() > 0) AddCommentItems(comment, ppArray);
    }
    End(a, "EXIF", kitFormat);
}

// Without a holder or a tree this succeeds and leaves the registered callbacks as they are. The
// kit gets the holder itself as private pointer, so it must not go away before
// ResetMetadataWriteCallbacks.
CErrorAutoThrow SetMetadataWriteCallbacks(QmmHandle& exifMain, const CString& comment, SMetadataWriteHolder* holder,
                                          unsigned char kitFormat) {
    if (!holder || !exifMain.Get()) return CErrorAutoThrow();
    try {
        AddExifItems(&holder->pArray, kitFormat, holder->pIptc, exifMain, comment);
    } catch (const CQException&) {
        // The items made so far are written.
    } catch (const std::bad_alloc&) {
    }
    if (holder->pArray) {
        // Cursor and depth start afresh, but the pending flags do not: an array serves one save,
        // and items already handed out do not come again.
        holder->pArray->nNext = 0;
        holder->pArray->nDepth = 0;
        IG_fltr_metad_callback_set(holder, MetadataValueCallback, MetadataNextItemCallback, nullptr);
    }
    return CErrorAutoThrow();
}

CErrorAutoThrow ResetMetadataWriteCallbacks(SMetadataItemArray** ppArray) {
    // Unregistering comes first, so the kit holds no callback that could reach the array once it
    // is freed. Passing the address of the holder's own pArray clears the holder's pointer as
    // well.
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
    if (ppArray) FreeArray(*ppArray);
    return CErrorAutoThrow();
}

// Counts pending items only, so the result shrinks as the callbacks hand items out; for the full
// size, ask before the save.
uint32_t GetMetadataItemsSize(const SMetadataItemArray* array) {
    if (!array) return 0;
    // The sum is kept in 64 bits so that it is capped at UINT32_MAX on return instead of wrapping
    // round.
    uint64_t total = 0;
    for (const SMetadataItem& item : array->items) {
        if (!item.bPending) continue;
        const int element = kit::KitTypeSize(static_cast<int>(item.nType));
        if (element > 0) total += uint64_t(element) * item.nCount;
        else if (item.nId == kit::kItemExifHeader) total += 5;
        else if (item.nId == kit::kItemApp1Size || item.nId == kit::kSegmentApp1) total += 2;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

namespace {

// What a failed metadata write means.
constexpr SKitErrorRow kMetadataErrors[] = {
    {kit::kErrOutOfMemory, eErrOutOfMemory},
    {kit::kErrUserAbort, eErrUserAbort},
    {kit::kErrFormatUnsupported, eErrNotSupported},
    {kit::kErrSaveUnsupported, eErrNotSupported},
    {kit::kErrSaveOptionUnsupported, eErrNotSupported},
    {kit::kErrCompressionUnsupported, eErrNotSupported},
    {kit::kErrFileOpen, eErrFileOpen},
    {kit::kErrFileRead, eErrKitFileRead},
    {kit::kErrFileDelete, eErrFileDelete},
    {kit::kErrNoFileName, eErrNoFileName},
    {kit::kErrFileAccess, eErrKitFileAccess},
    // The stand-in's own codes for a source that cannot be read: not the write's fault.
    {kit::kErrCorruptData, eErrFileRead},
    {kit::kErrNoSuchPage, eErrFileRead},
    {kit::kErrBadArgument, eErrInvalidParameter},
};

}  // namespace

// Only the kit's first error decides the result, however many were counted. A count of 0 or less
// is success.
CErrorAutoThrow MapImageGearError(int errorCount) {
    if (errorCount <= 0) return CErrorAutoThrow();
    return CErrorAutoThrow(MapKitError(KitFirstError(), kMetadataErrors, eErrFileWrite));
}

// ---- Serving the kit ---------------------------------------------------------------

int MetadataNextItemCallback(void* priv, int, const char** name, int* id, int* kind, BYTE** data, int* type,
                             int* count, int* kitFlag) {
    auto* holder = static_cast<SMetadataWriteHolder*>(priv);
    if (!holder || !holder->pArray || !name || !id || !kind || !data || !type || !count || !kitFlag) return 0;
    SMetadataItemArray& a = *holder->pArray;
    // Items that MetadataValueCallback has already given are stepped over. Of three items with the
    // second one gone, successive calls give the first, then the third, then return 0.
    uint32_t i = a.nNext;
    while (i < a.items.size() && !a.items[i].bPending) ++i;
    if (i >= a.items.size()) {
        // Parks the cursor at the end, so later calls return 0 without searching again.
        a.nNext = static_cast<uint32_t>(a.items.size());
        return 0;
    }
    SMetadataItem& item = a.items[i];
    *name = item.pszName;
    *id = static_cast<int>(item.nId);
    *kind = static_cast<int>(item.nKind);
    *data = item.pData;
    *type = static_cast<int>(item.nType);
    *count = static_cast<int>(item.nCount);
    *kitFlag = static_cast<int>(item.nKitFlag);
    // Cleared so that a later lookup by id does not give the same item twice. The data pointer
    // handed out still belongs to the array and is valid until the reset.
    item.bPending = 0;
    a.nNext = i + 1;
    return 1;
}

int MetadataValueCallback(void* priv, int, int, int id, int kind, BYTE*, int, int, int a9, BYTE** data, int* type,
                          int* count) {
    auto* holder = static_cast<SMetadataWriteHolder*>(priv);
    if (!holder || !holder->pArray) return 0;
    SMetadataItemArray& a = *holder->pArray;
    // Group marks supply no data here; they only keep the depth, by which the test below tells
    // whether a value lies inside a group.
    if (kind == kKindStart) {
        ++a.nDepth;
        return 0;
    }
    if (kind == kKindEnd) {
        // An end without a start leaves the depth at 0.
        if (a.nDepth) --a.nDepth;
        return 0;
    }
    if (kind != kKindValue || a9 != 0 || a.nDepth < 1 || !data || !type || !count) return 0;
    // Matching the kind matters because groups and values can share an id: the comment's text has
    // the same id as the group around it. The result is the array's size when nothing matches.
    auto next = [&](size_t from) {
        for (size_t i = from; i < a.items.size(); ++i)
            if (a.items[i].nId == uint32_t(id) && a.items[i].nKind == kKindValue) return i;
        return a.items.size();
    };
    // The first request for 282 gets the main record's item. The next one finds that no longer
    // pending and moves on to the thumbnail's, and a third returns 0. For ids other than the three
    // resolution tags, only the first value item is considered.
    size_t i = next(0);
    // The resolution tags come again in the thumbnail's group.
    if (i < a.items.size() && !a.items[i].bPending && (id == 282 || id == 283 || id == 296)) i = next(i + 1);
    if (i >= a.items.size()) return 0;
    SMetadataItem& item = a.items[i];
    // An item without data is refused but stays pending, so MetadataNextItemCallback can still
    // deliver it.
    if (!item.bPending || !item.pData) return 0;
    *data = item.pData;
    *type = static_cast<int>(item.nType);
    *count = static_cast<int>(item.nCount);
    item.bPending = 0;
    return 1;
}

// Has the signature of MetadataValueCallback but answers 0 to every request, so it supplies no
// value.
int NoMetadataValueCallback(void*, int, int, int, int, BYTE*, int, int, int, BYTE**, int*, int*) { return 0; }
