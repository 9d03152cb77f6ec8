/*
 * Turns a tree of Exif records held in memory handles into one "Exif"-led TIFF block in the
 * requested byte order. WriteExifBlock has CIfdBuilder walk the records row by row, following
 * linked records recursively and copying field values into nested SOutIfd plans. MeasureIfd then
 * sizes the plan, the block is allocated, and EmitIfd lays the plan out through the bounds-checked
 * CBlockOut. The order matters: the size must be known before allocation, and EmitIfd measures
 * sub-IFDs again to place them, so its layout rules and those of MeasureIfd have to change
 * together.
 */
#include "metadata/exifWrite.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#include <vector>

#include "metadata/ExifLocks.h"
#include "metadata/ExifRecords.h"
#include "metadata/ExifTags.h"
#include "metadata/exifRead.h"
#include "platform/bytes/ByteOrder.h"

using namespace exif_detail;

namespace {

constexpr uint8_t kExifLead[6] = {'E', 'x', 'i', 'f', 0, 0};
// The 6 lead bytes plus the 8-byte TIFF header, so IFD0 starts at byte 14 of the block. Value and
// sub-IFD offsets count from there.
constexpr uint32_t kLeadAndHeader = 14;
// Extra bytes after the last IFD. Nothing here stores into them, so their content comes from the
// allocation.
constexpr uint32_t kTrailer = 4;

// The tree is first turned into a plan of IFDs holding their encoded values;
// the block is measured from the plan and written from it, so the measured
// size and the bytes written cannot disagree.
struct SOutIfd;

// One planned entry. It carries either `value` or `sub`: a pointer entry leaves `value` empty, and
// its offset is known only when EmitIfd places the sub-IFD. `count` is in elements of `type`, not
// in bytes, so three shorts have count 3 and a 6-byte value.
struct SOutEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> value;    // in the output byte order
    std::unique_ptr<SOutIfd> sub;  // the IFD a pointer entry leads to
};

struct SOutIfd {
    std::vector<SOutEntry> entries;
};

// Rounds up to an even length: 5 becomes 6, and 6 stays 6. An IFD's fixed part is even too, so
// values and sub-IFDs start at even offsets.
uint64_t Even(uint64_t n) { return n + (n & 1); }

// Bytes of the IFD with its values and the IFDs under it; 0 without entries.
uint64_t MeasureIfd(const SOutIfd& ifd) {
    if (ifd.entries.empty()) return 0;
    // A 2-byte entry count, 12 bytes per entry and the 4-byte next-IFD field. Two entries, one of
    // them with a 5-byte value, give 2 + 24 + 4 + 6 = 36.
    uint64_t size = 2 + 12 * uint64_t(ifd.entries.size()) + 4;
    for (const SOutEntry& e : ifd.entries) {
        if (e.sub) size += MeasureIfd(*e.sub);
        else if (e.value.size() > 4) size += Even(e.value.size());
    }
    return size;
}

// Builds the plan recursively. The row type picks the WriteRow overload (plain field, linked
// record or hook), and the field type picks the WriteField overload. Values are copied in output
// order, so the finished plan no longer needs the tree.
class CIfdBuilder {
public:
    explicit CIfdBuilder(bool swap) : m_bSwap(swap) {}

    // The IFD of a record of kind R: its table's written rows, in table order.
    template <class R>
    SOutIfd WriteIfd(IBinAccessor* block);

private:
    template <class R, class F>
    void WriteRow(SOutIfd& ifd, const R& record, const TFieldRow<R, F>& row) {
        if (row.written) WriteField(ifd, row.tag, row.type, row.count, record.*row.member);
    }
    template <class R, class Sub>
    void WriteRow(SOutIfd& ifd, const R& record, const TLinkRow<R, Sub>& row) {
        // A null link is skipped here, and a linked record that yields no entries is dropped by
        // WritePointerEntry, so no pointer leads to an empty IFD.
        if (row.written && record.*row.member) WritePointerEntry(ifd, row.tag, WriteIfd<Sub>(record.*row.member));
    }
    template <class R>
    void WriteRow(SOutIfd& ifd, const R& record, const THookRow<R>& row);

