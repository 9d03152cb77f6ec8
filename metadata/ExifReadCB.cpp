/*
 * Turns the kit's metadata walk into an Exif tree and IPTC datasets and, separately, fills a
 * decoder's image information from the kit's tags. SetMetadataReadCallbacks gives a store an empty
 * main record and registers the store as callback context. Items then pass through
 * MetadataReadCallback and DispatchMetadataItem to DispatchValue, which picks a handler by root
 * group, top group and format. Most handlers store through SetTag, which looks the tag up in a
 * record's table, and sub-records are created when first needed. The group stack, the IPTC record
 * number and the announced segment sizes live in the store between items, so results depend on the
 * order of the walk.
 */
#include "metadata/ExifReadCB.h"

#include <algorithm>
#include <cmath>
#include <strings.h>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "metadata/ExifLocks.h"
#include "metadata/ExifTags.h"
#include "metadata/ExifTree.h"
#include "platform/imagingkit/ImagingKit.h"
#include "platform/memory/LockedBlock.h"

using namespace exif_detail;

namespace {

constexpr int kThumbnailOffset = 513;
constexpr int kThumbnailLength = 514;
constexpr int kMaxGpsTag = 30;
constexpr int kTimeStampItem = 6158;

// One value item: its elements and how many bytes of them the kit handed over.
struct SItem {
    int id;
    int tiffType;
    uint32_t count;
    // Borrowed memory: it belongs to the kit, or to the caller's stack in HandleTimeStampItem.
    // Handlers copy whatever they keep.
    const uint8_t* data;
    uint64_t bytes;  // count x element size: nothing past this is read

    // Limits the claimed count to what the bytes can hold. An item of 16 one-byte elements read as
    // 8-byte rationals gives min(16, 16 / 8) = 2. A size of 0 gives 0 instead of dividing by zero.
    uint32_t ElementsOf(uint32_t size) const { return size ? static_cast<uint32_t>(std::min<uint64_t>(count, bytes / size)) : 0; }
    // Copies through memcpy because data need not be aligned for the type. There is no range
    // check, so i must stay below ElementsOf(2); U32 needs i below ElementsOf(4) in the same way.
    uint16_t U16(uint32_t i) const {
        uint16_t v;
        std::memcpy(&v, data + 2 * size_t(i), 2);
        return v;
    }
    uint32_t U32(uint32_t i) const {
        uint32_t v;
        std::memcpy(&v, data + 4 * size_t(i), 4);
        return v;
    }
    // A 16- or 32-bit value as the type says.
    uint32_t Widened(uint32_t i) const {
        // Signed shorts keep their sign: 0xFFFE (-2) becomes 0xFFFFFFFE, while the unsigned short
        // 0xFFFE becomes 0x0000FFFE. Every other type is read as four raw bytes.
        if (tiffType == eTypeShort) return U16(i);
        if (tiffType == eTypeSShort) return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(U16(i))));
        return U32(i);
    }
    // The bound to use with Widened: it picks the same element width, 2 bytes for the two short
    // types and 4 for the rest.
    uint32_t WidenedCount() const {
        return ElementsOf(tiffType == eTypeShort || tiffType == eTypeSShort ? 2 : 4);
    }
};

// GHND zero-fills the block, which is what makes a new record's links empty and its fields absent.
// Size 0 is raised to 1, so an empty value still gets a block of its own.
QmmHandle NewBlock(size_t size) {
    QmmHandle block = _QMM_GlobalAlloc(GHND, size ? size : 1, QMM_HERE);
    if (!block) ThrowQuorError(eErrOutOfMemory);
    return block;
}

// ---- value setters ----

template <size_t N>
void SetFixedBytes(TExifFixed<uint8_t, N>& field, const SItem& item) {
    // Extra elements are cut off at the field's N. Presence follows the count the item claims, not
    // the number of bytes copied; the other fixed setters keep the same rule.
    const uint32_t n = std::min<uint32_t>(item.ElementsOf(1), N);
    std::memcpy(field.value, item.data, n);
    if (item.count > 0) field.bPresent = 1;
}

template <size_t N>
void SetFixedShorts(TExifFixed<uint16_t, N>& field, const SItem& item) {
    const uint32_t n = std::min<uint32_t>(item.ElementsOf(2), N);
    for (uint32_t i = 0; i < n; ++i) field.value[i] = item.U16(i);
    if (item.count > 0) field.bPresent = 1;
}

