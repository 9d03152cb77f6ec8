#include "metadata/exifRead.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <tuple>
#include <type_traits>
#include <vector>

#include "metadata/ExifLocks.h"
#include "metadata/ExifRecords.h"
#include "metadata/ExifTags.h"
#include "metadata/ExifTree.h"
#include "platform/bytes/ByteOrder.h"

using namespace exif_detail;

namespace {

// The IFD kinds; each reads every stretch of the block at most once, so a
// chain that leads back into an IFD of its kind ends there.
enum EIfdKind { eIfdMain, eIfdSub, eIfdGPS, eIfdInterOp, eIfdMakerNote, eIfdMakerNoteItems, eIfdKinds };

// A real block holds a handful of IFDs; this many leaves room for long
// chains and stops a hostile block from making a record of every few bytes.
constexpr unsigned kMaxIfds = 256;
// Entries of a hostile block can all point at the same bytes: the value
// blocks of one parse never take more than a few times the block itself.
constexpr uint64_t kValueBudgetPerByte = 4;
constexpr uint64_t kValueBudgetExtra = 64 * 1024;

constexpr char kExifLead[6] = {'E', 'x', 'i', 'f', 0, 0};

struct SEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint64_t valuePos;  // position of the 4-byte value field in the block
    uint32_t value;     // the value field as a number (an offset for values beyond 4 bytes)
};

// One IFD as far as it lies inside the block.
struct SIfd {
    uint64_t entries;   // position of the first entry
    uint32_t count;     // entries inside the block
    uint32_t next;      // next-IFD offset, 0 when it ends the chain or is cut off
};

// What IFD0 and its chain keep of the thumbnail tags until both are read.
struct SThumbnailTags {
    bool bOffset = false;
    bool bLength = false;
    uint32_t nOffset = 0;
};

// Frees a part of the tree still held here when the scope ends (an exception
// leaves it unlinked).
class COwnedPart {
public:
    explicit COwnedPart(CErrorAutoThrow (*free)(QmmHandle&)) : m_pfnFree(free) {}
    ~COwnedPart() {
        if (m_handle) m_pfnFree(m_handle);
    }
    COwnedPart(const COwnedPart&) = delete;
    COwnedPart& operator=(const COwnedPart&) = delete;
    QmmHandle& Handle() { return m_handle; }

private:
    QmmHandle m_handle;
    CErrorAutoThrow (*m_pfnFree)(QmmHandle&);
};

// Replaces a link by a new part, freeing the part it held.
void ReplaceLink(IBinAccessor*& link, QmmHandle& part, CErrorAutoThrow (*free)(QmmHandle&)) {
    QmmHandle old;
    old.Attach(link);
    link = part.Detach();
    free(old);
}

// What frees a chain of records of kind R.
template <class R>
constexpr auto FreeOf() {
    if constexpr (std::is_same_v<R, SExifSub>) return &FreeExifSub;
    else if constexpr (std::is_same_v<R, SExifGPS>) return &FreeExifGPS;
    else return &FreeExifInterOp;
}

class CExifParser {
public:
    CExifParser(const uint8_t* block, uint64_t size, uint64_t base, bool swap)
        : m_pBlock(block),
          m_nSize(size),
          m_nBase(base),
          m_bSwap(swap),
          m_nValueBudget(size * kValueBudgetPerByte + kValueBudgetExtra) {}

    template <class R>
    void ReadIfdChain(uint64_t first, QmmHandle& head);

private:
    bool Fits(uint64_t pos, uint64_t length) const { return pos <= m_nSize && length <= m_nSize - pos; }
    uint16_t Word(uint64_t pos) const {
        const uint8_t* p = m_pBlock + pos;
        return m_bSwap ? LoadBE16(p) : LoadLE16(p);
    }
    uint32_t DWord(uint64_t pos) const {
        const uint8_t* p = m_pBlock + pos;
        return m_bSwap ? LoadBE32(p) : LoadLE32(p);
    }
    uint64_t FromBase(uint32_t offset) const { return m_nBase + offset; }
    bool TakeBudget(uint64_t bytes) {
        if (bytes > m_nValueBudget) return false;
        m_nValueBudget -= bytes;
        return true;
    }

    bool OpenIfd(uint64_t at, EIfdKind kind, SIfd& ifd);
    SEntry Entry(uint64_t pos) const;
    bool Locate(const SEntry& e, uint64_t declared, uint64_t count, uint64_t elementSize, uint64_t& pos) const;

