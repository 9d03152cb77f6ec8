#include "native/lmdextended.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "metadata/ExifPrimary.h"
#include "metadata/ExifRecords.h"
#include "metadata/MetaDataRead.h"
#include "metadata/exifRead.h"
#include "metadata/exifWrite.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"

namespace lmd {

namespace {

constexpr uint16_t kFieldTransparentIndex = 0;
constexpr uint16_t kFieldValues = 1;
constexpr uint16_t kFieldEntry = 2;
constexpr uint16_t kFieldExif = 3;
constexpr uint16_t kFieldMetadataItems = 4;
constexpr uint32_t kEntryFieldSize = 10;

// Reads an Exif field of `length` bytes into a tree; an unusable one leaves the tree empty.
void ReadExifField(vcQFile& file, uint32_t length, QmmHandle& tree) {
    FreePrimary(tree);
    QmmHandle block = _QMM_GlobalAlloc(GHND, length, QMM_HERE);
    if (!block) return;  // the field is lost, the block goes on
    {
        CLockedBlock lock(block);
        if (!lock) return;
        ReadBytes(file, lock.Data(), length);
    }
    // Only a memory failure is reported; the tree then stays empty.
    (void)ParseExifBlock(block, tree, true);
}

constexpr uint32_t kItemHeaderSize = 13;

// Reads a metadata items field of `length` bytes into a new list. The count and
// every item's size are checked against the field first: a field whose items
// do not fit is lost whole.
void ReadMetadataItemsField(vcQFile& file, uint32_t length, CMetadataItemListPtr& list) {
    list.Reset(nullptr);
    if (length < 4) return;
    QmmHandle block = _QMM_GlobalAlloc(GHND, length, QMM_HERE);
    if (!block) return;
    CLockedBlock lock(block);
    if (!lock) return;
    const uint8_t* bytes = lock.Data();
    ReadBytes(file, lock.Data(), length);
    const uint32_t count = LoadLE32(bytes);
    if (count > (length - 4) / kItemHeaderSize) return;
    CMetadataItemListPtr items;
    items.Reset(new CMetadataItemList);
    uint32_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (length - at < kItemHeaderSize) return;
        const DWORD type = LoadLE32(bytes + at);
        const DWORD id = LoadLE32(bytes + at + 4);
        const uint32_t size = LoadLE32(bytes + at + 9);
        at += kItemHeaderSize;
        if (size > length - at || size > static_cast<uint32_t>(INT32_MAX)) return;
        items.Get()->AddItem(&type, id, static_cast<int>(size), bytes + at);
        at += size;
    }
    list = items;
}

// The bytes an item stores: what it holds, whatever count it was given.
uint32_t ItemBytes(const SMetadataListItem& item) { return static_cast<uint32_t>(item.bytes.size()); }

// Field 4's length; false when the list would not fit a field.
bool GetMetadataItemsFieldSize(const CMetadataItemList& list, uint32_t& size) {
    uint64_t total = 4;
    for (const SMetadataListItem& item : list.m_items) total += kItemHeaderSize + uint64_t(ItemBytes(item));
    if (total > UINT32_MAX - kFieldHeaderSize) return false;
    size = static_cast<uint32_t>(total);
    return true;
}

void WriteMetadataItemsField(vcQFile& file, const CMetadataItemList& list, uint32_t size) {
    WriteFieldHeader(file, kFieldMetadataItems, size);
    uint8_t count[4];
    StoreLE32(count, static_cast<uint32_t>(list.m_items.size()));
    WriteBytes(file, count, 4);
    for (const SMetadataListItem& item : list.m_items) {
        uint8_t head[kItemHeaderSize];
        StoreLE32(head, item.nType);
        StoreLE32(head + 4, item.nId);
        head[8] = static_cast<uint8_t>(item.nFlags);
        StoreLE32(head + 9, ItemBytes(item));
        WriteBytes(file, head, kItemHeaderSize);
        if (!item.bytes.empty()) WriteBytes(file, item.bytes.data(), ItemBytes(item));
    }
}

QmmHandle EntriesBlock(const std::vector<SExtendedEntry>& entries) {
    if (entries.empty()) return QmmHandle();
    const size_t bytes = entries.size() * sizeof(SExtendedEntry);
    QmmHandle block = _QMM_GlobalAlloc(GHND, bytes, QMM_HERE);
    if (!block) return QmmHandle();  // the entries are dropped
    CLockedBlock lock(block);
    if (!lock) return QmmHandle();
    std::memcpy(lock.Data(), entries.data(), bytes);
    return block;
}

}  // namespace

