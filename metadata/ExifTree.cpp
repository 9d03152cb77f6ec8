/*
 * Frees and deep-copies the tree of Exif records, in which records, variable fields and
 * sub-records sit in separate memory blocks held by raw links. Tables of variable fields drive
 * both jobs, so a field added to the list of its record kind is freed and copied alike. Chains
 * along hNext are walked in a loop, and sub-records go through the free or copy function of their
 * kind. The copy of a chained record takes the bytes first, then clears the source's links from
 * them, and only then duplicates what those links lead to; in another order two trees would own
 * the same blocks.
 */
#include "metadata/ExifTree.h"

#include <algorithm>
#include <cstring>

#include "metadata/ExifLocks.h"

using namespace exif_detail;

namespace {

// One row per variable field. A field missing from its table would keep the source's handle after
// the byte copy of a record, and would not be freed with the record.
template <class R>
struct SVarFieldInfo {
    SExifVarField R::*field;
    // Follows the TIFF type of the field's tag: 1 for BYTE, ASCII and UNDEFINED, 2 for SHORT, 4
    // for LONG. The field's nCount counts elements, so a 1 for ISOSpeedRatings would copy only
    // half of its bytes.
    uint32_t elementSize;
};

// The variable fields of each record kind. The main record's JPEG thumbnail
// is listed apart: it is freed but never copied.
constexpr SVarFieldInfo<SExifMain> kMainVarFields[] = {
    {&SExifMain::Description, 1},  {&SExifMain::Make, 1},          {&SExifMain::Model, 1},
    {&SExifMain::Software, 1},     {&SExifMain::Artist, 1},        {&SExifMain::Copyright, 1},
    {&SExifMain::StripOffsets, 4}, {&SExifMain::StripByteCounts, 4}, {&SExifMain::TransferFunction, 2},
    {&SExifMain::WinXpAuthor, 1},  {&SExifMain::WinXpComments, 1}, {&SExifMain::WinXpKeywords, 1},
    {&SExifMain::WinXpSubject, 1}, {&SExifMain::WinXpTitle, 1},
};

// The MakerNote field and the record behind hMakerNote are separate: this table covers the field,
// while FreeLinked and CopyLinked handle the record.
constexpr SVarFieldInfo<SExifSub> kSubVarFields[] = {
    {&SExifSub::MakerNote, 1},
    {&SExifSub::UserComments, 1},
    {&SExifSub::SpectralSensitivity, 1},
    {&SExifSub::SubSecTime, 1},
    {&SExifSub::SubSecTimeOriginal, 1},
    {&SExifSub::SubSecTimeDigitized, 1},
    {&SExifSub::ISOSpeedRatings, 2},
    {&SExifSub::OECF, 1},
    {&SExifSub::SpatialFrequencyResponse, 1},
    {&SExifSub::CFAPattern, 1},
    {&SExifSub::SubjectArea, 2},
    {&SExifSub::DeviceSettingDescription, 1},
};

constexpr SVarFieldInfo<SExifGPS> kGPSVarFields[] = {
    {&SExifGPS::GPSSatellites, 1},
    {&SExifGPS::GPSMapDatum, 1},
    {&SExifGPS::GPSProcessingMethod, 1},
    {&SExifGPS::GPSAreaInformation, 1},
};

constexpr SVarFieldInfo<SExifInterOp> kInterOpVarFields[] = {
    {&SExifInterOp::IORelatedImageFileFormat, 1},
};

// The entry list in hItems is no variable field; FreeExifMakerNote and CopyMakerNoteEntries walk
// it themselves.
constexpr SVarFieldInfo<SExifMakerNote> kMakerNoteVarFields[] = {
    {&SExifMakerNote::MakerNotePrefix, 1},
    {&SExifMakerNote::MakerNoteData, 1},
};

template <class R, size_t N>
void FreeVarFields(R& record, const SVarFieldInfo<R> (&fields)[N]) {
    for (const auto& f : fields) FreeExifVarField(record.*f.field);
}

// After a byte copy of a record: forget the source's handles (no reference was taken).
template <class R, size_t N>
void ForgetVarFields(R& record, const SVarFieldInfo<R> (&fields)[N]) {
    for (const auto& f : fields) record.*f.field = SExifVarField{};
}

// Expects fields that are already empty in `to`: an absent source field leaves its destination as
// it is, so an old handle would stay there.
template <class R, size_t N>
void CopyVarFields(const R& from, R& to, const SVarFieldInfo<R> (&fields)[N]) {
    for (const auto& f : fields) CopyExifVarField(from.*f.field, to.*f.field, f.elementSize);
}

// Frees the record a link leads to, with the free function of its kind.
void FreeLinked(IBinAccessor*& link, CErrorAutoThrow (*freeRecord)(QmmHandle&)) {
    if (!link) return;
    QmmHandle record;
    // Attach takes over the link's own reference, and nulling the link leaves the local handle as
    // the one owner while the record is freed.
    record.Attach(link);
    link = nullptr;
    freeRecord(record);
}

// Frees a chain record by record (chains from files are as long as the file
// makes them, so no recursion along hNext).
template <class R, class FreeBody>
void FreeChain(QmmHandle& head, FreeBody freeBody) {
    // For a chain A, B the first round frees what A holds and moves head to B; the second attaches
    // null, which ends the loop. A record that cannot be locked leaves next null and ends it too.
    while (head) {
        IBinAccessor* next = nullptr;
        {
            TRecordLock<R> record(head);
            if (record) {
                freeBody(*record);
                next = record->hNext;
                // The link's reference passes to head below, so the record must no longer hold it.
                record->hNext = nullptr;
            }
        }
        head.Attach(next);  // releases this record, takes over the link's reference to the next
    }
}

// Copies a chain record by record into `dst`. Each new record is linked in as
// soon as it exists, so an exception inside `body` leaves what was copied.
template <class R, class CopyBody>
void CopyChain(IBinAccessor* src, QmmHandle& dst, CopyBody body) {
    IBinAccessor* last = nullptr;  // last record of the copy, kept alive by the chain
    while (src) {
        TRecordLock<R> from(src);
        if (!from) return;
        QmmHandle to = _QMM_GlobalAlloc(GHND, sizeof(R), QMM_HERE);
        if (!to) return;
        IBinAccessor* created = to.Get();
        // For a chain A, B the first round makes the copy of A the head in dst, and the second
        // hangs the copy of B on that record's hNext.
        if (!last) {
            dst = to;
        } else {
            TRecordLockOrThrow<R> previous(last);
            StoreHandle(previous->hNext, to);
        }
        last = created;
        TRecordLockOrThrow<R> into(created);
        // The body must leave hNext null in the new record: its byte copy brings the source's link
        // along, and the next round stores the next copy there.
        body(*from, *into);
        src = from->hNext;
    }
}

// Copies the record a link leads to into the link of the destination record.
void CopyLinked(IBinAccessor* from, IBinAccessor*& to,
                CErrorAutoThrow (*copyRecord)(const QmmHandle&, QmmHandle&)) {
    if (!from) return;
    QmmHandle copy;
    copyRecord(QmmHandle(from), copy);
    StoreHandle(to, copy);
}

// The pointers taken over by the byte copy are cleared before the first call that can throw;
// otherwise freeing a half-made copy would free blocks of the source. The thumbnail's size is
// cleared with its image, so the copy claims no length for data it lacks.
void CopyMainRecord(const SExifMain& from, SExifMain& to) {
    std::memcpy(&to, &from, sizeof to);
    to.hNext = to.hExifSub = to.hGPS = to.hThumbRes = nullptr;
    ForgetVarFields(to, kMainVarFields);
    to.JpegThumbnailImage = SExifVarField{};
    to.JpegThumbnailSize = TExifFixed<uint32_t>{};
    CopyVarFields(from, to, kMainVarFields);
    CopyLinked(from.hExifSub, to.hExifSub, CopyExifSub);
    CopyLinked(from.hGPS, to.hGPS, CopyExifGPS);
    CopyLinked(from.hThumbRes, to.hThumbRes, CopyExifThumbRes);
}

void CopySubRecord(const SExifSub& from, SExifSub& to) {
    std::memcpy(&to, &from, sizeof to);
    to.hNext = to.hInterOp = to.hMakerNote = nullptr;
    ForgetVarFields(to, kSubVarFields);
    CopyVarFields(from, to, kSubVarFields);
    CopyLinked(from.hInterOp, to.hInterOp, CopyExifInterOp);
    CopyLinked(from.hMakerNote, to.hMakerNote, CopyExifMakerNote);
}

void CopyGPSRecord(const SExifGPS& from, SExifGPS& to) {
    std::memcpy(&to, &from, sizeof to);
    to.hNext = nullptr;
    ForgetVarFields(to, kGPSVarFields);
    CopyVarFields(from, to, kGPSVarFields);
}

void CopyInterOpRecord(const SExifInterOp& from, SExifInterOp& to) {
    std::memcpy(&to, &from, sizeof to);
    to.hNext = nullptr;
    ForgetVarFields(to, kInterOpVarFields);
    CopyVarFields(from, to, kInterOpVarFields);
}

// Duplicates a maker note's entry list; an allocation failure ends it with
// 102, leaving the entries copied so far and the rest zero.
CErrorAutoThrow CopyMakerNoteEntries(const SExifMakerNote& from, SExifMakerNote& to) {
    if (!from.hItems || from.nItems == 0) return eErrNone;
    CLockedBlock source(from.hItems);
    if (!source) ThrowQuorError(eErrOutOfMemory);
    // Never more entries than the source block holds.
    const size_t count = std::min<size_t>(from.nItems, source.Size() / sizeof(SExifMakerNoteEntry));
    // With nItems at 10 and a block that holds 6 entries, 6 are copied; a block smaller than one
    // entry gives no list at all.
    if (count == 0) return eErrNone;
    QmmHandle items = _QMM_GlobalAlloc(GHND, count * sizeof(SExifMakerNoteEntry), QMM_HERE);
    if (!items) return eErrOutOfMemory;
    IBinAccessor* itemsBlock = items.Get();
    // The zero-filled list joins the note before its entries are filled. After a failure midway
    // the note therefore owns the list, and FreeExifMakerNote skips the entries whose hData is
    // still null.
    StoreHandle(to.hItems, items);
    // The count never exceeds from.nItems, so the cast loses nothing.
    to.nItems = static_cast<uint16_t>(count);
    CLockedBlock target(itemsBlock);
    if (!target) ThrowQuorError(eErrOutOfMemory);
    const auto* src = reinterpret_cast<const SExifMakerNoteEntry*>(source.Data());
    auto* dst = reinterpret_cast<SExifMakerNoteEntry*>(target.Data());
    for (size_t i = 0; i < count; ++i) {
        QmmHandle data;
        if (src[i].hData) {
            data = _QMM_GlobalAlloc(GHND, src[i].nSize, QMM_HERE);
            if (!data) return eErrOutOfMemory;
            CLockedBlock into(data);
            if (!into) ThrowQuorError(eErrOutOfMemory);
            CopyOutOfBlock(src[i].hData, into.Data(), into.Size());
        }
        dst[i].nReserved = src[i].nReserved;
        std::memcpy(dst[i].szName, src[i].szName, sizeof dst[i].szName);
        dst[i].nTag = src[i].nTag;
        dst[i].nSize = src[i].nSize;
        dst[i].nType = src[i].nType;
        dst[i].nCount = src[i].nCount;
        StoreHandle(dst[i].hData, data);
    }
    return eErrNone;
}

}  // namespace