    template <class R>
    void WalkIfdEntries(const SIfd& ifd, IBinAccessor* record);
    template <class R>
    void HandleTag(R& record, const SEntry& e, SThumbnailTags& thumbnail);
    template <class R, class F>
    void ReadRow(R& record, const TFieldRow<R, F>& row, const SEntry& e, SThumbnailTags&) {
        ReadField(record.*row.member, row.type, e);
    }
    template <class R, class Sub>
    void ReadRow(R& record, const TLinkRow<R, Sub>& row, const SEntry& e, SThumbnailTags&) {
        ReadLinkedChain<Sub>(record.*row.member, e, FreeOf<Sub>());
    }
    template <class R>
    void ReadRow(R& record, const THookRow<R>& row, const SEntry& e, SThumbnailTags& thumbnail);
    void HandleMakerNoteTag(SExifMakerNote& record, const SEntry& e);

    template <class R>
    void ReadLinkedChain(IBinAccessor*& link, const SEntry& e, CErrorAutoThrow (*free)(QmmHandle&));
    void ReadMakerNote(SExifSub& record, const SEntry& e);
    void ReadMakerNoteItems(uint64_t at, SExifMakerNote& note);
    void ReadThumbnail(SExifMain& record, const SThumbnailTags& tags);

    template <size_t N>
    void ReadFixedBytes(TExifFixed<uint8_t, N>& field, const SEntry& e);
    template <size_t N>
    void ReadFixedShorts(TExifFixed<uint16_t, N>& field, const SEntry& e);
    template <size_t N>
    void ReadFixedLongs(TExifFixed<uint32_t, N>& field, const SEntry& e, bool shortsToo = false);
    template <size_t N>
    void ReadFixedShortsOrLongs(TExifFixed<uint32_t, N>& field, const SEntry& e) {
        ReadFixedLongs(field, e, true);
    }
    template <class T, size_t N>
    void ReadFixedRationals(TExifFixed<T, N>& field, const SEntry& e);

    // A field as its row reads it: by the kind of field, variable fields also by the row's type.
    template <class T, size_t N>
    void ReadField(TExifFixed<T, N>& field, ETiffType, const SEntry& e) {
        if constexpr (std::is_same_v<T, uint8_t>) ReadFixedBytes(field, e);
        else if constexpr (std::is_same_v<T, uint16_t>) ReadFixedShorts(field, e);
        else if constexpr (std::is_same_v<T, uint32_t>) ReadFixedShortsOrLongs(field, e);
        else ReadFixedRationals(field, e);
    }
    void ReadField(SExifVarField& field, ETiffType type, const SEntry& e) {
        if (type == eTypeShort) ReadVarShorts(field, e);
        else if (type == eTypeLong) ReadVarShortsOrLongs(field, e);
        else ReadVarBytes(field, e);
    }

    void ReadVar(SExifVarField& field, const SEntry& e, uint64_t count, unsigned fileSize, unsigned memSize);
    void ReadVarBytes(SExifVarField& field, const SEntry& e) { ReadVar(field, e, e.count, 1, 1); }
    void ReadVarShorts(SExifVarField& field, const SEntry& e) { ReadVar(field, e, e.count, 2, 2); }
    void ReadVarLongs(SExifVarField& field, const SEntry& e) { ReadVar(field, e, e.count, 4, 4); }
    void ReadVarShortsOrLongs(SExifVarField& field, const SEntry& e) {
        ReadVar(field, e, e.count, e.type == eTypeShort ? 2 : 4, 4);
    }

    const uint8_t* m_pBlock;
    uint64_t m_nSize;
    uint64_t m_nBase;
    bool m_bSwap;
    uint64_t m_nValueBudget;
    unsigned m_nIfds = 0;
    struct SRange {
        uint64_t begin, end;
    };
    std::vector<SRange> m_read[eIfdKinds];
};

// ---- IFDs ----