template <size_t N>
void SetFixedShortsOrLongs(TExifFixed<uint32_t, N>& field, const SItem& item) {
    // Accepts both widths, since TIFF allows a dimension to be stored as SHORT or LONG. A SHORT
    // 640 is widened and stored as the 32-bit value 640.
    const uint32_t n = std::min<uint32_t>(item.WidenedCount(), N);
    for (uint32_t i = 0; i < n; ++i) field.value[i] = item.Widened(i);
    if (item.count > 0) field.bPresent = 1;
}

template <class T, size_t N>
void SetFixedRationals(TExifFixed<T, N>& field, const SItem& item) {
    const uint32_t n = std::min<uint32_t>(item.ElementsOf(8), N);
    // Signed and unsigned rationals are both two 32-bit numbers, so one 8-byte copy per element
    // serves tagRational and tagSRational alike.
    std::memcpy(field.value, item.data, size_t(n) * 8);
    if (item.count > 0) field.bPresent = 1;
}

// A new block for the field; the old value stays when it cannot be had.
void SetVarField(SExifVarField& field, const SItem& item, uint32_t elementSize) {
    // 4-byte fields also take short items. Three shorts in 6 bytes give n = 3 and a block of 12
    // bytes, each element widened in the loop below.
    const uint32_t n = elementSize == 4 ? item.WidenedCount() : item.ElementsOf(elementSize);
    QmmHandle block = NewBlock(size_t(n) * elementSize);
    {
        // The inner scope unlocks the block before its handle moves into the field. Everything
        // that can throw happens before StoreHandle, so a failure leaves hData, nCount and
        // bPresent as they were.
        CLockedBlock lock(block);
        if (!lock) ThrowQuorError(eErrOutOfMemory);
        uint8_t* out = lock.Data();
        if (elementSize == 4) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t v = item.Widened(i);
                std::memcpy(out + 4 * size_t(i), &v, 4);
            }
        } else if (n) {
            std::memcpy(out, item.data, size_t(n) * elementSize);
        }
    }
    StoreHandle(field.hData, block);
    // nCount is the number of elements really stored, which can be lower than the item's count.
    // Readers of the block can therefore rely on it.
    field.nCount = n;
    field.bPresent = 1;
}

// ---- rows of the tag tables ----

template <class R, class T, size_t N>
void StoreRow(R& record, const TFieldRow<R, TExifFixed<T, N>>& row, const SItem& item) {
    // The overload is chosen by the row's type and the setter by the field's element type.
    // Whatever is not an 8-, 16- or 32-bit unsigned integer goes to the rational setter, so a new
    // element type that is not 8 bytes wide needs a branch of its own.
    auto& field = record.*row.member;
    if constexpr (std::is_same_v<T, uint8_t>) SetFixedBytes(field, item);
    else if constexpr (std::is_same_v<T, uint16_t>) SetFixedShorts(field, item);
    else if constexpr (std::is_same_v<T, uint32_t>) SetFixedShortsOrLongs(field, item);
    else SetFixedRationals(field, item);
}

template <class R>
void StoreRow(R& record, const TFieldRow<R, SExifVarField>& row, const SItem& item) {
    // The element width comes from the table row, not from the item. Row types other than short
    // and long, such as text and undefined data, are stored as plain bytes.
    const uint32_t size = row.type == eTypeShort ? 2 : row.type == eTypeLong ? 4 : 1;
    SetVarField(record.*row.member, item, size);
}

// Pointers and hooks: the kit reports sub-IFDs as groups and the thumbnail's
// offsets as plain numbers, so these rows store nothing.
template <class R, class Sub>
void StoreRow(R&, const TLinkRow<R, Sub>&, const SItem&) {}
template <class R>
void StoreRow(R&, const THookRow<R>&, const SItem&) {}

// Fields a later item never replaces.
template <class R>
bool TakenOnlyWhileAbsent(const R& record, int tag) {
    // The first value wins for these tags. SetTag reports such an item as handled, so
    // HandleMainItem does not pass it on to the Exif sub-record.
    if constexpr (std::is_same_v<R, SExifMain>) {
        if (tag == 282) return record.XResolution.bPresent;
        if (tag == 283) return record.YResolution.bPresent;
        if (tag == 296) return record.ResolutionUnit.bPresent;
    } else if constexpr (std::is_same_v<R, SExifInterOp>) {
        if (tag == 1) return record.IOIndex.bPresent;
        if (tag == 2) return record.IOVersion.bPresent;
    }
    return false;
}

template <class R>
bool HasRow(int tag) {
    // TagsOf uses its argument only to select the table, so a temporary record will do. Link and
    // hook rows count as well, so true does not mean that SetTag would store anything.
    return std::apply([&](const auto&... row) { return ((row.tag == tag) || ...); }, TagsOf(R{}));
}

