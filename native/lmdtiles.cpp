/*
 * Reads and writes a layer's tiled images and its grey map as a run of nested blocks: the layer's
 * own chunk, each image with one tile block per grid cell, then the map. ReadTiledLayerData passes
 * a running byte total and a scratch buffer down through the images to their tiles, and finished
 * objects become the layer's, to be released by FreeTiledLayerData. CheckTiledLayerData has to
 * pass before WriteTiledLayerData runs, because the writer relies on the tile alignment and
 * formats it verifies. Compressed rows lie behind their block and are not counted in its length.
 */
#include "native/lmdtiles.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "native/lmdchannel.h"
#include "native/lmdpixel.h"
#include "pixel/LmdTileImage.h"
#include "pixel/RowIterator.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "platform/progress/StatusControl.h"

namespace lmd {

namespace {

constexpr int64_t kSide = CQTileImage::kTileSide;

// Gives 0 when the position is already at or past `end`, where a plain subtraction would wrap to a
// huge allowance for the decompressor.
uint32_t BytesLeft(vcQFile& file, uint64_t end) {
    const uint32_t at = FilePosition(file);
    return end > at ? uint32_t(end - at) : 0;
}

// Reads a block of these tiled data whose length counts only its chunk, and
// leaves the file after the block, where its rows (if any) start.
uint32_t ReadTiledBlock(SLmdDecodeContext& context, SLmdBlockHeader& header, uint16_t id, uint64_t end,
                        uint32_t minimum, uint8_t* chunk, uint32_t chunkBytes) {
    const uint32_t size = ReadNestedBlock(context, header, id, end, minimum);
    {
        void* address = nullptr;
        CLockAccessor lock(header.hBody, address, 0, 0, QMM_HERE);
        if (!address) ThrowQuorError(eErrOutOfMemory);
        // Lets callers read fixed offsets whatever the stored length: fields missing from a short
        // chunk read as 0, and bytes beyond chunkBytes are ignored.
        std::memset(chunk, 0, chunkBytes);
        std::memcpy(chunk, address, std::min(size, chunkBytes));
    }
    header.hBody = QMM_NULL;
    SeekTo(*context.pFile, uint32_t(header.BodyEnd()));
    // This is the stored length, not the number of bytes copied; ReadTiledLayerData tells its two
    // forms apart by it.
    return size;
}

// Pairs a lock that gave an address with its unlock.
struct STileUnlock {
    // Kept by reference, so the guard must not outlive the image. It also unlocks when decoding or
    // encoding throws half way through a tile.
    CQTileImage& image;
    POINT tile;
    bool bLocked;
    ~STileUnlock() {
        if (bLocked) image.UnlockTile(&tile);
    }
};

// One block 30 and, for a tile with pixels, its rows straight into the tile.
void ReadTile(SLmdDecodeContext& context, CLmdTileImage& image, POINT tile, uint16_t code, uint64_t end,
              uint64_t& tileBytes, std::vector<uint8_t>& scratch) {
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    uint8_t chunk[kTileChunkSize];
    ReadTiledBlock(context, header, kTileBlock, end, kTileChunkSize, chunk, sizeof chunk);
    // A cell without pixels ends with its block: no rows follow, the tile is not locked and
    // nothing is added to the total.
    if (LoadLE32(chunk + 4) == 0) return;
    const uint32_t rowBytes = LoadLE32(chunk + 8);
    // Every tile with pixels is a block of its own: together they must be what
    // the file's compressed rows can fill.
    tileBytes += uint64_t(image.GetTileBlockBytes());
    // The total covers all images of the layer, and the test comes before the lock, so an
    // implausible sum is refused before this tile's pixels are asked for.
    RequireFileJustifies(tileBytes, context.dwFileSize, kMaxBytesPerCodeByte);
    SPixelBuffer pixels;
    const QuorErrorCode locked = image.LockTileForWrite(&tile, &pixels);
    if (locked != eErrNone) ThrowQuorError(locked);
    STileUnlock unlock{image, tile, pixels.pTopRow != nullptr};
    if (!pixels.pTopRow) ThrowQuorError(eErrOutOfMemory);
    // The rows are the tile's part of the image, whole pixels: any other
    // length would write past the row or leave the stream out of step.
    if (uint64_t(rowBytes) != uint64_t(pixels.nWidth) * uint64_t(image.GetBitsPerPixel() / 8))
        ThrowQuorError(eErrBadNativeData);
    CChannelDecompressor decompressor(file, code, BytesLeft(file, end));
    if (code == eChannelCompressionRLE) {
        // Run-length packets must end with their row: read row by row.
        for (int32_t y = 0; y < pixels.nHeight; ++y)
            decompressor.DecompressChannelBytes(pixels.pTopRow + ptrdiff_t(y) * pixels.nStride, rowBytes);
    } else {
        // The whole tile in one piece (inflate runs far faster on long
        // output), then its rows into the tile, top row first.
        scratch.resize(size_t(rowBytes) * size_t(pixels.nHeight));
        // The buffer is shared by all tiles of the layer; shrinking it for a smaller edge tile
        // keeps its capacity, so the next full tile needs no new allocation.
        decompressor.DecompressChannelBytes(scratch.data(), uint32_t(scratch.size()));
        for (int32_t y = 0; y < pixels.nHeight; ++y)
            std::memcpy(pixels.pTopRow + ptrdiff_t(y) * pixels.nStride, scratch.data() + size_t(y) * rowBytes, rowBytes);
    }
    decompressor.EndChannelDecompression();
}

// Checks the stored description, builds an image of that size, fills its tiles and hands it to the
// layer as the last step, so a failure on the way frees the unfinished image through its
// unique_ptr.
void ReadTiledImageBlock(SLmdDecodeContext& context, SLayerData& layer, uint64_t end, uint64_t& tileBytes,
                         std::vector<uint8_t>& scratch) {
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    uint8_t chunk[kTiledImageChunkSize];
    ReadTiledBlock(context, header, kTiledImageBlock, end, kTiledImageChunkSize, chunk, sizeof chunk);
    RECT rect;
    GetRect(chunk + 4, rect);
    const uint32_t kind = LoadLE32(chunk + 20);
    const uint32_t method = LoadLE32(chunk + 24);
    const uint32_t columns = LoadLE32(chunk + 28);
    const uint32_t rows = LoadLE32(chunk + 32);
    // Bytes 36 to 43 hold the tile's width and height as written; they are not read, since the
    // grid is worked out from kSide.
    const uint16_t code = LoadLE16(chunk + 44);
    const EPixelFormat format = TiledImageFormat(kind);
    if (format == ePixelNone || method > eQmmMethodGrowable || code > eChannelCompressionZlib)
        ThrowQuorError(eErrBadNativeData);

    std::unique_ptr<CLmdTileImage> image(new (std::nothrow) CLmdTileImage);
    if (!image) ThrowQuorError(eErrOutOfMemory);
    const int64_t w = Width(rect), h = Height(rect);
    if (w < 0 || h < 0) ThrowQuorError(eErrBadNativeData);
    if (w == 0 || h == 0) {
        // An image never filled: no grid and no tiles.
        if (columns != 0 || rows != 0) ThrowQuorError(eErrBadNativeData);
    } else {
        const uint32_t bits = uint32_t(GetFormatBitsPerPixel(format));
        // The 64-bit sides must pass this before they are narrowed to int32_t for Create. The grid
        // test that follows rounds up: a width of kSide + 1 gives (2 * kSide) / kSide = 2 columns.
        if (!IsImageSizeAllowed(w, h, bits)) ThrowQuorError(eErrBadNativeData);
        // The tile blocks cover the image's grid exactly, and each of them
        // takes file bytes: the grid is no larger than the file can describe.
        if (columns != uint64_t((w + kSide - 1) / kSide) || rows != uint64_t((h + kSide - 1) / kSide) ||
            uint64_t(columns) * rows * (kBlockHeaderSize + kTileChunkSize) > BytesLeft(file, end))
            ThrowQuorError(eErrBadNativeData);
        // The rectangle's origin is not passed on, just its size. This is why the writer needs
        // views that start on a tile corner.
        const SIZE size{int32_t(w), int32_t(h)};
        const QuorErrorCode created = image->Create(&size, format, EQMM_MemMethod(method));
        // Running out of memory is reported as such; another refusal means the stored size or
        // method was unusable, so the file is blamed.
        if (created != eErrNone) ThrowQuorError(created == eErrOutOfMemory ? eErrOutOfMemory : eErrBadNativeData);
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t c = 0; c < columns; ++c)
                ReadTile(context, *image, POINT{int32_t(c), int32_t(r)}, code, end, tileBytes, scratch);
            ReportPosition(context);
        }
    }
    // A later image of the same kind takes the member's place.
    CLmdTileImage*& member = layer.apTiledImages[TiledImageSlot(kind)];
    // Deleted after the new image is complete, so a failure above leaves the earlier one in place;
    // deleting a null member does nothing.
    delete member;
    member = image.release();
}