    SOutIfd WriteMakerNoteIfd(IBinAccessor* block);
    SOutIfd WriteMakerNoteItemsIfd(IBinAccessor* items, uint16_t count);

    void Word(std::vector<uint8_t>& out, uint16_t v) const { m_bSwap ? AppendBE16(out, v) : AppendLE16(out, v); }
    void DWord(std::vector<uint8_t>& out, uint32_t v) const { m_bSwap ? AppendBE32(out, v) : AppendLE32(out, v); }
    // The returned reference points into `ifd.entries` and is invalidated when a later entry makes
    // the vector grow. Fill in the value before adding another entry to the same IFD.
    static SOutEntry& WriteEntryHeader(SOutIfd& ifd, uint16_t tag, uint16_t type, uint32_t count) {
        ifd.entries.push_back(SOutEntry{tag, type, count, {}, nullptr});
        return ifd.entries.back();
    }

    // A field as its row writes it (the table's rules keep the count within the field).
    template <size_t N>
    void WriteField(SOutIfd& ifd, uint16_t tag, ETiffType type, uint32_t, const TExifFixed<uint8_t, N>& field) {
        // At its full capacity.
        if (!field.bPresent) return;
        SOutEntry& e = WriteEntryHeader(ifd, tag, type, uint32_t(N));
        e.value.assign(field.value, field.value + N);
    }
    template <size_t N>
    void WriteField(SOutIfd& ifd, uint16_t tag, ETiffType type, uint32_t count,
                    const TExifFixed<uint16_t, N>& field) {
        if (!field.bPresent) return;
        SOutEntry& e = WriteEntryHeader(ifd, tag, type, count);
        // The `i < N` bound protects the read only. The entry already declares `count`, so a row
        // count above N would announce more elements than the value holds.
        for (uint32_t i = 0; i < count && i < N; ++i) Word(e.value, field.value[i]);
    }
    template <size_t N>
    void WriteField(SOutIfd& ifd, uint16_t tag, ETiffType type, uint32_t count,
                    const TExifFixed<uint32_t, N>& field) {
        if (!field.bPresent) return;
        SOutEntry& e = WriteEntryHeader(ifd, tag, type, count);
        for (uint32_t i = 0; i < count && i < N; ++i) DWord(e.value, field.value[i]);
    }
    template <class T, size_t N>
        requires std::is_same_v<T, tagRational> || std::is_same_v<T, tagSRational>
    void WriteField(SOutIfd& ifd, uint16_t tag, ETiffType type, uint32_t count, const TExifFixed<T, N>& field) {
        if (!field.bPresent) return;
        SOutEntry& e = WriteEntryHeader(ifd, tag, type, count);
        for (uint32_t i = 0; i < count && i < N; ++i) {
            // The cast keeps the bit pattern of signed parts: -1 is stored as 0xFFFFFFFF and reads
            // back as -1.
            DWord(e.value, uint32_t(field.value[i].numerator));
            DWord(e.value, uint32_t(field.value[i].denominator));
        }
    }
    void WriteField(SOutIfd& ifd, uint16_t tag, ETiffType type, uint32_t, const SExifVarField& field) {
        // Shorts and longs are converted element by element. Other types are copied as plain
        // bytes, with the entry count equal to the byte count.
        if (type == eTypeShort) WriteVarShortEntry(ifd, tag, field);
        else if (type == eTypeLong) WriteVarLongEntry(ifd, tag, field);
        else WriteVarBytes(ifd, tag, type, field);
    }

    // Variable fields: never more elements than the data block holds, whatever nCount says.
    void WriteVarBytes(SOutIfd& ifd, uint16_t tag, uint16_t type, const SExifVarField& field);
    void WriteVarUndefinedEntry(SOutIfd& ifd, uint16_t tag, const SExifVarField& field) {
        WriteVarBytes(ifd, tag, eTypeUndefined, field);
    }
    void WriteVarShortEntry(SOutIfd& ifd, uint16_t tag, const SExifVarField& field);
    void WriteVarLongEntry(SOutIfd& ifd, uint16_t tag, const SExifVarField& field);