// Stores the item by its tag's row; false when the table has no row for it.
template <class R>
bool SetTag(R& record, const SItem& item) {
    if (TakenOnlyWhileAbsent(record, item.id)) return true;
    return std::apply(
        [&](const auto&... row) {
            // The comma turns the void StoreRow call into true, and || stops at the first matching
            // row. If a tag stood in a table twice, only its first row would be used.
            return ((row.tag == item.id && (StoreRow(record, row, item), true)) || ...);
        },
        TagsOf(record));
}

// A record created on demand under `link`.
template <class R>
void EnsureRecord(IBinAccessor*& link) {
    // An existing record is kept, so later items add to it. On failure NewBlock throws before the
    // link is touched.
    if (link) return;
    QmmHandle block = NewBlock(sizeof(R));
    StoreHandle(link, block);
}

// ---- handlers ----

void HandleInterOpItem(IBinAccessor*& interOp, const SItem& item) {
    // Tests the id before creating the record, so an unrelated tag does not leave an empty
    // interoperability record behind.
    if (item.id != 1 && item.id != 2 && (item.id < 4096 || item.id > 4098)) return;
    EnsureRecord<SExifInterOp>(interOp);
    TRecordLockOrThrow<SExifInterOp> record(interOp);
    SetTag(*record, item);
}

void HandleExifSubItem(IBinAccessor*& sub, const SItem& item) {
    // A tag of the Exif table, or the maker-note group itself, creates the sub-record. What
    // remains is tried as an interoperability tag.
    if (item.id == kit::kGroupMakerNote || HasRow<SExifSub>(item.id)) {
        EnsureRecord<SExifSub>(sub);
        TRecordLockOrThrow<SExifSub> record(sub);
        SetTag(*record, item);
        return;
    }
    if (item.id == kit::kGroupInteropIfd) return;
    if (!sub && item.id != 1 && item.id != 2 && (item.id < 4096 || item.id > 4098)) return;
    IBinAccessor* interOp = nullptr;
    if (sub) {
        // The lock has to last through the call, because hInterOp is a field inside the locked
        // block and HandleInterOpItem may write a new handle to it.
        TRecordLockOrThrow<SExifSub> record(sub);
        HandleInterOpItem(record->hInterOp, item);
        return;
    }
    // No sub-record exists yet, so the interoperability record is built on its own first and the
    // sub-record only once there is something to link.
    HandleInterOpItem(interOp, item);
    if (!interOp) return;
    QmmHandle owned;
    // Attach takes over the raw reference without adding one. From here owned is responsible for
    // the record until StoreHandle moves it into the link.
    owned.Attach(interOp);
    try {
        EnsureRecord<SExifSub>(sub);
    } catch (...) {
        // Frees the record together with the value blocks it links to; releasing the handle alone
        // would drop only the record's own block.
        FreeExifInterOp(owned);
        throw;
    }
    TRecordLockOrThrow<SExifSub> record(sub);
    StoreHandle(record->hInterOp, owned);
}

void HandleMainItem(SExifMain& main, SItem item) {
    if (!item.data) return;
    // Ids in this range are TIFF tags with 10000 added: 10282 becomes 282, the X resolution. The
    // item is a by-value copy, so the change stays local. A shifted id without a row in the main
    // table is dropped here and never reaches the sub-record.
    if (item.id >= 10000 && item.id <= 19998) {
        item.id -= 10000;
        if (!HasRow<SExifMain>(item.id)) return;
    }
    if (item.id == kThumbnailOffset || item.id == kThumbnailLength || item.id == kit::kGroupExifIfd ||
        item.id == kit::kGroupGpsIfd)
        return;
    // The main table has priority; only tags it does not know go on to the Exif sub-record, which
    // creates itself under hExifSub when needed.
    if (SetTag(main, item)) return;
    HandleExifSubItem(main.hExifSub, item);
}

void HandleGPSItem(SExifMain& main, const SItem& item) {
    if (item.id < 0 || item.id > kMaxGpsTag) return;
    try {
        EnsureRecord<SExifGPS>(main.hGPS);
    } catch (const CQException&) {
        return;  // the item is dropped without an error
    }
    TRecordLockOrThrow<SExifGPS> record(main.hGPS);
    SetTag(*record, item);
}