void ReadGreyMap(SLmdDecodeContext& context, SLayerData& layer, uint64_t end) {
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    uint8_t chunk[kGreyMapChunkSize];
    ReadTiledBlock(context, header, kGreyMapBlock, end, kGreyMapChunkSize, chunk, sizeof chunk);
    const uint32_t w = LoadLE32(chunk + 4), h = LoadLE32(chunk + 8);
    layer.dwGreyMapValue1 = LoadLE32(chunk + 12);
    layer.dwGreyMapValue2 = LoadLE32(chunk + 16);
    std::memcpy(layer.abGreyMapTable, chunk + 20, sizeof layer.abGreyMapTable);
    // Both sides are compared as unsigned values before the casts below, so a stored 0xFFFFFFFF is
    // refused here and does not become -1.
    if (w > uint64_t(kMaxImageSide) || h > uint64_t(kMaxImageSide)) ThrowQuorError(eErrBadNativeData);
    std::unique_ptr<CRowIterator> map(new (std::nothrow) CRowIterator);
    if (!map) ThrowQuorError(eErrOutOfMemory);
    const RECT rect{0, 0, int32_t(w), int32_t(h)};
    CreateBuffer(*map, rect, ePixelGrey8, context.dwFileSize);
    // Always zlib, whatever the document's code.
    ReadChannelData(file, eChannelCompressionZlib, eChannelGrey, *map, rect, BytesLeft(file, end));
    layer.pGreyMap = map.release();
}

}  // namespace