bool CExifParser::OpenIfd(uint64_t at, EIfdKind kind, SIfd& ifd) {
    if (m_nIfds >= kMaxIfds || !Fits(at, 2)) return false;
    const uint32_t declared = Word(at);
    // Entries cut off by the end of the block are not read, nor is the next-IFD field after them.
    const uint64_t room = (m_nSize - at - 2) / 12;
    ifd.entries = at + 2;
    ifd.count = uint32_t(std::min<uint64_t>(declared, room));
    if (ifd.count == 0) return false;
    const uint64_t nextPos = ifd.entries + 12 * uint64_t(ifd.count);
    const bool whole = ifd.count == declared && Fits(nextPos, 4);
    ifd.next = whole ? DWord(nextPos) : 0;
    const SRange range = {at, nextPos + (whole ? 4 : 0)};
    for (const SRange& seen : m_read[kind])
        if (range.begin < seen.end && seen.begin < range.end) return false;
    m_read[kind].push_back(range);
    ++m_nIfds;
    return true;
}

SEntry CExifParser::Entry(uint64_t pos) const {
    return SEntry{Word(pos), Word(pos + 2), DWord(pos + 4), pos + 8, DWord(pos + 8)};
}

// Where the first `count` of the entry's `declared` elements of `elementSize`
// bytes are: in the value field when all `declared` fit into its 4 bytes,
// else at base plus the offset the value field holds. False when they do
// not lie inside the block.
bool CExifParser::Locate(const SEntry& e, uint64_t declared, uint64_t count, uint64_t elementSize,
                         uint64_t& pos) const {
    if (declared * elementSize <= 4) {
        pos = e.valuePos;
        return true;
    }
    pos = FromBase(e.value);
    return Fits(pos, count * elementSize);
}

template <class R>
void CExifParser::ReadIfdChain(uint64_t first, QmmHandle& head) {
    constexpr EIfdKind kind = std::is_same_v<R, SExifMain>  ? eIfdMain
                              : std::is_same_v<R, SExifSub> ? eIfdSub
                              : std::is_same_v<R, SExifGPS> ? eIfdGPS
                                                            : eIfdInterOp;
    IBinAccessor* last = nullptr;  // last record of the chain, kept alive by the chain
    uint64_t at = first;
    SIfd ifd{};
    try {
        while (OpenIfd(at, kind, ifd)) {
            // An IFD whose record cannot be allocated is skipped; its chain goes on.
            QmmHandle record = _QMM_AllocEX(sizeof(R), true, eQmmMethodZeroed, QMM_HERE);
            if (record) {
                // Linked before it is filled, so that whatever it gets is freed with the chain.
                IBinAccessor* created = record.Get();
                if (!last) {
                    head = record;
                } else {
                    TRecordLockOrThrow<R> previous(last);
                    StoreHandle(previous->hNext, record);
                }
                last = created;
                WalkIfdEntries<R>(ifd, created);
            }
            if (ifd.next == 0) break;
            at = FromBase(ifd.next);
        }
    } catch (const CQException&) {
        // The records read so far stay linked.
    }
}

template <class R>
void CExifParser::WalkIfdEntries(const SIfd& ifd, IBinAccessor* block) {
    TRecordLock<R> record(block);
    if (!record) return;
    SThumbnailTags thumbnail;
    try {
        for (uint32_t i = 0; i < ifd.count; ++i) HandleTag(*record, Entry(ifd.entries + 12 * uint64_t(i)), thumbnail);
    } catch (const CQException&) {
        // A failed tag ends the walk of its IFD; what was read stays.
    }
}

template <class R>
void CExifParser::ReadLinkedChain(IBinAccessor*& link, const SEntry& e, CErrorAutoThrow (*free)(QmmHandle&)) {
    if (e.value == 0) return;
    COwnedPart chain(free);
    ReadIfdChain<R>(FromBase(e.value), chain.Handle());
    // A pointer that yields nothing keeps what an earlier one gave.
    if (chain.Handle()) ReplaceLink(link, chain.Handle(), free);
}

// ---- fixed fields ----

template <size_t N>
void CExifParser::ReadFixedBytes(TExifFixed<uint8_t, N>& field, const SEntry& e) {
    if (e.count == 0) return;
    const uint64_t n = std::min<uint64_t>(e.count, N);
    uint64_t pos;
    if (!Locate(e, e.count, n, 1, pos)) return;
    std::memset(field.value, 0, sizeof field.value);
    std::memcpy(field.value, m_pBlock + pos, n);
    field.bPresent = 1;
}