// Returns true when the item is dealt with, even if nothing was stored; false sends it on to
// HandleMainItem. Tags 259, 274, 513 and 514 are swallowed here so that the thumbnail's values do
// not overwrite those of the main image.
bool HandleThumbResItem(SExifMain& main, const SItem& item) {
    switch (item.id) {
        case 259: case 274: case 282: case 283: case 296: case 513: case 514: break;
        default: return false;
    }
    try {
        EnsureRecord<SExifThumbRes>(main.hThumbRes);
    } catch (const CQException&) {
        return true;
    }
    TRecordLock<SExifThumbRes> record(main.hThumbRes);
    if (!record) return true;
    // The first value of each kind is kept. The setters are called directly, without a tag table.
    if (item.id == 282 && !record->XResolution.bPresent) SetFixedRationals(record->XResolution, item);
    if (item.id == 283 && !record->YResolution.bPresent) SetFixedRationals(record->YResolution, item);
    if (item.id == 296 && !record->ResolutionUnit.bPresent) SetFixedShorts(record->ResolutionUnit, item);
    return true;
}

// Appends one entry to the maker note's list; the list stays consistent with its count.
void AppendMakerNoteEntry(SExifMakerNote& note, SExifMakerNoteEntry& entry) {
    // nItems is 16 bits wide, so the list ends at 65535 entries. Returning with entry.hData still
    // set tells the caller that the entry was not taken.
    if (note.nItems == UINT16_MAX) return;
    const size_t count = note.nItems;
    // The list grows by one entry by copying into a new array. note is not changed until the copy
    // is complete, so an exception leaves the old list and its count intact.
    QmmHandle array = NewBlock((count + 1) * sizeof(SExifMakerNoteEntry));
    {
        CLockedBlock to(array);
        if (!to) ThrowQuorError(eErrOutOfMemory);
        auto* out = reinterpret_cast<SExifMakerNoteEntry*>(to.Data());
        if (note.hItems && count) {
            CLockedBlock from(note.hItems);
            if (!from || from.Size() < count * sizeof(SExifMakerNoteEntry)) ThrowQuorError(eErrOutOfMemory);
            std::memcpy(out, from.Data(), count * sizeof(SExifMakerNoteEntry));
        }
        out[count] = entry;
    }
    entry.hData = nullptr;  // the array holds its reference now
    QmmHandle old;
    old.Attach(note.hItems);
    note.hItems = array.Detach();
    // Frees only the old array's own block. The entries' hData handles were copied bit by bit into
    // the new array, which now holds those references, so they must not be released here.
    if (old) _QMM_GlobalFree(old, QMM_HERE);
    note.nItems = static_cast<uint16_t>(count + 1);
}

void SetMakerNoteItem(IBinAccessor* noteBlock, const char* name, const SItem& item, unsigned flags) {
    TRecordLock<SExifMakerNote> record(noteBlock);
    if (!record) ThrowQuorError(eErrInvalidParameter);
    SExifMakerNote& note = *record;
    // The kind decides how later items are read, so it has to come first. Until item 1 has
    // supplied it, all other items are dropped. Its data is read as shorts whatever type the kit
    // reports.
    if (!note.MakerNoteKind.bPresent) {
        if (item.id == 1) SetFixedShortsOrLongs(note.MakerNoteKind, SItem{item.id, eTypeShort, item.count, item.data, item.bytes});
        return;
    }
    const uint32_t kind = note.MakerNoteKind.value[0];
    if (item.id == 2 && !note.MakerNotePrefix.bPresent && kind != 0 && kind != 1) {
        SetVarField(note.MakerNotePrefix, item, 1);
        return;
    }
    // Only kind 0 keeps item 1000 as raw data; for other kinds it is dropped. Once the data is
    // present, a further item 1000 becomes an ordinary list entry.
    if (item.id == 1000 && !note.MakerNoteData.bPresent) {
        if (kind == 0) SetVarField(note.MakerNoteData, item, 1);
        return;
    }
    SExifMakerNoteEntry entry{};
    entry.nReserved = flags;
    if (name) std::strncpy(entry.szName, name, sizeof entry.szName - 1);  // always terminated
    entry.nTag = static_cast<uint32_t>(item.id);
    entry.nType = static_cast<uint32_t>(item.tiffType);
    entry.nCount = item.count;
    // Takes the smaller of the size by TIFF type and the bytes available, multiplied in 64 bits to
    // avoid overflow. Type 3 with count 5 gives 10 bytes. An unknown type has size 0, so its entry
    // is dropped.
    const uint64_t size = std::min<uint64_t>(uint64_t(TiffTypeSize(item.tiffType)) * item.count, item.bytes);
    if (size == 0 || size > UINT32_MAX) return;
    entry.nSize = static_cast<uint32_t>(size);
    QmmHandle block = NewBlock(entry.nSize);
    {
        CLockedBlock lock(block);
        if (!lock) ThrowQuorError(eErrOutOfMemory);
        std::memcpy(lock.Data(), item.data, entry.nSize);
    }
    // From here the entry holds a raw reference that no destructor releases. It ends up in the
    // list or is freed below, after an exception or when the list is full.
    entry.hData = block.Detach();
    try {
        AppendMakerNoteEntry(note, entry);
    } catch (...) {
        QmmHandle data;
        data.Attach(entry.hData);
        _QMM_GlobalFree(data, QMM_HERE);
        throw;
    }
    if (entry.hData) {  // the list was full
        QmmHandle data;
        data.Attach(entry.hData);
        _QMM_GlobalFree(data, QMM_HERE);
    }
}