EPixelFormat TiledImageFormat(uint32_t kind) {
    static const EPixelFormat kFormats[kTiledImageKinds] = {ePixelRGBA32, ePixelGrey16, ePixelGrey8, ePixelGrey8,
                                                            ePixelGrey16};
    // An unknown kind gives ePixelNone, which the reader takes as bad data before it looks up a
    // slot.
    return kind < kTiledImageKinds ? kFormats[kind] : ePixelNone;
}

uint32_t TiledImageSlot(uint32_t kind) {
    // The table is its own inverse: 0 and 1 swap, 2 and 4 swap, 3 stays. The reader uses it from
    // kind to slot, the checker and the writer from slot to kind, so a change must keep that
    // symmetry.
    static const uint32_t kSlots[kTiledImageKinds] = {1, 0, 4, 3, 2};
    return kSlots[kind % kTiledImageKinds];
}

void ReadTiledLayerData(SLmdDecodeContext& context, SLayerData& layer, uint64_t end) {
    SLmdBlockHeader header;
    uint8_t chunk[kTiledDataChunkSize];
    const uint32_t size = ReadTiledBlock(context, header, kTiledDataBlock, end, kTiledDataShortChunkSize, chunk,
                                         sizeof chunk);
    // The chunk is either exactly the short form or at least the full one; a length in between
    // would cut the last field and is refused.
    if (size != kTiledDataShortChunkSize && size < kTiledDataChunkSize) ThrowQuorError(eErrBadNativeData);
    const uint16_t images = LoadLE16(chunk + 4);
    const bool greyMap = LoadLE32(chunk + 6) != 0;
    layer.bTiledFlag = chunk[10];
    layer.dwTiledFlagValue = LoadLE32(chunk + 11);
    layer.dwTiledValue = LoadLE32(chunk + 15);  // 0 in the short form
    uint64_t tileBytes = 0;
    std::vector<uint8_t> scratch;  // one tile's rows
    // The count is not limited to the number of slots: a repeated kind replaces the earlier image,
    // yet its tiles still count towards tileBytes.
    for (uint16_t i = 0; i < images; ++i) ReadTiledImageBlock(context, layer, end, tileBytes, scratch);
    if (greyMap) ReadGreyMap(context, layer, end);
}

