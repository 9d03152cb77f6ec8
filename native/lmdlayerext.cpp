/*
 * Moves the adjustment, type 5 and type 6 layer records between their little-endian chunks in the
 * file and the fields of SLayerData. Reading goes through ReadNestedBlock for the header and first
 * chunk, then copies values out under a lock and seeks to the block's end, so trailing bytes are
 * passed over. Adjustment blocks hold a kind chunk first, because the kind decides the size and
 * layout of the parameter chunks after it. One table of layouts serves sizing, reading and
 * writing, while curves (kind 2) have their own path in each.
 */
#include "native/lmdlayerext.h"

#include <cstring>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "native/lmdchannel.h"
#include "platform/bytes/ByteOrder.h"

namespace lmd {

namespace {

// A parameter chunk after its size: an optional flag byte, then f64 values,
// then 32-bit values. The record keeps the flag at its start and the 32-bit
// values from byte 4; the f64 values (levels only) come first instead.
struct SKindLayout {
    bool bFlag;
    uint32_t nDoubles;
    uint32_t nWords;
};

bool LayoutOf(uint32_t kind, SKindLayout* layout) {
    // Indexed by kind. Entry 0 is never handed out, and entry 2 is a placeholder, since callers
    // branch off curves first. Kind 7 is valid yet has no parameters: its chunk is the size field
    // alone.
    static const SKindLayout kLayouts[10] = {
        {false, 0, 0},  {false, 4, 16}, {false, 0, 0}, {false, 0, 2}, {true, 0, 9},
        {true, 0, 48},  {true, 0, 12},  {false, 0, 0}, {false, 0, 1}, {false, 0, 1},
    };
    if (kind < 1 || kind > 9) return false;
    *layout = kLayouts[kind];
    return true;
}

// Kind 1 has four f64 values, so its words start at record byte 32. With a flag they start at byte
// 4, although in the chunk they follow the flag byte directly.
uint32_t FirstWordOffset(const SKindLayout& layout) { return layout.bFlag ? 4 : 8 * layout.nDoubles; }

void StoreNative32(uint8_t* record, uint32_t value) { std::memcpy(record, &value, sizeof value); }
uint32_t LoadNative32(const uint8_t* record) {
    uint32_t value;
    std::memcpy(&value, record, sizeof value);
    return value;
}
uint64_t GetLE64(const uint8_t* p) { return uint64_t(LoadLE32(p)) | uint64_t(LoadLE32(p + 4)) << 32; }
void PutLE64(uint8_t* p, uint64_t v) {
    StoreLE32(p, uint32_t(v));
    StoreLE32(p + 4, uint32_t(v >> 32));
}

// Runs `read` over the loaded bytes of a chunk.
template <class Reader>
void WithChunk(const QmmHandle& chunk, Reader&& read) {
    // The accessor stays in scope until the callback returns, so callbacks copy values out and
    // must not keep the pointer.
    void* address = nullptr;
    CLockAccessor lock(chunk, address, 0, 0, QMM_HERE);
    if (!address) ThrowQuorError(eErrOutOfMemory);
    read(static_cast<const uint8_t*>(address));
}

// For kind 4 the flag comes from chunk byte 4 and the nine words from bytes 5 to 40; they land in
// record byte 0 and bytes 4 to 39. Record bytes 1 to 3 are left as they were.
void ReadParameters(const uint8_t* chunk, const SKindLayout& layout, uint8_t* record) {
    const uint8_t* p = chunk + kChunkSizeField;
    if (layout.bFlag) record[0] = *p++ ? 1 : 0;
    for (uint32_t i = 0; i < layout.nDoubles; ++i, p += 8) {
        const uint64_t bits = GetLE64(p);
        // The f64 values travel as bit patterns, so no arithmetic can alter them.
        std::memcpy(record + 8 * i, &bits, sizeof bits);
    }
    uint8_t* words = record + FirstWordOffset(layout);
    for (uint32_t i = 0; i < layout.nWords; ++i, p += 4) StoreNative32(words + 4 * i, LoadLE32(p));
}

// The chunk packs 4 + 1 + 2 + 36 + 256 = 299 bytes. The record widens the flag and the 16-bit
// value to 32 bits each and drops the size field, giving 4 + 4 + 36 + 256 = 300.
void ReadCurveRecord(const uint8_t* chunk, uint8_t* record) {
    StoreNative32(record, chunk[4] ? 1 : 0);
    StoreNative32(record + 4, LoadLE16(chunk + 5));
    std::memcpy(record + 8, chunk + 7, 36);
    std::memcpy(record + 44, chunk + 43, 256);
}

}  // namespace

// Kind 1 gives 4 + 32 + 64 = 100 and kind 5 gives 4 + 1 + 192 = 197. A valid kind yields at least
// 4 for the size field, so 0 is free to mean an unknown kind.
uint32_t AdjustmentChunkSize(uint32_t kind) {
    if (kind == 2) return kCurveChunkSize;
    SKindLayout layout{};
    if (!LayoutOf(kind, &layout)) return 0;
    return kChunkSizeField + (layout.bFlag ? 1 : 0) + 8 * layout.nDoubles + 4 * layout.nWords;
}

void ReadAdjustmentBlock(SLmdDecodeContext& context, SLayerData& layer, uint64_t end) {
    SLmdBlockHeader header;
    ReadNestedBlock(context, header, kAdjustmentBlock, end, kAdjustmentKindChunkSize);
    uint32_t kind = 0;
    WithChunk(header.hBody, [&](const uint8_t* c) { kind = LoadLE16(c + 4); });
    header.hBody = QMM_NULL;
    const uint32_t size = AdjustmentChunkSize(kind);
    // This also vouches for the kind below, where the result of LayoutOf is not checked.
    if (size == 0) ThrowQuorError(eErrBadNativeData);
    layer.dwAdjustmentKind = kind;
    // Every chunk must hold all the fields taken from it, and lie inside the block.
    const uint64_t blockEnd = header.BodyEnd();
    uint8_t* params = layer.abAdjustmentParams;
    if (kind == 2) {
        // The records lie back to back, 300 bytes apart, so the four fill the first 1200 bytes of
        // the parameters.
        for (uint32_t i = 0; i < kCurveCount; ++i) {
            const QmmHandle chunk = LoadChunk(context, blockEnd, size);
            WithChunk(chunk, [&](const uint8_t* c) { ReadCurveRecord(c, params + kCurveRecordSize * i); });
        }
    } else {
        SKindLayout layout{};
        LayoutOf(kind, &layout);
        const QmmHandle chunk = LoadChunk(context, blockEnd, size);
        WithChunk(chunk, [&](const uint8_t* c) { ReadParameters(c, layout, params); });
    }
    // A longer block may carry more: the layer's next block follows the whole of it.
    SeekTo(*context.pFile, uint32_t(blockEnd));
}

void ReadLayerBlock25(SLmdDecodeContext& context, SLayerData& layer, uint64_t end) {
    SLmdBlockHeader header;
    // The minimum is 8 bytes, the size field and the value, so that the short form is accepted;
    // byte 8 may be touched only when the size exceeds 8.
    const uint32_t size = ReadNestedBlock(context, header, kType5LayerBlock, end, kTypeRecordChunkSize - 1);
    WithChunk(header.hBody, [&](const uint8_t* c) {
        layer.dwType5Value = LoadLE32(c + 4);
        // The short form has no flag byte and stands for a set flag.
        layer.bType5Flag = size > 8 ? (c[8] ? 1 : 0) : 1;
    });
    SeekTo(*context.pFile, uint32_t(header.BodyEnd()));
}

void ReadLayerBlock26(SLmdDecodeContext& context, SLayerData& layer, uint64_t end) {
    vcQFile& file = *context.pFile;
    // Only bytes that are no block at all mean the block was left out; a
    // damaged block, a cancel or a failed allocation stay errors.
    if (!BlockHeaderFollows(file, end)) {
        layer.dwType6Value = 255;
        layer.bType6Value = 50;
        return;
    }
    SLmdBlockHeader header;
    ReadNestedBlock(context, header, kType6LayerBlock, end, kTypeRecordChunkSize);
    WithChunk(header.hBody, [&](const uint8_t* c) {
        layer.dwType6Value = LoadLE32(c + 4);
        layer.bType6Value = c[8];
    });
    SeekTo(file, uint32_t(header.BodyEnd()));
}

void WriteAdjustmentBlock(SLmdWriteContext& context, const SLayerData& layer) {
    const uint32_t kind = layer.dwAdjustmentKind;
    const uint32_t size = AdjustmentChunkSize(kind);
    if (size == 0) ThrowQuorError(eErrInvalidParameter);
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    InitBlockHeader(header, kAdjustmentBlock);
    uint32_t start = 0;
    BeginBlock(file, header, start);
    uint8_t head[kAdjustmentKindChunkSize];
    StoreLE32(head, kAdjustmentKindChunkSize);
    StoreLE16(head + 4, uint16_t(kind));
    WriteBytes(file, head, sizeof head);

    const uint8_t* params = layer.abAdjustmentParams;
    // Large enough for every kind, as the biggest chunk other than a curve is the 197 bytes of
    // kind 5.
    uint8_t chunk[kCurveChunkSize] = {};
    StoreLE32(chunk, size);
    if (kind == 2) {
        for (uint32_t i = 0; i < kCurveCount; ++i) {
            const uint8_t* record = params + kCurveRecordSize * i;
            // Only exactly 1 counts as set here, so a record value of 2 is stored as 0. The next
            // value keeps just its low 16 bits.
            chunk[4] = LoadNative32(record) == 1 ? 1 : 0;
            StoreLE16(chunk + 5, uint16_t(LoadNative32(record + 4)));
            std::memcpy(chunk + 7, record + 8, 36);
            std::memcpy(chunk + 43, record + 44, 256);
            WriteBytes(file, chunk, size);
        }
    } else {
        SKindLayout layout{};
        LayoutOf(kind, &layout);
        uint8_t* p = chunk + kChunkSizeField;
        // A flag of 5 is stored as 5, but comes back as 1 because ReadParameters reduces it to 0
        // or 1.
        if (layout.bFlag) *p++ = params[0];  // the byte as the record holds it
        for (uint32_t i = 0; i < layout.nDoubles; ++i, p += 8) {
            uint64_t bits;
            std::memcpy(&bits, params + 8 * i, sizeof bits);
            PutLE64(p, bits);
        }
        const uint8_t* words = params + FirstWordOffset(layout);
        for (uint32_t i = 0; i < layout.nWords; ++i, p += 4) StoreLE32(p, LoadNative32(words + 4 * i));
        WriteBytes(file, chunk, size);
    }
    EndBlock(file, start, header);
}

namespace {

// Blocks 25 and 26 share this 9-byte form: size, 32-bit value, one byte. Block 25 is thus written
// in its long form even when the flag is set.
void WriteTypeRecordBlock(SLmdWriteContext& context, uint16_t id, uint32_t value, uint8_t byte) {
    uint8_t chunk[kTypeRecordChunkSize];
    StoreLE32(chunk, kTypeRecordChunkSize);
    StoreLE32(chunk + 4, value);
    chunk[8] = byte;
    WriteChunkBlock(*context.pFile, id, chunk, sizeof chunk);
}

}  // namespace

void WriteLayerBlock25(SLmdWriteContext& context, const SLayerData& layer) {
    WriteTypeRecordBlock(context, kType5LayerBlock, layer.dwType5Value, layer.bType5Flag ? 1 : 0);
}

void WriteLayerBlock26(SLmdWriteContext& context, const SLayerData& layer) {
    WriteTypeRecordBlock(context, kType6LayerBlock, layer.dwType6Value, layer.bType6Value);
}

}  // namespace lmd