    // A pointer entry, only for a sub-IFD that has something to write.
    static void WritePointerEntry(SOutIfd& ifd, uint16_t tag, SOutIfd&& sub) {
        // Without this check MeasureIfd would give the sub-IFD no space while EmitIfd still wrote
        // its count and next-IFD field.
        if (sub.entries.empty()) return;
        SOutEntry& e = WriteEntryHeader(ifd, tag, eTypeLong, 1);
        e.sub = std::make_unique<SOutIfd>(std::move(sub));
    }

    // True means big-endian output and false little-endian, whatever the order of the host.
    bool m_bSwap;
};

void CIfdBuilder::WriteVarBytes(SOutIfd& ifd, uint16_t tag, uint16_t type, const SExifVarField& field) {
    if (!field.bPresent || field.nCount == 0 || !field.hData) return;
    CLockedBlock data(field.hData);
    if (!data) return;
    // The smaller of the two limits wins: nCount 10 over a 6-byte block writes 6 bytes and
    // declares a count of 6.
    const size_t n = std::min<size_t>(field.nCount, data.Size());
    if (n == 0) return;
    SOutEntry& e = WriteEntryHeader(ifd, tag, type, uint32_t(n));
    e.value.assign(data.Data(), data.Data() + n);
}

void CIfdBuilder::WriteVarShortEntry(SOutIfd& ifd, uint16_t tag, const SExifVarField& field) {
    if (!field.bPresent || field.nCount == 0 || !field.hData) return;
    CLockedBlock data(field.hData);
    if (!data) return;
    // Whole elements only: a 7-byte block yields at most 3 shorts, and the odd last byte is left
    // out.
    const size_t n = std::min<size_t>(field.nCount, data.Size() / 2);
    if (n == 0) return;
    SOutEntry& e = WriteEntryHeader(ifd, tag, eTypeShort, uint32_t(n));
    e.value.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        uint16_t v;
        // The copy makes no assumption about the alignment of the block; Word then converts from
        // host order to output order.
        std::memcpy(&v, data.Data() + 2 * i, 2);
        Word(e.value, v);
    }
}

void CIfdBuilder::WriteVarLongEntry(SOutIfd& ifd, uint16_t tag, const SExifVarField& field) {
    if (!field.bPresent || field.nCount == 0 || !field.hData) return;
    CLockedBlock data(field.hData);
    if (!data) return;
    const size_t n = std::min<size_t>(field.nCount, data.Size() / 4);
    if (n == 0) return;
    SOutEntry& e = WriteEntryHeader(ifd, tag, eTypeLong, uint32_t(n));
    e.value.reserve(4 * n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, data.Data() + 4 * i, 4);
        DWord(e.value, v);
    }
}

// Decides whether a maker note is complete enough to write. Kind 0 needs its data, kind 1 its
// items, and kinds 2 to 4 both items and a prefix; other kinds are not written.
bool HasMakerNote(IBinAccessor* block) {
    if (!block) return false;
    TRecordLock<SExifMakerNote> note(block);
    if (!note || !note->MakerNoteKind.bPresent) return false;
    auto holds = [](const SExifVarField& f) { return f.bPresent && f.nCount > 0 && f.hData; };
    const bool items = note->nItems > 0 && note->hItems;
    // Only the low 16 bits count, matching what WriteMakerNoteIfd stores: 0x10002 is treated as
    // kind 2.
    switch (note->MakerNoteKind.value[0] & 0xFFFF) {
        case 0: return holds(note->MakerNoteData);
        case 1: return items;
        case 2:
        case 3:
        case 4: return items && holds(note->MakerNotePrefix);
        default: return false;
    }
}

