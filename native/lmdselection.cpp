/*
 * Moves the selection mask and the alpha channels between the native file and the host, in the
 * version 3 layout and the later one. Both are 8-bit grey images described in the file by two
 * rectangles: the outer gives the image's size, the inner the part whose pixels are stored.
 * Readers parse a chunk, check the inner rectangle, fill an image from the channel blocks and hand
 * the record to the host. Writers fetch a record, check it and write chunk and channels inside an
 * open block. Version 3 keeps the channel count in the chunk, later versions in an image-info
 * chunk after it.
 */
#include "native/lmdselection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/host/ChannelRecords.h"
#include "framework/host/EntryGuard.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "native/lmdchannel.h"
#include "pixel/GetUsedRect.h"
#include "pixel/RowIterator.h"
#include "platform/bytes/ByteOrder.h"

namespace lmd {

namespace {

// True when `data` lies inside an image of w x h pixels (its own coordinates).
bool InsideImage(const RECT& data, int64_t w, int64_t h) {
    // The order checks reject rectangles that run backwards, and a negative w or h fails because
    // right would have to be at least 0 and below 0 at once. An empty rectangle passes, so the (0,
    // 0, 0, 0) stored without pixels is accepted.
    return 0 <= data.left && data.left <= data.right && data.right <= w && 0 <= data.top && data.top <= data.bottom &&
           data.bottom <= h;
}

// Reads `count` channel blocks of one grey image up to `end`: channels of
// `bitmapType` go into `target` at `data`, created with the size of `image`
// at the first of them; others are passed over.
void ReadGreyChannelSet(SLmdDecodeContext& context, uint64_t end, uint16_t bitmapType, const RECT& image,
                        const RECT& data, CRowIterator& target, uint16_t count) {
    vcQFile& file = *context.pFile;
    const uint64_t fileBytes = file.GetFileSize();
    for (uint16_t i = 0; i < count; ++i) {
        const SChannelBlockInfo channel = ReadChannelBlockInfo(context, end);
        if (channel.wBitmapType != bitmapType) continue;
        // Created at the first match only: a set without one leaves the target empty, and further
        // matches go into the same image.
        if (!target.HasStorage()) CreateBuffer(target, image, ePixelGrey8, fileBytes);
        SeekTo(file, channel.dwDataStart);
        ReadChannelData(file, context.wCompression, eChannelGrey, target, data, channel.dwStoredLength);
        SeekTo(file, channel.dwBlockEnd);
    }
}

// The used rectangle of a mask's non-zero pixels; (0, 0, 0, 0) without pixels.
RECT UsedRect(CRowIterator& image) {
    RECT used{0, 0, 0, 0};
    if (!image.HasStorage()) return used;
    const CErrorAutoThrow err = GetUsedRect(image, 0, 0, &used, 0);
    if (err.IsError()) ThrowQuorError(err.GetCode());
    return used;
}

// The image-info chunk reserved before the channels and filled in after them.
void WriteChannelsWithInfo(SLmdWriteContext& context, uint16_t bitmapType, CRowIterator& image, const RECT& data) {
    vcQFile& file = *context.pFile;
    const uint32_t infoAt = FilePosition(file);
    SeekForward(file, kImageInfoChunkSize);
    uint16_t bitmaps = 0, channels = 0;
    if (image.HasStorage()) WriteImageChannels(context, bitmapType, image, data, bitmaps, channels);
    FillImageInfo(file, infoAt, bitmaps, channels);
}

// Version 3: a chunk that ends with the bitmap and channel counts, written
// once the channels are; `chunk` holds its other fields.
void WriteChunkWithChannelsV3(SLmdWriteContext& context, uint16_t id, std::vector<uint8_t>& chunk,
                              uint16_t bitmapType, CRowIterator& image, const RECT& data) {
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    uint32_t start = 0;
    BeginBlockV3(file, id, uint32_t(chunk.size()), header, start);
    SeekForward(file, uint32_t(chunk.size()));
    uint16_t bitmaps = 0, channels = 0;
    if (image.HasStorage()) WriteImageChannels(context, bitmapType, image, data, bitmaps, channels);
    // The counts take the chunk's last four bytes. The readers look for the channel count at
    // offset 34 of a selection and 290 of an alpha channel, so the chunks must be 36 and 292 bytes
    // long for the two sides to agree.
    StoreLE16(chunk.data() + chunk.size() - 4, bitmaps);
    StoreLE16(chunk.data() + chunk.size() - 2, channels);
    EndBlockV3(file, start, header, chunk.data());
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Reads one channel of the bank: name and rectangles, then the pixels, then the delivery to the
// host. A damaged channel throws before its own delivery, while the channels ahead of it have
// already reached the host.
void ReadAlphaChannelBlock(SLmdDecodeContext& context, tSFILEREQUEST& request, uint64_t bankEnd) {
    SLmdBlockHeader header;
    const bool v3 = context.wVersion == kVersion3;
    const uint32_t chunkSize = ReadNestedBlock(context, header, kAlphaChannelBlock, bankEnd,
                                               v3 ? kAlphaChannelChunkSizeV3 : kAlphaChannelChunkMinimum);
    SAlphaChannelData record;
    RECT document{}, stored{};
    uint16_t count = 0;
    {
        // The chunk is moved out of the header so that it lives no longer than this scope, before
        // the pixels are read. The lock is declared after the handle and therefore goes first on
        // the way out.
        const QmmHandle chunk = std::move(header.hBody);
        void* address = nullptr;
        CLockAccessor lock(chunk, address, 0, 0, QMM_HERE);
        if (!address) ThrowQuorError(eErrOutOfMemory);
        const auto* c = static_cast<const uint8_t*>(address);
        if (v3) {
            // A name of 256 bytes, the rectangles, the counts.
            const uint32_t kept = uint32_t(strnlen(reinterpret_cast<const char*>(c), sizeof record.szName - 1));
            std::memcpy(record.szName, c, kept);
            record.szName[kept] = 0;
            GetRect(c + 256, document);
            GetRect(c + 272, stored);
            count = LoadLE16(c + 290);
        } else {
            const uint32_t nameLength = LoadLE16(c + 4);
            // The name's length shifts the rectangles: a 5-byte name puts them at 11 and 27, and
            // the chunk must then reach 43.
            if (uint64_t(kAlphaChannelChunkMinimum) + nameLength > chunkSize) ThrowQuorError(eErrBadNativeData);
            // A name too long for the record is cut, but the rectangles are still found by the
            // stored length.
            const uint32_t kept = std::min<uint32_t>(nameLength, sizeof record.szName - 1);
            std::memcpy(record.szName, c + 6, kept);
            record.szName[kept] = 0;
            GetRect(c + 6 + nameLength, document);
            GetRect(c + 22 + nameLength, stored);
        }
    }
    // The document rectangle may run backwards; only its extent counts, so left 300 and right 100
    // give a width of 200.
    const int64_t w = std::llabs(Width(document)), h = std::llabs(Height(document));
    if (!InsideImage(stored, w, h)) ThrowQuorError(eErrBadNativeData);
    // The record gets the outer rectangle: the image is created in that size with the stored part
    // placed inside it, so the host needs no second rectangle.
    record.rcChannel = document;
    const RECT size{0, 0, int32_t(w), int32_t(h)};
    const uint64_t end = header.BodyEnd();
    if (!v3) count = ReadImageInfoCount(context, end);
    ReadGreyChannelSet(context, end, eBitmapAlphaChannel, size, stored, record.itChannel, count);
    MoveToBodyEnd(context, header);
    CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnPutAlphaChannel, &record);
}

void WriteAlphaChannelBlock(SLmdWriteContext& context, SAlphaChannelData& record, const RECT& document) {
    CRowIterator& image = record.itChannel;
    const bool pixels = image.HasStorage();
    const RECT& rect = record.rcChannel;
    if (pixels && IsEmpty(rect)) ThrowQuorError(eErrInvalidParameter);
    RECT stored{0, 0, 0, 0}, data{0, 0, 0, 0};
    // A channel that spans the document is cut to its non-zero pixels; another one is stored
    // whole. In an 800 x 600 document the rectangle (100, 50, 300, 200) gives stored = (100, 50,
    // 300, 200) in document coordinates and data = (0, 0, 200, 150) in the image's own, and the
    // image must be 200 x 150.
    if (SameRect(rect, document)) {
        stored = data = UsedRect(image);
    } else {
        if (pixels) stored = rect;
        data = RECT{0, 0, int32_t(std::llabs(Width(rect))), int32_t(std::llabs(Height(rect)))};
    }
    // Pixels that are not the size of the rectangle would be stored where no reader finds them.
    const RECT& expected = SameRect(rect, document) ? document : data;
    if (pixels && (image.GetWidth() != Width(expected) || image.GetHeight() != Height(expected)))
        ThrowQuorError(eErrInvalidParameter);
    // ReadAlphaChannelBlock makes the same check, so a rectangle reaching outside the document
    // would give a file it rejects.
    if (!InsideImage(stored, Width(document), Height(document))) ThrowQuorError(eErrInvalidParameter);

    vcQFile& file = *context.pFile;
    const uint32_t nameLength = uint32_t(strnlen(record.szName, sizeof record.szName - 1));
    if (context.wVersion == kVersion3) {
        std::vector<uint8_t> chunk(kAlphaChannelChunkSizeV3);
        if (nameLength) std::memcpy(chunk.data(), record.szName, nameLength);
        PutRect(chunk.data() + 256, document);
        PutRect(chunk.data() + 272, stored);
        WriteChunkWithChannelsV3(context, kAlphaChannelBlock, chunk, eBitmapAlphaChannel, image, data);
        return;
    }
    std::vector<uint8_t> chunk(kAlphaChannelChunkMinimum + nameLength);
    StoreLE32(chunk.data(), uint32_t(chunk.size()));
    StoreLE16(chunk.data() + 4, uint16_t(nameLength));
    if (nameLength) std::memcpy(chunk.data() + 6, record.szName, nameLength);
    PutRect(chunk.data() + 6 + nameLength, document);
    PutRect(chunk.data() + 22 + nameLength, stored);
    SLmdBlockHeader header;
    InitBlockHeader(header, kAlphaChannelBlock);
    uint32_t start = 0;
    BeginBlock(file, header, start);
    WriteBytes(file, chunk.data(), uint32_t(chunk.size()));
    WriteChannelsWithInfo(context, eBitmapAlphaChannel, image, data);
    EndBlock(file, start, header);
}

// Hands a fetched channel back on every way out.
class CAlphaRelease {
public:
    // Keeps bare pointers, so the record must be declared before the guard and outlive it.
    CAlphaRelease(tSFILECALLBACKS* table, SAlphaChannelData& record) : m_pTable(table), m_pRecord(&record) {}
    // The host's answer is dropped: a destructor may run during unwinding, where a second
    // exception would end the program.
    ~CAlphaRelease() { (void)TryCallHostOptional(m_pTable, &tSFILECALLBACKS::lpfnReleaseAlphaChannel, m_pRecord); }
    CAlphaRelease(const CAlphaRelease&) = delete;
    CAlphaRelease& operator=(const CAlphaRelease&) = delete;

private:
    tSFILECALLBACKS* m_pTable;
    SAlphaChannelData* m_pRecord;
};

}  // namespace

// Reads the selection's rectangle and mask. The host gets the record also when the block holds no
// matching channel; the image is then empty and the rectangle stands alone.
void ReadSelectionBlock(SLmdDecodeContext& context, tSFILEREQUEST& request, SLmdBlockHeader& header) {
    SSelectionData record;
    RECT stored{};
    uint16_t count = 0;
    const bool v3 = context.wVersion == kVersion3;
    if (v3) {
        // The rectangles and the counts; the channels follow the chunk.
        uint8_t c[kSelectionChunkSize];
        LoadChunkV3(context, header, c, sizeof c);
        GetRect(c, record.rcSelection);
        GetRect(c + 16, stored);
        count = LoadLE16(c + 34);
    } else {
        if (header.dwLength < kSelectionChunkSize) ThrowQuorError(eErrBadNativeData);
        LoadBlockChunk(context, header);
        const QmmHandle chunk = std::move(header.hBody);
        // Checked again after loading: a block that is long enough can still hold a chunk too
        // short for both rectangles.
        if (ChunkSize(chunk) < kSelectionChunkSize) ThrowQuorError(eErrBadNativeData);
        void* address = nullptr;
        CLockAccessor lock(chunk, address, 0, 0, QMM_HERE);
        if (!address) ThrowQuorError(eErrOutOfMemory);
        const auto* c = static_cast<const uint8_t*>(address);
        // The chunk opens with its own size, so each rectangle lies 4 bytes further on than in
        // version 3.
        GetRect(c + 4, record.rcSelection);
        GetRect(c + 20, stored);
    }
    const RECT& selection = record.rcSelection;
    // The stored rectangle counts from the selection's corner: for a selection (50, 40, 250, 140)
    // it must lie within 200 x 100. A selection that runs backwards has a negative width or height
    // and fails here.
    if (!InsideImage(stored, Width(selection), Height(selection))) ThrowQuorError(eErrBadNativeData);
    const RECT size{0, 0, int32_t(Width(selection)), int32_t(Height(selection))};
    const uint64_t end = header.BodyEnd();
    if (!v3) count = ReadImageInfoCount(context, end);
    ReadGreyChannelSet(context, end, eBitmapSelection, size, stored, record.itSelection, count);
    MoveToBodyEnd(context, header);
    CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnPutSelection, &record);
}