// Leaves the field absent and empty; a second call finds hData null and frees nothing.
void FreeExifVarField(SExifVarField& field) {
    if (field.hData) _QMM_GlobalFree(field.hData, QMM_HERE);
    field.hData = nullptr;
    field.nCount = 0;
    field.bPresent = 0;
}

// Leaves hMain empty, since FreeChain runs until its handle is null. The sub-records go to the
// free functions below, and those for the Exif and GPS records walk chains of their own.
CErrorAutoThrow FreePrimary(QmmHandle& hMain) {
    FreeChain<SExifMain>(hMain, [](SExifMain& main) {
        FreeVarFields(main, kMainVarFields);
        FreeExifVarField(main.JpegThumbnailImage);
        FreeLinked(main.hExifSub, FreeExifSub);
        FreeLinked(main.hGPS, FreeExifGPS);
        FreeLinked(main.hThumbRes, FreeExifThumbRes);
    });
    return eErrNone;
}

CErrorAutoThrow FreeExifSub(QmmHandle& hSub) {
    FreeChain<SExifSub>(hSub, [](SExifSub& sub) {
        FreeLinked(sub.hInterOp, FreeExifInterOp);
        FreeLinked(sub.hMakerNote, FreeExifMakerNote);
        FreeVarFields(sub, kSubVarFields);
    });
    return eErrNone;
}