template <class R>
SOutIfd CIfdBuilder::WriteIfd(IBinAccessor* block) {
    SOutIfd ifd;
    TRecordLock<R> r(block);
    if (!r) return ifd;
    // The fold visits the rows from left to right. TIFF calls for ascending tags and nothing here
    // sorts the entries, so the order of the table is the order in the file.
    std::apply([&](const auto&... row) { (WriteRow(ifd, *r, row), ...); }, TagsOf(*r));
    return ifd;
}

template <class R>
void CIfdBuilder::WriteRow(SOutIfd& ifd, const R& record, const THookRow<R>& row) {
    if (!row.written) return;
    // The compile-time test keeps `hMakerNote` from being looked up in other record types, whose
    // hook rows write nothing.
    if constexpr (std::is_same_v<R, SExifSub>) {
        // HasMakerNote must be asked first. WriteMakerNoteIfd adds the kind entry as soon as the
        // record locks, so the empty-IFD check in WritePointerEntry would not hold back an
        // incomplete note.
        if (row.hook == EExifHook::eMakerNote && HasMakerNote(record.hMakerNote))
            WritePointerEntry(ifd, row.tag, WriteMakerNoteIfd(record.hMakerNote));
    }
}

// The container IFD that the parser reads back with the same tags.
SOutIfd CIfdBuilder::WriteMakerNoteIfd(IBinAccessor* block) {
    SOutIfd ifd;
    TRecordLock<SExifMakerNote> r(block);
    if (!r) return ifd;
    const uint16_t kind = uint16_t(r->MakerNoteKind.value[0] & 0xFFFF);
    SOutEntry& e = WriteEntryHeader(ifd, 1, eTypeShort, 1);
    // Must come before the next entry is added, while `e` is still valid.
    Word(e.value, kind);
    WriteVarUndefinedEntry(ifd, 2, r->MakerNotePrefix);
    if (kind == 0) WriteVarUndefinedEntry(ifd, 1000, r->MakerNoteData);
    if (r->nItems > 0 && r->hItems) WritePointerEntry(ifd, 1001, WriteMakerNoteItemsIfd(r->hItems, r->nItems));
    return ifd;
}

// One entry per item with data. The value is what the item's count, its
// size and its data block all cover, so that no count or size of an item
// (they may disagree in a tree made elsewhere) reaches past its data.
SOutIfd CIfdBuilder::WriteMakerNoteItemsIfd(IBinAccessor* items, uint16_t count) {
    SOutIfd ifd;
    CLockedBlock array(items);
    if (!array) return ifd;
    // The item array is bounded by its block as well as by the stated count, and a partial record
    // at the end is ignored.
    const size_t n = std::min<size_t>(count, array.Size() / sizeof(SExifMakerNoteEntry));
    const auto* item = reinterpret_cast<const SExifMakerNoteEntry*>(array.Data());
    for (size_t i = 0; i < n; ++i) {
        const SExifMakerNoteEntry& it = item[i];
        if (!it.hData || it.nSize == 0) continue;
        CLockedBlock data(it.hData);
        if (!data) continue;
        const uint8_t* p = data.Data();
        // For a short item with nCount 5, nSize 8 and a 6-byte block, `bytes` is 6 and 3 elements
        // are written with a count of 3.
        const size_t bytes = std::min<size_t>(it.nSize, data.Size());
        const uint16_t tag = uint16_t(it.nTag);
        auto raw = [&](uint16_t type, size_t length) {
            if (length == 0) return;
            SOutEntry& e = WriteEntryHeader(ifd, tag, type, uint32_t(length));
            e.value.assign(p, p + length);
        };
        switch (it.nType) {
            case eTypeByte:
            case eTypeAscii:
            case eTypeSByte:
            case eTypeUndefined:
                raw(uint16_t(it.nType), std::min<size_t>(it.nCount, bytes));
                break;
            case eTypeShort:
            case eTypeSShort: {
                const size_t elements = std::min<size_t>(it.nCount, bytes / 2);
                if (elements == 0) break;
                SOutEntry& e = WriteEntryHeader(ifd, tag, uint16_t(it.nType), uint32_t(elements));
                for (size_t k = 0; k < elements; ++k) {
                    uint16_t v;
                    std::memcpy(&v, p + 2 * k, 2);
                    Word(e.value, v);
                }
                break;
            }
            case eTypeLong:
            case eTypeSLong: {
                const size_t elements = std::min<size_t>(it.nCount, bytes / 4);
                if (elements == 0) break;
                SOutEntry& e = WriteEntryHeader(ifd, tag, uint16_t(it.nType), uint32_t(elements));
                for (size_t k = 0; k < elements; ++k) {
                    uint32_t v;
                    std::memcpy(&v, p + 4 * k, 4);
                    DWord(e.value, v);
                }
                break;
            }
            case eTypeRational:
            case eTypeSRational:
                if (it.nCount == 1) {
                    // A pair takes 8 bytes. Numerator and denominator are converted as two
                    // separate 32-bit words; one 8-byte swap would exchange them.
                    if (bytes < 8) break;
                    SOutEntry& e = WriteEntryHeader(ifd, tag, uint16_t(it.nType), 1);
                    for (size_t k = 0; k < 2; ++k) {
                        uint32_t v;
                        std::memcpy(&v, p + 4 * k, 4);
                        DWord(e.value, v);
                    }
                } else {
                    // Several pairs go as their bytes in memory, unswapped.
                    raw(eTypeUndefined, bytes);
                }
                break;
            default:
                // An unknown type has no known element size, so its bytes are kept in their order
                // and labelled undefined.
                raw(eTypeUndefined, bytes);
                break;
        }
    }
    return ifd;
}