void ReadAlphaBank(SLmdDecodeContext& context, tSFILEREQUEST& request, SLmdBlockHeader& header) {
    uint16_t count = 0;
    const bool v3 = context.wVersion == kVersion3;
    if (v3) {
        uint8_t c[kAlphaBankChunkSizeV3];
        LoadChunkV3(context, header, c, sizeof c);
        count = LoadLE16(c);
    } else {
        if (header.dwLength < kAlphaBankChunkSize) ThrowQuorError(eErrBadNativeData);
        LoadBlockChunk(context, header);
        const QmmHandle chunk = std::move(header.hBody);
        if (ChunkSize(chunk) < kAlphaBankChunkSize) ThrowQuorError(eErrBadNativeData);
        void* address = nullptr;
        CLockAccessor lock(chunk, address, 0, 0, QMM_HERE);
        if (!address) ThrowQuorError(eErrOutOfMemory);
        count = LoadLE16(static_cast<const uint8_t*>(address) + 4);
    }
    // WriteAlphaChannels writes no bank for 0 channels, so an empty one counts as damage.
    if (count == 0) ThrowQuorError(eErrBadNativeData);
    tSFILECALLBACKS* cb = request.pCallbacks;
    (void)TryCallHostOptional(cb, &tSFILECALLBACKS::lpfnSetAlphaChannelCount, uint32_t(count));
    const uint64_t end = header.BodyEnd();
    const bool wanted = AskHost(cb, &tSFILECALLBACKS::lpfnWantAlphaChannels);
    for (uint16_t i = 0; i < count; ++i) {
        if (wanted) {
            ReadAlphaChannelBlock(context, request, end);
            continue;
        }
        SLmdBlockHeader channel;
        // A header is read only when it fits before the bank's end; the 64-bit end is capped to
        // fit the 32-bit argument.
        if (FewerBytesLeft(*context.pFile, uint32_t(std::min<uint64_t>(end, 0xFFFFFFFFu)),
                           BlockHeaderSizeOf(context.wVersion)))
            ThrowQuorError(eErrBadNativeData);
        if (v3)
            ReadBlockHeaderV3(*context.pFile, channel);
        else
            ReadBlockHeader(*context.pFile, channel);
        // A channel that claims more than the bank holds would carry the walk into the blocks
        // behind it.
        if (channel.BodyEnd() > end) ThrowQuorError(eErrBadNativeData);
        SkipBlock(context, channel);
    }
    MoveToBodyEnd(context, header);
}