void HandleMakerNoteItem(SExifMain& main, const char* name, const SItem& item, unsigned flags) {
    // A maker note hangs under the Exif sub-record, so its items are dropped while no sub-record
    // exists.
    if (!main.hExifSub) return;
    // Keeps the sub-record locked during the calls below, since the hMakerNote link being filled
    // lies inside it.
    TRecordLockOrThrow<SExifSub> sub(main.hExifSub);
    EnsureRecord<SExifMakerNote>(sub->hMakerNote);
    SetMakerNoteItem(sub->hMakerNote, name, item, flags);
}

void HandleJfifItem(SExifMain& main, const SItem& item) {
    if (item.id >= kit::kItemJfifFirst && item.id <= kit::kItemJfifLast) main.bKitExifFlag = 1;
}

void HandleApp12Item(CMetaDataRead& store, const SItem& item) {
    if (item.id == kit::kItemApp12Size) {
        // The size item has to come before the segment, because the segment is stored only when
        // its count equals this number.
        if (item.ElementsOf(2) >= 1) store.m_nApp12Size = item.U16(0);
    } else if (item.id == kit::kSegmentApp12 && item.count == store.m_nApp12Size && item.bytes >= item.count) {
        QmmHandle block = _QMM_GlobalAlloc(GHND, item.count ? item.count : 1, QMM_HERE);
        if (!block) return;
        {
            CLockedBlock lock(block);
            if (!lock) return;
            std::memcpy(lock.Data(), item.data, item.count);
        }
        store.SetApp12Block(block);
    }
}

void HandleCommentItem(CMetaDataRead& store, const SItem& item) {
    if (item.id == kit::kItemComSize) {
        if (item.ElementsOf(2) >= 1) store.m_nTextSize = item.U16(0);
    } else if (item.id == kit::kSegmentCom && item.count != store.m_nTextSize) {
        // Only the length is recorded here, not the text. A segment whose count differs from the
        // announced size corrects it.
        store.m_nTextSize = item.count;
    }
}

void HandleCameraRawItem(SExifMain& main, const SItem& item) {
    switch (item.id) {
        case 2001: SetFixedShortsOrLongs(main.ImageWidth, item); break;
        case 2002: SetFixedShortsOrLongs(main.ImageHeight, item); break;
        case 2003: SetFixedShorts(main.BitsPerSample, item); break;
        case 2004: {
            if (item.WidenedCount() < 1) break;
            const uint32_t value = item.Widened(0);
            if (value == 0xFFFF8023u) main.PhotometricInterpretation.value[0] = 2;
            else if (value != 2 && value != 6) main.PhotometricInterpretation.value[0] = static_cast<uint16_t>(value);
            main.PhotometricInterpretation.bPresent = 1;
            break;
        }
        case 2007: SetVarField(main.Make, item, 1); break;
        case 2008: SetVarField(main.Model, item, 1); break;
        default: break;
    }
}

void HandleTimeStampItem(SExifMain& main, const SItem& item) {
    if (item.id != kTimeStampItem || item.WidenedCount() < 1) return;
    // Widened gives an unsigned 32-bit value, so the seconds are never negative. Zero counts as no
    // date.
    const std::time_t seconds = static_cast<std::time_t>(item.Widened(0));
    if (seconds == 0) return;
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return;
    char text[32] = {};
    // The Exif date form has exactly 19 characters, as in "2024:05:17 08:30:00". A five-digit year
    // would give 20 and is refused, so the copy always leaves the last of the field's 20 bytes
    // alone.
    if (std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local) != 19) return;
    std::memcpy(main.DateTime.value, text, 19);
    main.DateTime.bPresent = 1;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    // The same text is passed on as the original and the digitized date, as if the kit had
    // delivered both tags. The items point into the local buffer, which works because the setters
    // copy at once.
    HandleExifSubItem(main.hExifSub, SItem{36867, eTypeAscii, 19, bytes, 19});
    HandleExifSubItem(main.hExifSub, SItem{36868, eTypeAscii, 19, bytes, 19});
}

bool IsSegmentRoot(int root) { return root == kit::kFormatJpeg || root == kit::kSegmentApp12 || root == kit::kSegmentCom; }