// Writes into the output block; a write outside the measured size is refused.
class CBlockOut {
public:
    CBlockOut(uint8_t* data, uint64_t size, bool swap) : m_pData(data), m_nSize(size), m_bSwap(swap) {}
    void Bytes(uint64_t pos, const uint8_t* src, uint64_t n) {
        // Comparing `n` with the space left avoids the sum `pos + n`, which could wrap around and
        // pass the test.
        if (pos > m_nSize || n > m_nSize - pos) ThrowQuorError(eErrInvalidParameter);
        if (n) std::memcpy(m_pData + pos, src, size_t(n));
    }
    void Word(uint64_t pos, uint16_t v) {
        uint8_t b[2];
        m_bSwap ? StoreBE16(b, v) : StoreLE16(b, v);
        Bytes(pos, b, 2);
    }
    void DWord(uint64_t pos, uint64_t value) {
        uint8_t b[4];
        // The narrowing loses nothing for offsets, because WriteExifBlock rejects plans whose size
        // would not fit in 32 bits.
        m_bSwap ? StoreBE32(b, uint32_t(value)) : StoreLE32(b, uint32_t(value));
        Bytes(pos, b, 4);
    }

private:
    uint8_t* m_pData;
    uint64_t m_nSize;
    bool m_bSwap;
};

// Writes the IFD at `pos`: count, entries, a next-IFD field of 0, its own
// values in entry order, then the IFDs its pointer entries lead to. Returns
// the position after everything written.
uint64_t EmitIfd(const SOutIfd& ifd, uint64_t pos, CBlockOut& out) {
    const uint64_t n = ifd.entries.size();
    out.Word(pos, uint16_t(n));
    const uint64_t nextField = pos + 2 + 12 * n;
    uint64_t data = nextField + 4;
    // Sub-IFDs start after this IFD's own out-of-line values, so those are summed first. At pos 0
    // with three entries (an inline short, a 5-byte value and a pointer), nextField is 38, data is
    // 42 and subPos is 48.
    uint64_t subPos = data;
    for (const SOutEntry& e : ifd.entries)
        if (!e.sub && e.value.size() > 4) subPos += Even(e.value.size());
    // Borrows the sub-IFD from the plan, which outlives this call, and remembers the place already
    // promised in its pointer entry.
    struct SSub {
        const SOutIfd* ifd;
        uint64_t pos, size;
    };
    std::vector<SSub> subs;
    for (uint64_t i = 0; i < n; ++i) {
        const SOutEntry& e = ifd.entries[i];
        const uint64_t at = pos + 2 + 12 * i;
        out.Word(at, e.tag);
        out.Word(at + 2, e.type);
        out.DWord(at + 4, e.count);
        if (e.sub) {
            const uint64_t size = MeasureIfd(*e.sub);
            out.DWord(at + 8, subPos);
            subs.push_back({e.sub.get(), subPos, size});
            subPos += size;
        } else if (e.value.size() <= 4) {
            // Short values are left-aligned in the 4-byte field in either byte order, and the
            // unused bytes are not written.
            out.Bytes(at + 8, e.value.data(), e.value.size());
        } else {
            out.DWord(at + 8, data);
            out.Bytes(data, e.value.data(), e.value.size());
            // Skips the pad byte as well, by the same rounding used for subPos. Otherwise the
            // values would no longer end exactly where the first sub-IFD begins.
            data += Even(e.value.size());
        }
    }
    // The IFDs written after this one are reached through their pointers, not
    // through the chain: a chain link would make readers take them for IFDs of this kind.
    out.DWord(nextField, 0);
    for (const SSub& sub : subs)
        if (EmitIfd(*sub.ifd, sub.pos, out) != sub.pos + sub.size) ThrowQuorError(eErrInvalidParameter);
    return subPos;
}

}  // namespace