void FreeTiledLayerData(SLayerData& layer) {
    // Members are set to null after deletion, so a second call finds nothing to free. It also
    // suits a partly read layer, since unset members are passed over.
    for (CLmdTileImage*& image : layer.apTiledImages) {
        delete image;
        image = nullptr;
    }
    if (layer.pGreyMap) {
        layer.pGreyMap->Destroy();
        delete layer.pGreyMap;
        layer.pGreyMap = nullptr;
    }
}

// --- Writing -----------------------------------------------------------------

void CheckTiledLayerData(const SLayerData& layer) {
    // Runs over slots, so each one is turned into its kind before the format is compared. Images
    // without tiles skip the test, as they have no pixels that could be misplaced.
    for (uint32_t slot = 0; slot < kTiledImageKinds; ++slot) {
        const CLmdTileImage* image = layer.apTiledImages[slot];
        if (!image || !image->HasTiles()) continue;
        // The reader rebuilds each image from its size in its kind's format,
        // with tiles that start at its top-left pixel.
        const RECT view = image->GetRect();
        if (image->GetPixelFormat() != TiledImageFormat(TiledImageSlot(slot)) || view.left % kSide != 0 ||
            view.top % kSide != 0)
            ThrowQuorError(eErrInvalidParameter);
    }
    // The reader builds the map as ePixelGrey8 whatever was written, so other formats have to be
    // refused here.
    if (layer.pGreyMap &&
        (!layer.pGreyMap->HasStorage() || layer.pGreyMap->m_eAccessFormat != ePixelGrey8))
        ThrowQuorError(eErrInvalidParameter);
}

namespace {

void WriteTileBlock(SLmdWriteContext& context, CLmdTileImage& image, POINT tile, uint16_t code, int32_t number,
                    CStatusControl* progress) {
    vcQFile& file = *context.pFile;
    SPixelBuffer pixels;
    const QuorErrorCode locked = image.LockTile(&tile, &pixels);
    // A cell without a tile has no pixels, like a tile without storage.
    if (locked != eErrNone && locked != eErrAlreadyOpen) ThrowQuorError(locked);
    STileUnlock unlock{image, tile, pixels.pTopRow != nullptr};
    // Edge tiles may be narrower than a full one, so the length follows the tile's own width: 100
    // pixels at 32 bits give 4 * 100 = 400 bytes, the value ReadTile demands.
    const uint32_t rowBytes = pixels.pTopRow ? uint32_t(image.GetBitsPerPixel() / 8) * uint32_t(pixels.nWidth) : 0;
    uint8_t chunk[kTileChunkSize];
    StoreLE32(chunk, kTileChunkSize);
    StoreLE32(chunk + 4, pixels.pTopRow ? 1 : 0);
    StoreLE32(chunk + 8, rowBytes);
    WriteChunkBlock(file, kTileBlock, chunk, sizeof chunk);
    if (!pixels.pTopRow) return;
    CChannelCompressor compressor(file, code, uint64_t(rowBytes) * uint64_t(pixels.nHeight));
    for (int32_t y = 0; y < pixels.nHeight; ++y) {
        compressor.CompressChannelBytes(pixels.pTopRow + ptrdiff_t(y) * pixels.nStride, rowBytes,
                                        y == pixels.nHeight - 1);
        // Bit 3 of y is set for rows 8 to 15, 24 to 31 and so on, so progress is reported, and an
        // abort noticed, in half of the rows. Without a host status `progress` is null and the
        // test stops there.
        if ((y & 8) && progress && progress->SetProgress(number)) ThrowQuorError(eErrUserAbort);
    }
    compressor.EndChannelCompression();
}

void WriteTiledImageBlock(SLmdWriteContext& context, uint32_t kind, CLmdTileImage& image) {
    const SIZE count = image.GetTileCount();
    const SIZE tile = image.GetTileSize();
    const RECT rect = image.GetRect();
    // Tiles are written with zlib where the document asks for run-length code.
    uint16_t code = context.wCompression[eCompressionGeneral];
    // The code used is stored in the image's chunk, so the reader follows that and not the
    // document's setting. It still accepts run-length tiles.
    if (code == eChannelCompressionRLE) code = eChannelCompressionZlib;
    uint8_t chunk[kTiledImageChunkSize];
    StoreLE32(chunk, kTiledImageChunkSize);
    PutRect(chunk + 4, rect);
    StoreLE32(chunk + 20, kind);
    StoreLE32(chunk + 24, uint32_t(image.GetMemMethod()));
    StoreLE32(chunk + 28, uint32_t(count.cx));
    StoreLE32(chunk + 32, uint32_t(count.cy));
    StoreLE32(chunk + 36, uint32_t(tile.cx));
    StoreLE32(chunk + 40, uint32_t(tile.cy));
    StoreLE16(chunk + 44, code);
    WriteChunkBlock(*context.pFile, kTiledImageBlock, chunk, sizeof chunk);
    // An empty image consists of its block alone, which matches the reader: it expects no tiles
    // where a side is 0.
    if (count.cx <= 0 || count.cy <= 0) return;

    std::unique_ptr<CStatusControl> progress;
    if (context.pStatus) {
        progress.reset(new CStatusControl(context.pStatus));
        progress->SetTotal(count.cx * count.cy);
    }
    // Tile points in the grid: the view starts on a tile corner (checked before writing).
    const POINT first{int32_t(rect.left / kSide), int32_t(rect.top / kSide)};
    // Counts cells without a tile too, so it runs from 0 to cx * cy - 1, in step with the total
    // set above. The row-by-row order must stay as it is, because tile blocks do not store their
    // position.
    int32_t number = 0;
    for (int32_t r = 0; r < count.cy; ++r)
        for (int32_t c = 0; c < count.cx; ++c)
            WriteTileBlock(context, image, POINT{first.x + c, first.y + r}, code, number++, progress.get());
}

}  // namespace