template <size_t N>
void CExifParser::ReadFixedShorts(TExifFixed<uint16_t, N>& field, const SEntry& e) {
    if (e.count == 0) return;
    const uint64_t n = std::min<uint64_t>(e.count, N);
    uint64_t pos;
    if (!Locate(e, e.count, n, 2, pos)) return;
    std::memset(field.value, 0, sizeof field.value);
    for (uint64_t i = 0; i < n; ++i) field.value[i] = Word(pos + 2 * i);
    field.bPresent = 1;
}

template <size_t N>
void CExifParser::ReadFixedLongs(TExifFixed<uint32_t, N>& field, const SEntry& e, bool shortsToo) {
    if (e.count == 0) return;
    const bool shorts = shortsToo && e.type == eTypeShort;
    const uint64_t size = shorts ? 2 : 4;
    const uint64_t n = std::min<uint64_t>(e.count, N);
    uint64_t pos;
    if (!Locate(e, e.count, n, size, pos)) return;
    std::memset(field.value, 0, sizeof field.value);
    for (uint64_t i = 0; i < n; ++i) field.value[i] = shorts ? Word(pos + 2 * i) : DWord(pos + 4 * i);
    field.bPresent = 1;
}

// Signed rationals are read as the same two 32-bit words.
template <class T, size_t N>
void CExifParser::ReadFixedRationals(TExifFixed<T, N>& field, const SEntry& e) {
    if (e.count == 0) return;
    const uint64_t n = std::min<uint64_t>(e.count, N);
    uint64_t pos;
    if (!Locate(e, e.count, n, 8, pos)) return;
    std::memset(field.value, 0, sizeof field.value);
    for (uint64_t i = 0; i < n; ++i) {
        field.value[i].numerator = static_cast<decltype(field.value[i].numerator)>(DWord(pos + 8 * i));
        field.value[i].denominator = static_cast<decltype(field.value[i].denominator)>(DWord(pos + 8 * i + 4));
    }
    field.bPresent = 1;
}

// ---- variable fields ----

// `count` elements of `fileSize` bytes in the block become a new block of
// elements of `memSize` bytes (shorts widened to 32 bits). Values outside the
// block, or beyond what one parse may allocate, leave the field as it was.
void CExifParser::ReadVar(SExifVarField& field, const SEntry& e, uint64_t count, unsigned fileSize,
                          unsigned memSize) {
    if (count == 0) {
        FreeExifVarField(field);
        return;
    }
    uint64_t pos;
    if (!Locate(e, count, count, fileSize, pos)) return;
    const uint64_t bytes = count * memSize;
    if (!TakeBudget(bytes)) return;
    QmmHandle block = _QMM_AllocEX(size_t(bytes), true, eQmmMethodZeroed, QMM_HERE);
    if (!block) {
        FreeExifVarField(field);
        return;
    }
    {
        CLockedBlock lock(block);
        if (!lock || lock.Size() < bytes) {
            FreeExifVarField(field);
            return;
        }
        uint8_t* out = lock.Data();
        if (fileSize == 1) {
            std::memcpy(out, m_pBlock + pos, size_t(count));
        } else {
            for (uint64_t i = 0; i < count; ++i) {
                const uint32_t v = fileSize == 2 ? Word(pos + 2 * i) : DWord(pos + 4 * i);
                if (memSize == 2) {
                    const uint16_t w = uint16_t(v);
                    std::memcpy(out + 2 * i, &w, 2);
                } else {
                    std::memcpy(out + 4 * i, &v, 4);
                }
            }
        }
    }
    FreeExifVarField(field);
    field.hData = block.Detach();
    field.nCount = uint32_t(count);
    field.bPresent = 1;
}

// ---- tag handlers ----

void CExifParser::ReadThumbnail(SExifMain& record, const SThumbnailTags& tags) {
    FreeExifVarField(record.JpegThumbnailImage);
    record.JpegThumbnailImage.nCount = tags.nOffset;
    const uint64_t length = record.JpegThumbnailSize.value[0];
    const uint64_t pos = FromBase(tags.nOffset);
    if (length == 0 || !Fits(pos, length) || !TakeBudget(length)) return;
    QmmHandle block = _QMM_AllocEX(size_t(length), true, eQmmMethodZeroed, QMM_HERE);
    if (!block) return;
    {
        CLockedBlock lock(block);
        if (!lock || lock.Size() < length) return;
        std::memcpy(lock.Data(), m_pBlock + pos, size_t(length));
    }
    record.JpegThumbnailImage.hData = block.Detach();
    record.JpegThumbnailImage.nCount = uint32_t(length);
    record.JpegThumbnailImage.bPresent = 1;
}