void DispatchValue(CMetaDataRead& store, SExifMain& main, int format, const char* name, int kind,
                   const SItem& item, unsigned flags) {
    const int root = store.m_nRootGroup;
    const int top = store.TopGroup();
    // IPTC under any root (a TIFF or JPEG without Exif has one too): record 2's
    // datasets, and record 1's coded character set, which says how to read them.
    if (top == kit::kGroupIptc) {
        if ((store.m_nIptcRecord == 2 && item.id != 0 && item.id != 2) || (store.m_nIptcRecord == 1 && item.id == 90)) {
            const DWORD type = static_cast<DWORD>(store.m_nIptcRecord), id = static_cast<DWORD>(item.id);
            // The value is passed on as a length in bytes, clamped because the parameter is an
            // int.
            const int count = static_cast<int>(std::min<uint64_t>(item.bytes, INT32_MAX));
            store.AddMetadataItem(&type, name, &id, &count, item.data);
        }
        return;
    }
    if (root == kit::kFormatJpegExif || root == kit::kFormatTiffExif || root == kit::kFormatCameraRaw ||
        root == kit::kFormatTimeStamp) {
        // Chosen by the item's own format and run in addition to the switch below, so such an item
        // also goes through the handler of its group.
        if (format == kit::kFormatCameraRaw) HandleCameraRawItem(main, item);
        else if (format == kit::kFormatTimeStamp) HandleTimeStampItem(main, item);
        switch (top) {
            case kit::kGroupGpsIfd: HandleGPSItem(main, item); break;
            case kit::kGroupIfd1:
                if (!HandleThumbResItem(main, item)) HandleMainItem(main, item);
                break;
            case kit::kGroupMakerNote:
            case kit::kGroupMakerNoteEntries:
                if (store.IsInMakerNote()) HandleMakerNoteItem(main, name, item, flags);
                break;
            case kit::kSegmentApp0:
                if (kind == kit::kItemValue) HandleJfifItem(main, item);
                break;
            default: HandleMainItem(main, item); break;
        }
    } else if (IsSegmentRoot(root) && kind == kit::kItemValue) {
        // Once the store holds a block of the kind, later segments of that kind are ignored.
        if (top == kit::kSegmentApp12 && !store.HasApp12Block()) HandleApp12Item(store, item);
        else if (top == kit::kSegmentCom && !store.HasTextBlock()) HandleCommentItem(store, item);
    }
}

}  // namespace

int KitToTiffType(int kitType) {
    static const int kTable[34] = {0, 6, 1, 8, 3, 9, 4, 9, 4, 7, 7, 7, 7, 7, 12, 7, 2, 11, 0, 0, 0,
                                   6, 1, 8, 3, 9, 4, 1, 2, 5, 10, 11, 12, 7};
    // Kit type 4 gives 3, TIFF's SHORT. Entries of 0 mark kit types without a TIFF counterpart;
    // TiffTypeSize gives 0 for them too, so SetMakerNoteItem drops such items.
    return kitType >= 0 && kitType <= 33 ? kTable[kitType] : kitType;
}