void WriteSelection(SLmdWriteContext& context, tSFILEREQUEST& request) {
    SSelectionData record;
    // A host without the question has no selection; one that fails ends the write.
    const CErrorAutoThrow got = TryCallHostOptional(request.pCallbacks, &tSFILECALLBACKS::lpfnGetSelection, &record);
    if (got.IsError()) ThrowQuorError(got.GetCode());
    CRowIterator& image = record.itSelection;
    const RECT& selection = record.rcSelection;
    // Neither mask nor rectangle means no selection, and no block is written. A rectangle without
    // a mask goes on and is stored with an empty inner rectangle and counts of 0.
    if (!image.HasStorage() && IsEmpty(selection)) return;
    if (Width(selection) < 0 || Height(selection) < 0) ThrowQuorError(eErrInvalidParameter);
    if (image.HasStorage() && (image.GetWidth() != Width(selection) || image.GetHeight() != Height(selection)))
        ThrowQuorError(eErrInvalidParameter);
    // Mask and selection have the same size here, so this one rectangle tells both where to take
    // the pixels from and where the reader puts them back.
    const RECT stored = UsedRect(image);
    if (context.wVersion == kVersion3) {
        std::vector<uint8_t> chunk(kSelectionChunkSize);
        PutRect(chunk.data(), selection);
        PutRect(chunk.data() + 16, stored);
        WriteChunkWithChannelsV3(context, kSelectionBlock, chunk, eBitmapSelection, image, stored);
        StepOrAbort(context, 1);
        return;
    }
    uint8_t chunk[kSelectionChunkSize];
    StoreLE32(chunk, kSelectionChunkSize);
    PutRect(chunk + 4, selection);
    PutRect(chunk + 20, stored);
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    InitBlockHeader(header, kSelectionBlock);
    uint32_t start = 0;
    BeginBlock(file, header, start);
    WriteBytes(file, chunk, sizeof chunk);
    WriteChannelsWithInfo(context, eBitmapSelection, image, stored);
    EndBlock(file, start, header);
    StepOrAbort(context, 1);
}