// Reads the entry by its tag's row; a tag without a row is skipped.
template <class R>
void CExifParser::HandleTag(R& record, const SEntry& e, SThumbnailTags& thumbnail) {
    std::apply(
        [&](const auto&... row) {
            (void)((row.tag == e.tag && (ReadRow(record, row, e, thumbnail), true)) || ...);
        },
        TagsOf(record));
}

template <class R>
void CExifParser::ReadRow(R& r, const THookRow<R>& row, const SEntry& e, SThumbnailTags& thumbnail) {
    if constexpr (std::is_same_v<R, SExifMain>) {
        if (row.hook == EExifHook::eThumbnailOffset) {
            // The offset waits in the count until the length is known too.
            FreeExifVarField(r.JpegThumbnailImage);
            r.JpegThumbnailImage.nCount = e.value;
            thumbnail.bOffset = true;
            thumbnail.nOffset = e.value;
            if (thumbnail.bLength) ReadThumbnail(r, thumbnail);
        } else if (row.hook == EExifHook::eThumbnailLength) {
            if (e.count == 0) return;
            ReadFixedLongs(r.JpegThumbnailSize, e);
            thumbnail.bLength = r.JpegThumbnailSize.bPresent != 0;
            if (thumbnail.bLength && thumbnail.bOffset) ReadThumbnail(r, thumbnail);
        }
    } else if constexpr (std::is_same_v<R, SExifSub>) {
        if (row.hook == EExifHook::eMakerNote) ReadMakerNote(r, e);
    }
}

// ---- maker note ----

void CExifParser::ReadMakerNote(SExifSub& r, const SEntry& e) {
    COwnedPart note(FreeExifMakerNote);
    if (e.type == eTypeUndefined) {
        // Plain bytes.
        note.Handle() = _QMM_GlobalAlloc(GHND, sizeof(SExifMakerNote), QMM_HERE);
        if (!note.Handle()) return;
        TRecordLock<SExifMakerNote> record(note.Handle());
        if (!record) return;
        record->MakerNoteKind.bPresent = 1;
        record->MakerNoteKind.value[0] = 0;
        ReadVarBytes(record->MakerNoteData, e);
    } else {
        // The container IFD the serialiser writes; one IFD, no chain (the record has no link).
        SIfd ifd{};
        if (e.value == 0 || !OpenIfd(FromBase(e.value), eIfdMakerNote, ifd)) return;
        note.Handle() = _QMM_AllocEX(sizeof(SExifMakerNote), true, eQmmMethodZeroed, QMM_HERE);
        if (!note.Handle()) return;
        TRecordLock<SExifMakerNote> record(note.Handle());
        if (!record) return;
        try {
            for (uint32_t i = 0; i < ifd.count; ++i)
                HandleMakerNoteTag(*record, Entry(ifd.entries + 12 * uint64_t(i)));
        } catch (const CQException&) {
            // Ends the container's walk; what was read stays.
        }
    }
    ReplaceLink(r.hMakerNote, note.Handle(), FreeExifMakerNote);
}

void CExifParser::HandleMakerNoteTag(SExifMakerNote& r, const SEntry& e) {
    switch (e.tag) {
        case 1: ReadFixedShortsOrLongs(r.MakerNoteKind, e); break;
        case 2: ReadVarBytes(r.MakerNotePrefix, e); break;
        case 1000: ReadVarBytes(r.MakerNoteData, e); break;
        case 1001:
            if (e.value != 0) ReadMakerNoteItems(FromBase(e.value), r);
            break;
        default: break;
    }
}

// Frees the entry list of a maker-note record, leaving it without entries.
void FreeMakerNoteItems(SExifMakerNote& note) {
    if (note.hItems) {
        {
            CLockedBlock items(note.hItems);
            if (items) {
                const size_t count = std::min<size_t>(note.nItems, items.Size() / sizeof(SExifMakerNoteEntry));
                auto* entry = reinterpret_cast<SExifMakerNoteEntry*>(items.Data());
                for (size_t i = 0; i < count; ++i)
                    if (entry[i].hData) _QMM_GlobalFree(entry[i].hData, QMM_HERE);
            }
        }
        _QMM_GlobalFree(note.hItems, QMM_HERE);
    }
    note.nItems = 0;
}