uint32_t TiffTypeSize(int tiffType) {
    switch (tiffType) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

CErrorAutoThrow SetMetadataReadCallbacks(CMetaDataRead* store) {
    if (!store) return CErrorAutoThrow(eErrInvalidParameter);
    // Allocated before Reset, so that a failure leaves the store's earlier contents alone.
    QmmHandle main = _QMM_GlobalAlloc(GHND, sizeof(SExifMain), QMM_HERE);
    if (!main) return CErrorAutoThrow(eErrOutOfMemory);
    store->Reset();
    store->m_hExifMain = main;
    // The kit hands the store pointer back as context with every item, so the store must outlive
    // the registration, which ResetMetadataReadCallbacks ends.
    IG_fltr_metad_callback_set(store, nullptr, nullptr, &MetadataReadCallback);
    return CErrorAutoThrow();
}

CErrorAutoThrow ResetMetadataReadCallbacks() {
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
    return CErrorAutoThrow();
}

int MetadataReadCallback(void* context, int format, const char* name, int id, int kind, const void* data, int type,
                         int count, unsigned flags) {
    if (context) DispatchMetadataItem(static_cast<CMetaDataRead*>(context), format, name, id, kind, data, type, count, flags);
    return 0;
}

void DispatchMetadataItem(CMetaDataRead* store, int format, const char* name, int id, int kind, const void* data,
                          int type, int count, unsigned flags) {
    if (!store) return;
    try {
        QmmHandle tree;
        store->GetExifMain(&tree);
        // Without a tree nothing is tracked, not even the group stack.
        if (!tree) return;
        // The group is pushed before its value is handled and popped after it, so data that comes
        // with a start or end item is routed as part of that group.
        if (kind == kit::kItemGroupStart) store->PushGroup(id);
        if (data && count > 0) {
            const int tiffType = KitToTiffType(type);
            // The kit hands `count` elements of its type; for a type it has no size of, bytes.
            const uint32_t kitSize = static_cast<uint32_t>(std::max(0, kit::KitTypeSize(type)));
            const uint32_t size = kitSize ? kitSize : 1;
            // The byte total uses the kit's element size, not the TIFF type's, and is computed in
            // 64 bits: 3 elements of 4 bytes give 12. All later reads are bounded by it.
            const SItem item{id, tiffType, static_cast<uint32_t>(count), static_cast<const uint8_t*>(data),
                             uint64_t(size) * static_cast<uint32_t>(count)};
            // The main record stays locked for the whole dispatch, because handlers write fields
            // and links directly into it.
            TRecordLock<SExifMain> main(tree);
            if (main) {
                try {
                    // The inner catch stops a failed item here, so PopGroup below still runs and
                    // the group stack keeps step with the walk.
                    DispatchValue(*store, *main, format, name, kind, item, flags);
                } catch (const CQException&) {
                    // The item is lost; what was stored before stays.
                }
            }
        }
        if (kind == kit::kItemGroupEnd) store->PopGroup(id);
    } catch (...) {
        // Nothing reaches the kit.
    }
}

// ---- the tag callback ----

namespace {

constexpr char kKitDefaultComment[] = "Created by ImageGear, AccuSoft Corp.";

// At most `limit` bytes up to the first zero; the rest of the field zero-filled.
template <size_t N>
void CopyText(char (&field)[N], const void* data, unsigned count, size_t limit) {
    // Taking N - 1 at most leaves room for a terminating zero, which the memset below writes along
    // with the rest of the field.
    const size_t n = std::min<size_t>({count, limit, N - 1});
    const char* src = static_cast<const char*>(data);
    size_t length = 0;
    while (length < n && src[length]) ++length;
    std::memcpy(field, src, length);
    std::memset(field + length, 0, N - length);
}

bool IsDigits(const char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

// Expects characters that IsDigits has accepted. "2024" builds up as 2, 20, 202, 2024; four digits
// are the most that ReadDate passes, so the int cannot overflow.
int Number(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

void ReadDate(SCreatorData& creator, const void* data, unsigned count) {
    char text[64] = {};
    // The buffer starts zeroed and its last byte is never written, so the text stays terminated. A
    // text that ends early leaves zeros at the positions tested below and is refused.
    std::strncpy(text, static_cast<const char*>(data), std::min<size_t>(count, sizeof text - 1));
    if (text[4] != ':' || text[7] != ':' || text[13] != ':' || text[16] != ':' || text[10] != ' ') return;
    // Every field must be digits: anything else is no date.
    if (!IsDigits(text, 4) || !IsDigits(text + 5, 2) || !IsDigits(text + 8, 2) || !IsDigits(text + 11, 2) ||
        !IsDigits(text + 14, 2) || !IsDigits(text + 17, 2))
        return;
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 2024:05 becomes 124 and 4.
    t.tm_year = Number(text, 4) - 1900;
    t.tm_mon = Number(text + 5, 2) - 1;
    t.tm_mday = Number(text + 8, 2);
    t.tm_hour = Number(text + 11, 2);
    t.tm_min = Number(text + 14, 2);
    t.tm_sec = Number(text + 17, 2);
    t.tm_isdst = 0;
    const std::time_t value = std::mktime(&t);
    // mktime reads the fields as local time and returns -1 on failure. That, and any value that
    // does not fit the unsigned 32-bit field, is stored as 0.
    creator.tCreated = value > 0 && value <= std::time_t(UINT32_MAX) ? static_cast<uint32_t>(value) : 0;
}

template <class T>
bool First(const void* data, unsigned count, T& out) {
    // Refuses data shorter than T and leaves out unchanged; extra bytes are ignored. memcpy avoids
    // any need for alignment.
    if (count < sizeof(T)) return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

}  // namespace

void ImageInfoTagCallback(void* context, unsigned id, int type, const void* data, unsigned count) {
    // The context must have been registered as an SImageInfoRead pointer, since the cast from
    // void* cannot check it. In this callback count is a number of bytes, not of elements.
    auto* info = static_cast<SImageInfoRead*>(context);
    if (!info || !data || count == 0) return;
    try {
        SEncodeParms& parms = info->oEncodeParms;
        SCreatorData& creator = info->oCreatorData;
        uint32_t u32 = 0;
        uint16_t u16 = 0;
        uint8_t u8 = 0;
        switch (id) {
            case 117:
                if (First(data, count, u32)) parms.nVariant = (u32 == 0 || u32 == 2) ? 10 : 11;
                break;
            case 207:
                if (type != 2) break;
                CopyText(creator.szDescription, data, count, 2047);
                // The kit's own default comment, compared without regard to case, is not a
                // description by the user, so the field is emptied again.
                if (strcasecmp(creator.szDescription, kKitDefaultComment) == 0) creator.szDescription[0] = 0;
                break;
            case 253:
                if (!First(data, count, u16)) break;
                // The values are JPEG start-of-frame markers. 0xFFC0 and 0xFFC9 are both
                // sequential and share variant 70, but differ in nCompression because one uses
                // Huffman and the other arithmetic coding.
                switch (u16) {
                    case 0xFFC0: case 0xFFC1: parms.nVariant = 70, parms.nCompression = 12; break;
                    case 0xFFC2: parms.nVariant = 71, parms.nCompression = 12; break;
                    case 0xFFC3: parms.nVariant = 72, parms.nCompression = 1; break;
                    case 0xFFC9: parms.nVariant = 70, parms.nCompression = 11; break;
                    case 0xFFCA: parms.nVariant = 71, parms.nCompression = 11; break;
                    default: break;
                }
                break;
            case 401:
                if (!First(data, count, u8)) break;
                if (u8 == 0) parms.nVariant = 80;
                else if (u8 == 2 || u8 == 3) parms.nVariant = 81;
                else if (u8 == 5) parms.nVariant = 82;
                // The version is kept for every value, while nVariant changes only for those
                // listed: 4 sets nVersion to 4 and leaves the variant as it was.
                parms.nVersion = u8;
                break;
            case 1305:
                if (First(data, count, u16)) parms.wImageType = u16;
                break;
            case 4150:
                if (First(data, count, u16)) parms.nVersion = u16 == 0x1101 ? 1 : 2;
                break;
            case 10262:
                if (!First(data, count, u16)) break;
                if (u16 == 2) parms.nColorModel = 1;
                else if (u16 == 5) parms.nColorModel = 2;
                break;
            case 10269:
                if (type == 2) CopyText(creator.szTitle, data, count, 255);
                break;
            case 10270:
                if (type == 2) CopyText(creator.szDescription, data, count, 2047);
                break;
            case 10282:
            case 10283: {
                // X and Y resolution share one field, so the first usable value wins and a nonzero
                // resolution is left alone. 300/1 gives 300.0; a zero numerator or denominator is
                // ignored.
                if (type != 5 || count != 8 || std::fabs(info->oAttributes.dResolution) >= 0.0001) break;
                uint32_t r[2];
                std::memcpy(r, data, 8);
                if (r[0] > 0 && r[1] > 0) info->oAttributes.dResolution = double(r[0]) / r[1];
                break;
            }
            case 10296:
                if (!First(data, count, u16)) break;
                if (u16 == 2) info->oAttributes.nResolutionUnit = 1;
                else if (u16 == 3) info->oAttributes.nResolutionUnit = 2;
                break;
            case 10305:
                if (type == 2) CopyText(creator.szSoftware, data, count, 63);
                break;
            case 10306:
                // 19 is the length of the date text without its closing zero, and 63 is the most
                // ReadDate's buffer can hold beside a terminator.
                if (type == 2 && count >= 19 && count <= 63) ReadDate(creator, data, count);
                break;
            case 10315:
                if (type == 2) CopyText(creator.szArtist, data, count, 255);
                break;
            case 33432:
                if (type == 2) CopyText(creator.szCopyright, data, count, 255);
                break;
            case 33723:
                if (info->pIptcItems)
                    AddIptcDatasets(static_cast<const BYTE*>(data), info->pIptcItems,
                                    static_cast<int>(std::min<unsigned>(count, INT32_MAX)));
                // Makes a later tag 34377 be skipped, so the same datasets are not added a second
                // time.
                info->bIptcFromTag = true;
                break;
            case 34377: {
                const auto* p = static_cast<const BYTE*>(data);
                // Accepts only data that begins with the Photoshop resource 0x0404, which holds
                // IPTC. With an empty name its header takes 4 + 2 + 2 + 4 = 12 bytes for
                // signature, id, name and length, so the datasets start at p + 12.
                if (count < 12 || info->bIptcFromTag || std::memcmp(p, "8BIM", 4) != 0 || p[4] != 0x04 || p[5] != 0x04)
                    break;
                if (info->pIptcItems)
                    AddIptcDatasets(p + 12, info->pIptcItems, static_cast<int>(std::min<unsigned>(count - 12, INT32_MAX)));
                break;
            }
            default: break;
        }
    } catch (...) {
        // What was written before stays.
    }
}