void WriteTiledLayerData(SLmdWriteContext& context, SLayerData& layer) {
    vcQFile& file = *context.pFile;
    // Counts by the same null test as the writing loop below; if the two differed, the reader
    // would expect the wrong number of image blocks.
    uint16_t images = 0;
    for (const CLmdTileImage* image : layer.apTiledImages)
        if (image) ++images;
    uint8_t chunk[kTiledDataChunkSize];
    StoreLE32(chunk, kTiledDataChunkSize);
    StoreLE16(chunk + 4, images);
    StoreLE32(chunk + 6, layer.pGreyMap ? 1 : 0);
    chunk[10] = layer.bTiledFlag ? 1 : 0;
    // The value is kept just while the flag is set; otherwise 0 goes to the file.
    StoreLE32(chunk + 11, layer.bTiledFlag ? layer.dwTiledFlagValue : 0);
    StoreLE32(chunk + 15, layer.dwTiledValue);
    WriteChunkBlock(file, kTiledDataBlock, chunk, sizeof chunk);

    // Images go out in slot order, which puts the kinds in the order 1, 0, 4, 3, 2; each block
    // names its kind, so the reader does not depend on it.
    for (uint32_t slot = 0; slot < kTiledImageKinds; ++slot)
        if (CLmdTileImage* image = layer.apTiledImages[slot]) WriteTiledImageBlock(context, TiledImageSlot(slot), *image);

    if (!layer.pGreyMap) return;
    // The rows are written through a second iterator on the same storage, so the layer's own one
    // is not handed to the channel writer.
    CRowIterator map;
    const CErrorAutoThrow shared = map.ShareStorage(*layer.pGreyMap);
    if (shared.IsError()) ThrowQuorError(shared.GetCode());
    const RECT rect{0, 0, map.GetWidth(), map.GetHeight()};
    uint8_t grey[kGreyMapChunkSize];
    StoreLE32(grey, kGreyMapChunkSize);
    StoreLE32(grey + 4, uint32_t(rect.right));
    StoreLE32(grey + 8, uint32_t(rect.bottom));
    StoreLE32(grey + 12, layer.dwGreyMapValue1);
    StoreLE32(grey + 16, layer.dwGreyMapValue2);
    std::memcpy(grey + 20, layer.abGreyMapTable, sizeof layer.abGreyMapTable);
    WriteChunkBlock(file, kGreyMapBlock, grey, sizeof grey);
    // The map's chunk has no field for a compression code and ReadGreyMap assumes zlib, so the
    // document's setting must not be used here.
    WriteChannelData(context, eChannelCompressionZlib, eChannelNone, map, rect);
}

}  // namespace lmd