CErrorAutoThrow FreeExifGPS(QmmHandle& hGPS) {
    FreeChain<SExifGPS>(hGPS, [](SExifGPS& gps) { FreeVarFields(gps, kGPSVarFields); });
    return eErrNone;
}

CErrorAutoThrow FreeExifInterOp(QmmHandle& hInterOp) {
    FreeChain<SExifInterOp>(hInterOp, [](SExifInterOp& io) { FreeVarFields(io, kInterOpVarFields); });
    return eErrNone;
}

// A maker note is a single record, not a chain. Its blocks go from the inside out, because each
// one holds the pointers to the blocks freed before it: the entries' data, then the list, then the
// note. The scopes end each lock before the locked block is released.
CErrorAutoThrow FreeExifMakerNote(QmmHandle& hMakerNote) {
    if (!hMakerNote) return eErrNone;
    {
        TRecordLock<SExifMakerNote> note(hMakerNote);
        if (note) {
            if (note->hItems) {
                {
                    CLockedBlock items(note->hItems);
                    if (items) {
                        const size_t count =
                            std::min<size_t>(note->nItems, items.Size() / sizeof(SExifMakerNoteEntry));
                        auto* entry = reinterpret_cast<SExifMakerNoteEntry*>(items.Data());
                        for (size_t i = 0; i < count; ++i)
                            if (entry[i].hData) _QMM_GlobalFree(entry[i].hData, QMM_HERE);
                    }
                }
                _QMM_GlobalFree(note->hItems, QMM_HERE);
            }
            note->nItems = 0;
            note->MakerNoteKind.bPresent = 0;
            FreeVarFields(*note, kMakerNoteVarFields);
        }
    }
    hMakerNote = QMM_NULL;
    return eErrNone;
}

