#include "native/lmdtables.h"

#include "framework/files/QFile.h"
#include "native/lmdentries.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"

namespace lmd {

namespace {

// A fetch or delivery entry of the callback table, with its record.
using DeliveryEntry = CErrorAutoThrow (*tSFILECALLBACKS::*)(void*, void*);

// Reads `count` entries of one kind into one record and hands each to the
// host. What a delivered entry holds is the host's: it takes its own
// references to the images during the call, and the record lets go of its
// own right after, before the next entry is read.
template <class Entry, class Reader>
void DeliverEntries(SLmdDecodeContext& context, tSFILEREQUEST& request, const SLmdBlockHeader& table, uint32_t count,
                    DeliveryEntry deliver, Reader read) {
    tSFILECALLBACKS* cb = request.pCallbacks;
    if (!HasCallback(cb, deliver)) ThrowQuorError(eErrInvalidParameter);
    Entry entry;
    // Every entry takes at least a block header, so the count cannot outrun the file.
    for (uint32_t i = 0; i < count; ++i) {
        ResetEntry(entry);
        read(context, entry, table.BodyEnd());
        CallHost(cb, deliver, static_cast<void*>(&entry));
        ResetEntry(entry);
        ReportPosition(context);
    }
}

void ReadGradient(SLmdDecodeContext& context, SGradientEntry& entry, uint64_t end) {
    try {
        ReadGradientEntry(context, entry.gradGradient, end);
    } catch (...) {
        // An entry that is not delivered keeps no stop list alive.
        ReleaseGradientStops(entry.gradGradient);
        throw;
    }
}

void ReadGreyImage(SLmdDecodeContext& context, SGreyImageEntry& entry, uint64_t end) {
    ReadGreyImageEntry(context, entry, end);
}

void ReadImage(SLmdDecodeContext& context, SImageEntry& entry, uint64_t end) { ReadImageEntry(context, entry, end); }

// Block 21 is opened with its chunk; the entries follow.
void BeginTable(SLmdWriteContext& context, ETableKind kind, uint32_t count, SLmdBlockHeader& header,
                uint32_t& start) {
    uint8_t chunk[kTableChunkSize];
    StoreLE32(chunk, kTableChunkSize);
    StoreLE16(chunk + 4, kind);
    StoreLE32(chunk + 6, count);
    BeginChunkBlock(*context.pFile, kTableBlock, chunk, sizeof chunk, header, start);
}

// The host lends one reference to each stop list with the entry; it goes
// back whether or not the entry was written.
class CStopRelease {
public:
    explicit CStopRelease(SGradientData& gradient) : m_pGradient(&gradient) {}
    ~CStopRelease() { ReleaseGradientStops(*m_pGradient); }
    CStopRelease(const CStopRelease&) = delete;
    CStopRelease& operator=(const CStopRelease&) = delete;

private:
    SGradientData* m_pGradient;
};

// One record serves the whole table: emptied before each entry is fetched,
// written, and dropped with the table.
template <class Entry, class Writer>
void WriteImageEntries(SLmdWriteContext& context, tSFILEREQUEST& request, ETableKind kind, uint32_t count,
                       DeliveryEntry fetch, Writer write) {
    SLmdBlockHeader header;
    uint32_t start = 0;
    BeginTable(context, kind, count, header, start);
    Entry entry;
    for (uint32_t i = 0; i < count; ++i) {
        ResetEntry(entry);
        CallHost(request.pCallbacks, fetch, static_cast<void*>(&entry));
        write(context, entry);
    }
    EndBlock(*context.pFile, start, header);
}

}  // namespace

void ReadTableBank(SLmdDecodeContext& context, tSFILEREQUEST& request, const SLmdBlockHeader& header) {
    if (header.dwLength < kTableBankChunkSize) ThrowQuorError(eErrBadNativeData);
    SLmdBlockHeader bank = header;
    LoadBlockChunk(context, bank);
    if (ChunkSize(bank.hBody) < kTableBankChunkSize) ThrowQuorError(eErrBadNativeData);
    uint32_t tables = 0;
    {
        const CLockedBlock chunk = CLockedBlock::Lock(bank.hBody);
        tables = LoadLE32(chunk.Data() + 4);
    }
    bank.hBody = QMM_NULL;
    // Every table takes at least a block header: the count cannot outrun the bank.
    for (uint32_t i = 0; i < tables; ++i) ReadTable(context, request, bank.BodyEnd());
    MoveToBodyEnd(context, bank);
}

void ReadTable(SLmdDecodeContext& context, tSFILEREQUEST& request, uint64_t end) {
    SLmdBlockHeader header;
    ReadNestedBlock(context, header, kTableBlock, end, kTableChunkSize);
    uint16_t kind = 0;
    uint32_t count = 0;
    {
        const CLockedBlock chunk = CLockedBlock::Lock(header.hBody);
        kind = LoadLE16(chunk.Data() + 4);
        count = LoadLE32(chunk.Data() + 6);
    }
    header.hBody = QMM_NULL;
    if (count != 0) {
        switch (kind) {
            case eTableGradients:
                // Versions 4 and 5 have no gradient table: one found there is passed over.
                if (IsVersion4Or5(context.wVersion)) {
                    context.oReport.Note(eErrUnknownBlockSkipped);
                    break;
                }
                DeliverEntries<SGradientEntry>(context, request, header, count, &tSFILECALLBACKS::lpfnPutTableEntryA,
                                               &ReadGradient);
                break;
            case eTableGreyImages:
                DeliverEntries<SGreyImageEntry>(context, request, header, count,
                                                &tSFILECALLBACKS::lpfnPutTableEntryB, &ReadGreyImage);
                break;
            case eTableImages:
                DeliverEntries<SImageEntry>(context, request, header, count, &tSFILECALLBACKS::lpfnPutTableEntryC,
                                            &ReadImage);
                break;
            default:
                context.oReport.Note(eErrUnknownBlockSkipped);
                break;
        }
    }
    // Bytes after the last entry, and a table of another kind, are passed over.
    MoveToBodyEnd(context, header);
}

void WriteTableBank(tSFILEREQUEST& request, SLmdWriteContext& context) {
    tSFILECALLBACKS* cb = request.pCallbacks;
    uint32_t counts[3] = {};
    // Versions 4 and 5 keep the grey-image and image tables only.
    if (!IsVersion4Or5(context.wVersion)) CallHost(cb, &tSFILECALLBACKS::lpfnGetTableEntryCountA, 0u, &counts[0]);
    CallHost(cb, &tSFILECALLBACKS::lpfnGetTableEntryCountB, 0u, &counts[1]);
    CallHost(cb, &tSFILECALLBACKS::lpfnGetTableEntryCountC, 0u, &counts[2]);
    const uint32_t tables = (counts[0] != 0) + (counts[1] != 0) + (counts[2] != 0);
    if (tables == 0) return;
    vcQFile& file = *context.pFile;
    uint8_t chunk[kTableBankChunkSize];
    StoreLE32(chunk, kTableBankChunkSize);
    StoreLE32(chunk + 4, tables);
    SLmdBlockHeader header;
    uint32_t start = 0;
    BeginChunkBlock(file, kTableBankBlock, chunk, sizeof chunk, header, start);
    if (counts[0]) WriteGradientTable(context, request, counts[0]);
    if (counts[1]) WriteGreyImageTable(context, request, counts[1]);
    if (counts[2]) WriteImageTable(context, request, counts[2]);
    EndBlock(file, start, header);
}

void WriteGradientTable(SLmdWriteContext& context, tSFILEREQUEST& request, uint32_t count) {
    SLmdBlockHeader header;
    uint32_t start = 0;
    BeginTable(context, eTableGradients, count, header, start);
    for (uint32_t i = 0; i < count; ++i) {
        SGradientEntry entry;
        CStopRelease release(entry.gradGradient);
        CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnGetTableEntryA, static_cast<void*>(&entry));
        WriteGradientEntry(context, entry.gradGradient);
    }
    EndBlock(*context.pFile, start, header);
}

void WriteGreyImageTable(SLmdWriteContext& context, tSFILEREQUEST& request, uint32_t count) {
    WriteImageEntries<SGreyImageEntry>(context, request, eTableGreyImages, count, &tSFILECALLBACKS::lpfnGetTableEntryB,
                                       [](SLmdWriteContext& c, SGreyImageEntry& e) {
                                           WriteGreyImageEntry(c, e);
                                           if (e.bReleaseAfterWrite == 1) e.itImage.Destroy();
                                       });
}

void WriteImageTable(SLmdWriteContext& context, tSFILEREQUEST& request, uint32_t count) {
    WriteImageEntries<SImageEntry>(context, request, eTableImages, count, &tSFILECALLBACKS::lpfnGetTableEntryC,
                                   [](SLmdWriteContext& c, SImageEntry& e) {
                                       WriteImageEntry(c, e);
                                       if (e.bReleaseAfterWrite != 0) {
                                           e.itImage.Destroy();
                                           e.itTransparency.Destroy();
                                       }
                                   });
}

}  // namespace lmd