void CExifParser::ReadMakerNoteItems(uint64_t at, SExifMakerNote& note) {
    SIfd ifd{};
    if (!OpenIfd(at, eIfdMakerNoteItems, ifd)) return;
    QmmHandle items = _QMM_GlobalAlloc(GHND, size_t(ifd.count) * sizeof(SExifMakerNoteEntry), QMM_HERE);
    if (!items) ThrowQuorError(eErrOutOfMemory);
    FreeMakerNoteItems(note);
    IBinAccessor* array = items.Get();
    StoreHandle(note.hItems, items);
    CLockedBlock lock(array);
    if (!lock || lock.Size() < size_t(ifd.count) * sizeof(SExifMakerNoteEntry)) ThrowQuorError(eErrOutOfMemory);
    auto* item = reinterpret_cast<SExifMakerNoteEntry*>(lock.Data());
    for (uint32_t i = 0; i < ifd.count; ++i) {
        const SEntry e = Entry(ifd.entries + 12 * uint64_t(i));
        SExifMakerNoteEntry& slot = item[note.nItems];
        slot.nCount = 0;
        slot.hData = nullptr;
        SExifVarField value{};
        uint64_t size = 0;
        switch (e.type) {
            case eTypeByte:
            case eTypeAscii:
            case eTypeSByte:
            case eTypeUndefined:
                ReadVarBytes(value, e);
                size = e.count;
                break;
            case eTypeShort:
            case eTypeSShort:
                ReadVarShorts(value, e);
                size = 2 * uint64_t(e.count);
                break;
            case eTypeLong:
            case eTypeSLong:
                ReadVarLongs(value, e);
                size = 4 * uint64_t(e.count);
                break;
            case eTypeRational:
            case eTypeSRational:
                ReadVar(value, e, 2 * uint64_t(e.count), 4, 4);
                value.nCount /= 2;
                size = 8 * uint64_t(e.count);
                break;
            default:
                continue;  // an unknown type takes no slot
        }
        if (!value.bPresent) continue;
        slot.hData = value.hData;
        slot.nCount = value.nCount;
        if (slot.nCount == 0 || !slot.hData) {
            if (slot.hData) _QMM_GlobalFree(slot.hData, QMM_HERE);
            slot.nCount = 0;
            continue;
        }
        slot.nReserved = 0;
        slot.nTag = e.tag;
        slot.nType = e.type;
        slot.nSize = uint32_t(size);  // the value lay inside the block: below 2^32
        std::memset(slot.szName, 0, sizeof slot.szName);
        std::memcpy(slot.szName, "UNDEFINED", 9);
        ++note.nItems;
    }
}

}  // namespace

CErrorAutoThrow ParseExifBlock(QmmHandle& hBlock, QmmHandle& hTree, bool bExifHeader) {
    try {
        if (!hBlock) return eErrNone;
        CLockedBlock lock(hBlock);
        if (!lock) return eErrOutOfMemory;
        const uint8_t* p = lock.Data();
        // TIFF offsets are 32-bit: nothing beyond 4 GB can be addressed.
        const uint64_t size = std::min<uint64_t>(lock.Size(), std::numeric_limits<uint32_t>::max());
        uint64_t header = 0;
        if (bExifHeader) {
            if (size < sizeof kExifLead || std::memcmp(p, kExifLead, sizeof kExifLead) != 0) return eErrNone;
            header = sizeof kExifLead;
        }
        if (size - header < 8) return eErrNone;
        // Only "MM", 0, 42 is big-endian; every other header is read as little-endian.
        const bool swap = p[header] == 'M' && p[header + 1] == 'M' && p[header + 2] == 0 && p[header + 3] == 42;
        const uint32_t ifd0 = swap ? LoadBE32(p + header + 4) : LoadLE32(p + header + 4);
        if (ifd0 == 0) return eErrNone;
        const uint64_t first = header + uint64_t(ifd0);
        if (first >= size) return eErrNone;
        CExifParser parser(p, size, bExifHeader ? first : header, swap);
        COwnedPart tree(FreePrimary);
        parser.ReadIfdChain<SExifMain>(first, tree.Handle());
        if (tree.Handle()) {
            hTree = QMM_NULL;
            hTree = tree.Handle();
            tree.Handle() = QMM_NULL;
        }
        return eErrNone;
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    } catch (const std::bad_alloc&) {
        return eErrOutOfMemory;
    }
}