void WriteAlphaChannels(SLmdWriteContext& context, tSFILEREQUEST& request, uint32_t count,
                        const SGraphicAttributes& attributes) {
    if (count == 0) return;
    // The count is stored in 16 bits: 70000 would be written as 4464.
    if (count > 0xFFFF) ThrowQuorError(eErrInvalidParameter);
    const RECT document{0, 0, attributes.nWidth, attributes.nHeight};
    vcQFile& file = *context.pFile;
    const bool v3 = context.wVersion == kVersion3;
    SLmdBlockHeader header;
    uint32_t start = 0;
    uint8_t chunk[kAlphaBankChunkSize];
    StoreLE32(chunk, kAlphaBankChunkSize);
    StoreLE16(chunk + 4, uint16_t(count));
    // Version 3's chunk is the count alone.
    const uint32_t lead = v3 ? kChunkSizeField : 0;
    if (v3) {
        BeginBlockV3(file, kAlphaBankBlock, kAlphaBankChunkSizeV3, header, start);
    } else {
        InitBlockHeader(header, kAlphaBankBlock);
        BeginBlock(file, header, start);
    }
    // The count is known before the channels, so unlike a channel's version 3 chunk this one is
    // written at once. Version 3 starts at the count, which ReadAlphaBank then finds at offset 0
    // instead of 4.
    WriteBytes(file, chunk + lead, sizeof chunk - lead);
    for (uint32_t i = 0; i < count; ++i) {
        SAlphaChannelData record;
        CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnGetAlphaChannel, 0u, &record);
        // Built after the fetch and before the write, so a write that throws still hands the
        // channel back. Each pass releases its channel before the next fetch.
        CAlphaRelease release(request.pCallbacks, record);
        WriteAlphaChannelBlock(context, record, document);
    }
    if (v3)
        EndBlockV3(file, start, header);
    else
        EndBlock(file, start, header);
}

}  // namespace lmd
