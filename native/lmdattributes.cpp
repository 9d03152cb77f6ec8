#include "native/lmdattributes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"

namespace lmd {

namespace {

// The stored code's SEncodeParms value: none, RLE, zlib.
constexpr int32_t kParmsCompression[3] = {1, 8, 9};

}  // namespace


int32_t StoredCompressionOf(int32_t parmsCompression) {
    for (int32_t code = 0; code < 3; ++code)
        if (kParmsCompression[code] == parmsCompression) return code;
    return -1;
}

void ComposeAttributesChunk(const SGraphicAttributes& a, uint16_t compression, uint16_t version,
                            uint8_t chunk[kAttributesChunkSize]) {
    std::memset(chunk, 0, kAttributesChunkSize);
    // Versions 6 and 7 store a 16-bit grey image as 8 bits; versions 4 and 5
    // keep the depth and count the colours of depth times planes (mod 32).
    const bool older = IsVersion4Or5(version) || version == kVersion3;
    const uint16_t depth = !older && version < 8 && a.nColors == 65536 ? uint16_t(a.wBitCount / 2) : a.wBitCount;
    const uint32_t colors = older ? ColorCountOfDepth(uint32_t(a.wBitCount) * uint32_t(a.wPlanes))
                            : version < 8 && a.bGreyscale ? 256u
                                                          : ColorCountOfDepth(uint32_t(depth) * uint32_t(a.wPlanes));
    // 64-bit, keeping the low 32 bits: large documents overflow the stored field.
    const uint64_t row = AlignedRowBytes(a.nWidth, depth);
    const uint64_t imageSize = row * uint64_t(int64_t(a.nHeight)) * uint64_t(a.nLayerCount);

    StoreLE32(chunk + 0, kAttributesChunkSize);
    StoreLE32(chunk + 4, static_cast<uint32_t>(a.nWidth));
    StoreLE32(chunk + 8, static_cast<uint32_t>(a.nHeight));
    StoreLEDouble(chunk + 12, a.dResolution);
    chunk[20] = static_cast<uint8_t>(a.nResolutionUnit);
    StoreLE16(chunk + 21, compression);
    StoreLE16(chunk + 23, depth);
    StoreLE16(chunk + 25, a.wPlanes);
    StoreLE32(chunk + 27, colors);
    chunk[31] = a.bGreyscale ? 1 : 0;
    StoreLE32(chunk + 32, static_cast<uint32_t>(imageSize));
    StoreLE32(chunk + 36, static_cast<uint32_t>(a.nActiveLayer));
    StoreLE16(chunk + 40, static_cast<uint16_t>(a.nLayerCount));
    StoreLE32(chunk + 42, a.dwContentFlags);
}

void TakeAttributeFields(const uint8_t* c, SGraphicAttributes& a, SEncodeParms& parms, SLmdDecodeContext& context) {
    const uint16_t compression = LoadLE16(c + 17);
    if (compression > 2) ThrowQuorError(eErrInvalidParameter);
    a.nWidth = static_cast<int32_t>(LoadLE32(c + 0));
    a.nHeight = static_cast<int32_t>(LoadLE32(c + 4));
    a.wBitCount = a.wStoredBitCount = LoadLE16(c + 19);
    // A host builds its canvas from these: sides past the image limits are
    // refused before anything is delivered.
    const uint32_t bits = std::clamp<uint32_t>(a.wBitCount, 1, 128);
    if (a.nWidth < 0 || a.nHeight < 0 || a.nWidth > kMaxImageSide || a.nHeight > kMaxImageSide ||
        (a.nWidth != 0 && a.nHeight != 0 && !IsImageSizeAllowed(a.nWidth, a.nHeight, bits)))
        ThrowQuorError(eErrImageTooLarge);
    // A resolution that is no number is none.
    a.dResolution = LoadLEDouble(c + 8);
    a.nResolutionUnit = c[16];
    if (!std::isfinite(a.dResolution)) {
        a.dResolution = 0;
        a.nResolutionUnit = 0;
    }
    a.wPlanes = a.wStoredPlanes = LoadLE16(c + 21);
    a.nColors = LoadLE32(c + 23);
    a.bGreyscale = c[27] != 0 ? 1 : 0;
    a.dwImageSize = LoadLE32(c + 28);
    a.nActiveLayer = static_cast<int32_t>(LoadLE32(c + 32));
    a.nLayerCount = LoadLE16(c + 36);

    parms.nCompression = kParmsCompression[compression];
    context.wCompression = compression;
    context.nWidth = a.nWidth;
    context.nHeight = a.nHeight;
    context.wBitDepth = a.wBitCount;
    context.bGreyscale = a.bGreyscale != 0;
    context.nLayerCount = a.nLayerCount;
}

void ReadAttributesBlock(SLmdDecodeContext& context, SEncodeParms& parms, tSFILEREQUEST& request) {
    SLmdBlockHeader header;
    ReadBlockHeader(*context.pFile, header);
    // Checked before anything is loaded: a document that opens with another block is not one.
    if (header.wBlockId != kAttributesBlock) ThrowQuorError(eErrBadNativeData);
    LoadBlockChunk(context, header);
    const QmmHandle chunk = std::move(header.hBody);
    if (!chunk || ChunkSize(chunk) < kAttributesChunkSize) ThrowQuorError(eErrBadNativeData);

    SGraphicAttributes a;
    {
        void* address = nullptr;
        CLockAccessor lock(chunk, address, 0, 0, QMM_HERE);
        if (!address) ThrowQuorError(eErrOutOfMemory);
        const auto* c = static_cast<const uint8_t*>(address);
        TakeAttributeFields(c + kChunkSizeField, a, parms, context);
        a.dwContentFlags = LoadLE32(c + 42);
        // Versions 4 and 5 have no composite standing in for the image.
        context.bCompositeWithImage = !IsVersion4Or5(context.wVersion) && (a.dwContentFlags & kFlagCompositeWithImage) != 0 &&
                                      ((a.dwContentFlags & kFlagCompositeOld) == 0 || context.wVersion == 8);
    }
    a.dwFileSize = context.dwFileSize;
    CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &a);
}

void WriteAttributesBlock(const SGraphicAttributes& attributes, SLmdWriteContext& context) {
    uint8_t chunk[kAttributesChunkSize];
    ComposeAttributesChunk(attributes, context.wCompression[eCompressionGeneral], context.wVersion, chunk);
    // What was written must be what was composed.
    if (WriteChunkBlock(*context.pFile, kAttributesBlock, chunk, sizeof chunk) != kAttributesChunkSize)
        ThrowQuorError(eErrFileWrite);
    StepOrAbort(context, 1);
}

}  // namespace lmd
