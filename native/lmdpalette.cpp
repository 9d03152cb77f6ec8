/*
 * Moves palettes between the file, the host and pixel buffers. At document level the block is
 * parsed by the nested reader, which checks the header, the count and the limit it is given, and
 * the entries then go to the host. On writing, the host's palette and a buffer's palette end in
 * the same block writer, which picks its layout from the version in the context. Failures travel
 * as thrown error codes, so the ownership of an entry block or a borrowed palette has to be
 * settled before the throw.
 */
#include "native/lmdpalette.h"

#include "framework/files/QFile.h"
#include "pixel/RowIterator.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"

namespace lmd {

QmmHandle ReadNestedPaletteBlock(SLmdDecodeContext& context, const SLmdBlockHeader& header, uint64_t end,
                                 uint32_t* count) {
    *count = 0;
    uint32_t chunkSize = 0;
    uint32_t n = 0;
    if (context.wVersion == kVersion3) {
        // The chunk is the count alone; its length is in the header.
        if (header.wBlockId != kPaletteBlock || header.BodyEnd() > end) ThrowQuorError(eErrBadNativeData);
        uint8_t c[kPaletteChunkSizeV3];
        LoadChunkV3(context, header, c, sizeof c);
        chunkSize = header.dwChunkLength;
        n = LoadLE32(c);
    } else {
        if (header.wBlockId != kPaletteBlock || header.dwLength < kPaletteChunkSize || header.BodyEnd() > end)
            ThrowQuorError(eErrBadNativeData);
        // chunkSize receives the size of the chunk as loaded, and the room for entries is measured
        // from that rather than from the 8-byte constant.
        const QmmHandle chunk = LoadChunk(context, header.BodyEnd(), kPaletteChunkSize, &chunkSize);
        CLockedBlock bytes(chunk);
        if (!bytes) ThrowQuorError(eErrOutOfMemory);
        n = LoadLE32(bytes.Data() + 4);
    }
    // The entries lie inside the block: a count it cannot hold is refused before anything is allocated.
    if (n > (header.dwLength - chunkSize) / 4) ThrowQuorError(eErrBadNativeData);
    // A body of 1032 bytes with an 8-byte chunk has room for (1032 - 8) / 4 = 256 entries, so 256
    // passes and 257 is refused. The same bound keeps 4 * n within 32 bits in the call.
    QmmHandle entries = ReadPaletteEntries(context, n);
    // Bytes that follow the last entry inside the block are skipped.
    MoveToBodyEnd(context, header);
    *count = n;
    return entries;
}

QmmHandle ReadPaletteEntries(SLmdDecodeContext& context, uint32_t n) {
    CLockedBlock entries = CLockedBlock::Allocate(size_t(4) * n);
    // A null block is a failure only when entries were asked for; with n at 0 the handle may come
    // back empty, and DeliverPalette then supplies a block.
    if (!entries && n) ThrowQuorError(eErrOutOfMemory);
    if (n) ReadBytes(*context.pFile, entries.Data(), 4 * n);
    return entries.Detach();
}

void DeliverPalette(tSFILEREQUEST& request, QmmHandle entries, uint32_t n) {
    if (!entries) {
        // Even an empty palette is delivered with a block of its own.
        entries = _QMM_GlobalAlloc(GHND, 0, QMM_HERE);
        if (!entries) ThrowQuorError(eErrOutOfMemory);
    }
    // Detach turns the handle into a plain reference held by the record, so each outcome of the
    // call below has to account for it.
    SPaletteData palette{sizeof(SPaletteData), entries.Detach(), n};
    const CErrorAutoThrow result = TryCallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnPutPalette, &palette);
    // A host that accepted the record took its reference.
    if (result.IsError() && palette.hPalette) palette.hPalette->Release();
    if (result.IsError()) ThrowQuorError(result.GetCode());
}

void ReadPaletteBlock(SLmdDecodeContext& context, tSFILEREQUEST& request, const SLmdBlockHeader& header) {
    uint32_t n = 0;
    // The limit is the block's own end, so the limit test can't fail here; it matters for a block
    // nested in a larger one.
    QmmHandle entries = ReadNestedPaletteBlock(context, header, header.BodyEnd(), &n);
    DeliverPalette(request, std::move(entries), n);
}

