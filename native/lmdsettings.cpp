/*
 * Moves two groups of host settings between SEncodeParms and the small chunks of blocks 11 and 27.
 * Both readers check the block length and the chunk size before they touch a field, copy the
 * values out under a lock and then move to the end of the block. For writing, block 11 is only
 * composed into a byte vector for the caller, while block 27 goes straight to the file. Values
 * that are all zero produce no block.
 */
#include "native/lmdsettings.h"

#include <cstddef>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "native/lmdw.h"
#include "platform/bytes/ByteOrder.h"

namespace lmd {

namespace {

// The settings area runs from wNativeSetting to the end of adwNativeSettings.
constexpr size_t kAreaStart = offsetof(SEncodeParms, wNativeSetting);
// One past the last byte of the array. The zero test reads this range as raw bytes, so a field
// placed between the two members in the struct would take part in it.
constexpr size_t kAreaEnd = offsetof(SEncodeParms, adwNativeSettings) + sizeof(SEncodeParms::adwNativeSettings);

}  // namespace

bool SettingsAreaIsZero(const SEncodeParms& parms) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&parms);
    for (size_t i = kAreaStart; i < kAreaEnd; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

namespace {

// The stored order of the six elements that both forms carry.
constexpr int kStoredElements[6] = {0, 1, 2, 3, 5, 6};

// Loads the one chunk of a small block and checks both its length and size.
QmmHandle LoadFixedChunk(SLmdDecodeContext& context, SLmdBlockHeader& header, uint32_t minimum) {
    // The block length is tested before anything is loaded and the chunk's own size afterwards,
    // since a long enough block may still hold a chunk that is too short.
    if (header.dwLength < minimum) ThrowQuorError(eErrBadNativeData);
    LoadBlockChunk(context, header);
    QmmHandle chunk = std::move(header.hBody);
    if (!chunk || ChunkSize(chunk) < minimum) ThrowQuorError(eErrBadNativeData);
    return chunk;
}

}  // namespace

bool ComposeSettingsChunk(const SEncodeParms& parms, uint16_t fileVersion, std::vector<uint8_t>& chunk) {
    if (SettingsAreaIsZero(parms)) return false;
    const bool longForm = fileVersion > 6;
    chunk.assign(longForm ? kSettingsChunkSize : kSettingsChunkSizeV6, 0);
    StoreLE32(chunk.data(), static_cast<uint32_t>(chunk.size()));
    // The long form always stores 1 in place of the setting.
    StoreLE16(chunk.data() + 4, longForm ? 1 : parms.wNativeSetting);
    // Slots 4 and 5 hold elements 5 and 6, so element 5 lies at 6 + 4 * 4 = 22. Element 4 comes
    // last, at 30, which keeps the first 30 bytes laid out alike in both forms.
    for (int i = 0; i < 6; ++i)
        StoreLE32(chunk.data() + 6 + 4 * i, static_cast<uint32_t>(parms.adwNativeSettings[kStoredElements[i]]));
    if (longForm) StoreLE32(chunk.data() + 30, static_cast<uint32_t>(parms.adwNativeSettings[4]));
    return true;
}

bool PlanSettingsBlock(const SEncodeParms& parms, uint16_t fileVersion, std::vector<uint8_t>& body) {
    return ComposeSettingsChunk(parms, fileVersion, body);
}

void ReadSettingsBlock(SLmdDecodeContext& context, SLmdBlockHeader& header, SEncodeParms& parms) {
    const bool longForm = context.wVersion > 6;
    const QmmHandle chunk = LoadFixedChunk(context, header, longForm ? kSettingsChunkSize : kSettingsChunkSizeV6);
    {
        void* address = nullptr;
        CLockAccessor lock(chunk, address, 0, 0, QMM_HERE);
        if (!address) ThrowQuorError(eErrOutOfMemory);
        const auto* c = static_cast<const uint8_t*>(address);
        parms.wNativeSetting = LoadLE16(c + 4);
        for (int i = 0; i < 6; ++i)
            parms.adwNativeSettings[kStoredElements[i]] = static_cast<int32_t>(LoadLE32(c + 6 + 4 * i));
        if (longForm) {
            const auto value = static_cast<int32_t>(LoadLE32(c + 30));
            // A stored 0 or negative value becomes 100. Version 6 takes neither branch, so element
            // 4 keeps what the caller had in it.
            parms.adwNativeSettings[4] = value < 1 ? 100 : value;
        } else if (IsVersion4Or5(context.wVersion)) {
            // Versions 4 and 5 do not store this element; its default stands in.
            parms.adwNativeSettings[4] = 100;
        }
    }
    MoveToBodyEnd(context, header);
}

void ReadValuePairBlock(SLmdDecodeContext& context, SLmdBlockHeader& header, SEncodeParms& parms) {
    const QmmHandle chunk = LoadFixedChunk(context, header, kValuePairChunkSize);
    {
        void* address = nullptr;
        CLockAccessor lock(chunk, address, 0, 0, QMM_HERE);
        if (!address) ThrowQuorError(eErrOutOfMemory);
        const auto* c = static_cast<const uint8_t*>(address);
        parms.dwNativeValue1 = LoadLE32(c + 4);
        parms.dwNativeValue2 = LoadLE32(c + 8);
    }
    MoveToBodyEnd(context, header);
}

void WriteValuePairBlock(SLmdWriteContext& context, const SEncodeParms& parms) {
    if (parms.dwNativeValue1 == 0 && parms.dwNativeValue2 == 0) return;
    uint8_t chunk[kValuePairChunkSize];
    StoreLE32(chunk, kValuePairChunkSize);
    StoreLE32(chunk + 4, parms.dwNativeValue1);
    StoreLE32(chunk + 8, parms.dwNativeValue2);
    (void)WriteChunkBlock(*context.pFile, kValuePairBlock, chunk, sizeof chunk);
    StepOrAbort(context, 1);
}

}  // namespace lmd