// With a null tree, or one with nothing to write, this returns eErrNone and leaves hOut and nSize
// as they were, so success alone does not mean that a block was made. `nSize` is set before the
// allocation and keeps its value if a later step fails.
CErrorAutoThrow WriteExifBlock(QmmHandle& hOut, QmmHandle& hTree, uint32_t& nSize, bool bBigEndian) {
    try {
        if (!hTree) return eErrNone;
        const SOutIfd ifd0 = CIfdBuilder(bBigEndian).WriteIfd<SExifMain>(hTree.Get());
        const uint64_t measure = MeasureIfd(ifd0);
        if (measure == 0) return eErrNone;
        // Offsets are 32-bit, and so is the size handed back.
        if (measure > std::numeric_limits<uint32_t>::max() - kLeadAndHeader - kTrailer) return eErrOutOfMemory;
        const uint32_t size = uint32_t(measure) + kLeadAndHeader + kTrailer;
        nSize = size;
        // Cleared first, so a failed allocation cannot leave an earlier block in hOut beside the
        // new nSize.
        hOut = QMM_NULL;
        // The zeroed method matters: pad bytes, the unused part of short inline values and the
        // trailer are not stored later.
        hOut = _QMM_AllocEX(size, true, eQmmMethodZeroed, QMM_HERE);
        if (!hOut) return eErrOutOfMemory;
        try {
            CLockedBlock lock(hOut);
            if (!lock || lock.Size() < size) ThrowQuorError(eErrOutOfMemory);
            uint8_t* p = lock.Data();
            std::memcpy(p, kExifLead, sizeof kExifLead);
            // "MM" marks big-endian and "II" little-endian TIFF data. Both bytes are equal, so the
            // mark reads the same in either order.
            p[6] = p[7] = bBigEndian ? 'M' : 'I';
            CBlockOut header(p + 8, 6, bBigEndian);
            header.Word(0, 42);
            // This offset counts from the TIFF header at byte 6, so 8 leads to IFD0 at byte 14.
            // The offsets inside the IFDs count from byte 14 instead, which is why EmitIfd starts
            // at position 0 of its own window.
            header.DWord(2, 8);
            CBlockOut out(p + kLeadAndHeader, measure, bBigEndian);
            if (EmitIfd(ifd0, 0, out) != measure) ThrowQuorError(eErrInvalidParameter);
        } catch (...) {
            // Unwinding has already destroyed the lock by now, so the half-written block is
            // dropped unlocked and the caller does not receive it.
            hOut = QMM_NULL;
            throw;
        }
        return eErrNone;
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    } catch (const std::bad_alloc&) {
        // Reached when the vectors or sub-IFDs of the plan cannot be allocated, so this failure
        // too comes back as an error code.
        return eErrOutOfMemory;
    }
}