void ReadExtendedBlock(SLmdDecodeContext& context, tSFILEREQUEST& request, SLmdBlockHeader& header) {
    tSFILECALLBACKS* cb = request.pCallbacks;
    vcQFile& file = *context.pFile;
    const bool wantExif =
        AskHost(cb, &tSFILECALLBACKS::lpfnWantImage) || AskHost(cb, &tSFILECALLBACKS::lpfnWantExtendedData);
    SExtendedInfo info;
    std::vector<SExtendedEntry> entries;
    QmmHandle tree;
    CExifTreeRelease release(tree);
    CMetadataItemListPtr items;

    // Versions 4 and 5 know fields 0 to 2 only, and every failure counts.
    const bool older = IsVersion4Or5(context.wVersion);
    // The walk ends where the block or the file ends, whichever comes first.
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(header.BodyEnd(), context.dwFileSize));
    for (;;) {
        const uint32_t at = FilePosition(file);
        if (at >= end) break;
        const uint32_t left = end - at;
        if (left < kFieldHeaderSize) {
            if (older) ThrowQuorError(eErrFileRead);
            context.oReport.Note(eWarnChunkDropped);
            break;
        }
        SLmdFieldHeader field;
        if (!TryReadFieldHeader(file, field) || field.dwLength > left - kFieldHeaderSize) {
            // Versions 4 and 5 hold only small fields: a broken one is a broken block.
            if (older) ThrowQuorError(eErrFileRead);
            // No way to find the next field: the rest of the block is dropped.
            context.oReport.Note(eWarnChunkDropped);
            break;
        }
        const uint32_t fieldEnd = at + kFieldHeaderSize + field.dwLength;
        switch (field.wFieldId) {
            case kFieldTransparentIndex:
                if (field.dwLength >= 2) {
                    uint8_t bytes[2];
                    ReadBytes(file, bytes, 2);
                    info.nTransparentIndex = LoadLE16(bytes);
                }
                break;
            case kFieldValues: {
                uint32_t values[4] = {info.dwExtValue0, info.dwExtValue1, info.dwExtValue2, info.dwExtValue3};
                ReadFieldRecord14(file, field, values);
                info.dwExtValue0 = values[0];
                info.dwExtValue1 = values[1];
                info.dwExtValue2 = values[2];
                info.dwExtValue3 = values[3];
                break;
            }
            case kFieldEntry:
                if (field.dwLength >= kEntryFieldSize) {
                    uint8_t bytes[kEntryFieldSize];
                    ReadBytes(file, bytes, kEntryFieldSize);
                    entries.push_back({LoadLE32(bytes), LoadLE32(bytes + 4), LoadLE16(bytes + 8)});
                }
                break;
            case kFieldExif:
                if (older) {
                    context.oReport.Note(eErrUnknownBlockSkipped);
                } else if (wantExif) {
                    ReadExifField(file, field.dwLength, tree);
                }
                break;
            case kFieldMetadataItems:
                if (older)
                    context.oReport.Note(eErrUnknownBlockSkipped);
                else
                    ReadMetadataItemsField(file, field.dwLength, items);
                break;
            default:
                context.oReport.Note(eErrUnknownBlockSkipped);
                break;
        }
        SeekTo(file, fieldEnd);
        ReportPosition(context);
    }
    if (header.BodyEnd() > context.dwFileSize) ThrowQuorError(eErrFileRead);
    SeekTo(file, static_cast<uint32_t>(header.BodyEnd()));

    if (older && !HasCallback(cb, &tSFILECALLBACKS::lpfnPutExtendedInfo)) ThrowQuorError(eErrInvalidParameter);
    QmmHandle block = EntriesBlock(entries);
    if (block) info.nExtEntryCount = static_cast<uint32_t>(entries.size());
    info.hExtEntries = block.Detach();
    const CErrorAutoThrow put = TryCallHostOptional(cb, &tSFILECALLBACKS::lpfnPutExtendedInfo, &info);
    // A host that did not take the record leaves the entries with us.
    if ((put.IsError() || !HasCallback(cb, &tSFILECALLBACKS::lpfnPutExtendedInfo)) && info.hExtEntries) {
        info.hExtEntries->Release();
        info.hExtEntries = nullptr;
    }
    if (older && put.IsError()) ThrowQuorError(put.GetCode());
    if (tree && HasCallback(cb, &tSFILECALLBACKS::lpfnPutExifData)) {
        // A host that took the tree owns it (and frees it); the reader only drops
        // its reference. One that refused it leaves it to the guard.
        const CErrorAutoThrow taken =
            TryCallHostOptional(cb, &tSFILECALLBACKS::lpfnPutExifData, static_cast<IBinAccessor*>(tree));
        if (!taken.IsError()) tree = QmmHandle();
    }
    // The list lives for the call only: the host copies what it keeps.
    if (items) (void)TryCallHostOptional(cb, &tSFILECALLBACKS::lpfnPutMetadataObject, static_cast<void*>(items.Get()));
}