// The record is treated as flat: dropping the handle is the whole job, just as CopyExifThumbRes
// copies it by plain assignment.
CErrorAutoThrow FreeExifThumbRes(QmmHandle& hThumbRes) {
    hThumbRes = QMM_NULL;
    return eErrNone;
}

// Three SHORT values need 3 * 2 = 6 bytes; if the source block has only 4, two values are copied
// and the third is zero, while nCount stays 3. A failed lock throws and a failed allocation is
// returned, both before the destination is touched.
CErrorAutoThrow CopyExifVarField(const SExifVarField& source, SExifVarField& destination, uint32_t elementSize) {
    if (!source.bPresent || source.nCount == 0 || !source.hData) return eErrNone;
    const size_t bytes = size_t(source.nCount) * elementSize;
    CLockedBlock from(source.hData);
    if (!from) ThrowQuorError(eErrOutOfMemory);
    QmmHandle block = _QMM_GlobalAlloc(GHND, bytes, QMM_HERE);
    if (!block) return eErrOutOfMemory;
    {
        CLockedBlock to(block);
        if (!to) ThrowQuorError(eErrOutOfMemory);
        // A block shorter than its count claims leaves the rest of the copy zero.
        const size_t n = std::min(bytes, from.Size());
        if (n) std::memcpy(to.Data(), from.Data(), n);
    }
    StoreHandle(destination.hData, block);
    destination.nCount = source.nCount;
    destination.bPresent = 1;
    return eErrNone;
}