void WritePaletteBlock(SLmdWriteContext& context, const uint8_t* entries, uint32_t count) {
    if (!entries && count) ThrowQuorError(eErrInvalidParameter);
    // The largest count is (4294967295 - 8) / 4 = 1073741821, which keeps chunk and entries
    // together within a 32-bit length. Dividing the limit avoids the wrap that 4 * count could
    // suffer.
    if (count > (0xFFFFFFFFu - kPaletteChunkSize) / 4) ThrowQuorError(eErrInvalidParameter);
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    uint32_t start = 0;
    if (context.wVersion == kVersion3) {
        // A 4-byte chunk of the count alone; its length is in the block header.
        BeginBlockV3(file, kPaletteBlock, kPaletteChunkSizeV3, header, start);
        uint8_t chunk[kPaletteChunkSizeV3];
        StoreLE32(chunk, count);
        WriteBytes(file, chunk, sizeof chunk);
        if (count) WriteBytes(file, entries, 4 * count);
        EndBlockV3(file, start, header);
        return;
    }
    InitBlockHeader(header, kPaletteBlock);
    BeginBlock(file, header, start);
    uint8_t chunk[kPaletteChunkSize];
    StoreLE32(chunk, kPaletteChunkSize);
    StoreLE32(chunk + 4, count);
    WriteBytes(file, chunk, sizeof chunk);
    if (count) WriteBytes(file, entries, 4 * count);
    EndBlock(file, start, header);
}

void WriteDocumentPalette(SLmdWriteContext& context, tSFILEREQUEST& request) {
    tSFILECALLBACKS* cb = request.pCallbacks;
    SPaletteData palette{sizeof(SPaletteData), nullptr, 0};
    // The code is kept rather than thrown, since a throw here would skip the release call. A
    // failed fetch skips the write and is thrown at the end.
    QuorErrorCode code = TryCallHost(cb, &tSFILECALLBACKS::lpfnGetPalette, &palette).GetCode();
    if (code == eErrNone) {
        try {
            if (!palette.hPalette) ThrowQuorError(eErrInvalidParameter);
            // The lock lives only inside the try block, so it is gone before the host gets its
            // palette back.
            CLockedBlock entries(palette.hPalette);
            if (!entries) ThrowQuorError(eErrOutOfMemory);
            // The host's count may not reach past its block.
            if (uint64_t(palette.nEntries) * 4 > entries.Size()) ThrowQuorError(eErrInvalidParameter);
            WritePaletteBlock(context, entries.Data(), palette.nEntries);
        } catch (const CQException& e) {
            code = e.GetCode();
        } catch (QuorErrorCode c) {
            code = c;
        }
    }
    // Handed back in every case; the host's answer is not examined.
    (void)TryCallHostOptional(cb, &tSFILECALLBACKS::lpfnReleasePalette, &palette);
    if (code != eErrNone) ThrowQuorError(code);
}

void WriteBufferPaletteBlock(const CRowIterator& image, SLmdWriteContext& context) {
    if (!image.HasStorage()) ThrowQuorError(eErrInvalidParameter);
    const EPixelFormat format = image.m_eAccessFormat;
    if (format == ePixelGrey8 || format == ePixelGreyAlpha8) {
        uint8_t ramp[256 * 4];
        for (uint32_t i = 0; i < 256; ++i) {
            // Level 128, for example, becomes the entry 128, 128, 128, 0.
            ramp[4 * i] = ramp[4 * i + 1] = ramp[4 * i + 2] = uint8_t(i);
            ramp[4 * i + 3] = 0;
        }
        WritePaletteBlock(context, ramp, 256);
        return;
    }
    const int n = image.GetPaletteEntryCount();
    const RGBQUAD* palette = image.GetPalette();
    // A missing palette or a count of zero or less gives a block with no entries. The sign is
    // tested before the cast, which would turn -1 into 4294967295.
    WritePaletteBlock(context, reinterpret_cast<const uint8_t*>(palette), palette && n > 0 ? uint32_t(n) : 0);
}

}  // namespace lmd