CExifTreeRelease::~CExifTreeRelease() { FreePrimary(m_tree); }

void StampExifColorSpace(QmmHandle& exifTree, uint16_t colorSpace) {
    if (!exifTree) return;
    CLockedBlock main(exifTree);
    if (!main || main.Size() < sizeof(SExifMain)) return;
    IBinAccessor* subBlock = reinterpret_cast<SExifMain*>(main.Data())->hExifSub;
    if (!subBlock) return;
    CLockedBlock sub(subBlock);
    if (!sub || sub.Size() < sizeof(SExifSub)) return;
    auto* record = reinterpret_cast<SExifSub*>(sub.Data());
    record->ColorSpace.bPresent = 1;
    record->ColorSpace.value[0] = colorSpace;
}

void WriteExtendedBlock(SLmdWriteContext& context, tSFILEREQUEST& request, QmmHandle& exifTree) {
    tSFILECALLBACKS* cb = request.pCallbacks;
    SExtendedInfo info;
    const bool older = IsVersion4Or5(context.wVersion);
    if (older)
        CallHost(cb, &tSFILECALLBACKS::lpfnGetExtendedInfo, &info);  // required before version 6
    else
        (void)TryCallHostOptional(cb, &tSFILECALLBACKS::lpfnGetExtendedInfo, &info);
    // The entries block came with the record: ours to drop once written.
    QmmHandle entriesBlock;
    entriesBlock.Attach(info.hExtEntries);
    info.hExtEntries = nullptr;

    QmmHandle exifBytes;
    uint32_t exifSize = 0;
    if (exifTree) {
        const CErrorAutoThrow written = WriteExifBlock(exifBytes, exifTree, exifSize, false);
        if (written.IsError()) ThrowQuorError(written.GetCode());
    }
    const bool index = info.nTransparentIndex >= 0 && info.nTransparentIndex <= 255;
    // Version 4 keeps the transparent index only; versions 4 and 5 have no Exif field.
    const bool values = context.wVersion != 4 && info.dwExtValue1 != 0 && info.dwExtValue2 != 0;
    CLockedBlock entries(entriesBlock);
    const size_t entryCount = entries && context.wVersion != 4
                                  ? std::min<size_t>(info.nExtEntryCount, entries.Size() / sizeof(SExtendedEntry))
                                  : 0;
    const bool exif = !older && exifBytes && exifSize != 0;
    // The host keeps its list; only version 8 and later store one.
    void* hostList = nullptr;
    (void)TryCallHostOptional(cb, &tSFILECALLBACKS::lpfnGetMetadataObject, &hostList);
    const auto* list = context.wVersion >= 8 ? static_cast<const CMetadataItemList*>(hostList) : nullptr;
    uint32_t itemsSize = 0;
    if (list && !GetMetadataItemsFieldSize(*list, itemsSize)) ThrowQuorError(eErrInvalidParameter);
    if (index || values || entryCount || exif || list) {
        vcQFile& file = *context.pFile;
        SLmdBlockHeader header;
        InitBlockHeader(header, kExtendedBlock);
        uint32_t start = 0;
        BeginBlock(file, header, start);
        if (index) WriteUInt16Field(file, kFieldTransparentIndex, static_cast<uint16_t>(info.nTransparentIndex));
        if (values)
            WriteFieldRecord14(file, info.dwExtValue0, info.dwExtValue1, info.dwExtValue2,
                               static_cast<uint16_t>(info.dwExtValue3));
        const auto* records = entries ? reinterpret_cast<const SExtendedEntry*>(entries.Data()) : nullptr;
        for (size_t i = 0; i < entryCount; ++i) {
            WriteFieldRecord10(file, records[i].dwValue0, records[i].dwValue1, static_cast<uint16_t>(records[i].dwValue2));
        }
        if (exif) {
            CLockedBlock bytes(exifBytes);
            if (!bytes) ThrowQuorError(eErrOutOfMemory);
            WriteFieldHeader(file, kFieldExif, exifSize);
            WriteBytes(file, bytes.Data(), exifSize);
        }
        if (list) WriteMetadataItemsField(file, *list, itemsSize);
        EndBlock(file, start, header);
    }
    StepOrAbort(context, 1);
}

}  // namespace lmd