CErrorAutoThrow CopyPrimary(const QmmHandle& source, QmmHandle& destination) {
    if (&source == &destination) return eErrNone;
    if (source && source.Get() == destination.Get()) {
        // Two handles of one tree: freeing the destination's tree would free
        // the source; the destination only drops its reference for the copy.
        QmmHandle copy;
        // The new handle is empty, so the inner call takes the normal path and does not come back
        // here.
        CopyPrimary(source, copy);
        destination = std::move(copy);
        return eErrNone;
    }
    // The destination is freed before the source is tested, so copying an empty source empties the
    // destination.
    if (destination) FreePrimary(destination);
    if (!source) return eErrNone;
    try {
        CopyChain<SExifMain>(source.Get(), destination, CopyMainRecord);
    } catch (const CQException&) {
        // What was copied stays; the copy still reports success.
    }
    return eErrNone;
}

// The destination is freed before the source is read, so the two must not lead to the same record;
// CopyLinked passes a new handle. An exception becomes the returned error, and the records linked
// in before it stay in the destination.
CErrorAutoThrow CopyExifSub(const QmmHandle& source, QmmHandle& destination) {
    try {
        if (destination) FreeExifSub(destination);
        CopyChain<SExifSub>(source.Get(), destination, CopySubRecord);
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    }
    return eErrNone;
}

CErrorAutoThrow CopyExifGPS(const QmmHandle& source, QmmHandle& destination) {
    try {
        if (destination) FreeExifGPS(destination);
        CopyChain<SExifGPS>(source.Get(), destination, CopyGPSRecord);
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    }
    return eErrNone;
}

CErrorAutoThrow CopyExifInterOp(const QmmHandle& source, QmmHandle& destination) {
    try {
        if (destination) FreeExifInterOp(destination);
        CopyChain<SExifInterOp>(source.Get(), destination, CopyInterOpRecord);
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    }
    return eErrNone;
}

CErrorAutoThrow CopyExifThumbRes(const QmmHandle& source, QmmHandle& destination) {
    try {
        if (destination) FreeExifThumbRes(destination);
        if (!source) return eErrNone;
        TRecordLock<SExifThumbRes> from(source);
        if (!from) return eErrOutOfMemory;
        destination = _QMM_GlobalAlloc(GHND, sizeof(SExifThumbRes), QMM_HERE);
        if (!destination) return eErrOutOfMemory;
        TRecordLockOrThrow<SExifThumbRes> into(destination);
        *into = *from;
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    }
    return eErrNone;
}

// Builds the note member by member instead of by byte copy, so there are no source pointers to
// clear. An error returns at once and leaves what was copied so far in the destination, for the
// caller to free.
CErrorAutoThrow CopyExifMakerNote(const QmmHandle& source, QmmHandle& destination) {
    try {
        if (destination) FreeExifMakerNote(destination);
        if (!source) return eErrNone;
        TRecordLock<SExifMakerNote> from(source);
        if (!from) return eErrOutOfMemory;
        destination = _QMM_GlobalAlloc(GHND, sizeof(SExifMakerNote), QMM_HERE);
        if (!destination) return eErrOutOfMemory;
        TRecordLockOrThrow<SExifMakerNote> into(destination);
        into->MakerNoteKind = from->MakerNoteKind;
        for (const auto& f : kMakerNoteVarFields) {
            CErrorAutoThrow result = CopyExifVarField(*from.*f.field, *into.*f.field, f.elementSize);
            if (result.IsError()) return result;
        }
        // The entries come last: if a variable field fails, the new note has no list yet.
        return CopyMakerNoteEntries(*from, *into);
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    }
}
