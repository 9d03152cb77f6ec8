#include "native/lmdlayers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "framework/identify/Module.h"
#include "framework/files/QFile.h"
#include "native/lmdchannel.h"
#include "native/lmdlayerext.h"
#include "native/lmdpixel.h"
#include "native/lmdtiles.h"
#include "native/lmdvector.h"
#include "pixel/DibIterator.h"
#include "pixel/RowIterator.h"
#include "pixel/UsedRect.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/colormgr/ColorManager.h"
#include "platform/limits/CheckedSize.h"

namespace lmd {

namespace {

constexpr uint8_t kBlockMarker[4] = {'~', 'B', 'K', 0};

bool IsZero(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }
uint8_t Flag(uint8_t byte) { return byte ? 1 : 0; }

// A layer of a type that carries no extension may still hold one: such
// blocks are passed over with a warning. (The tiled blocks cannot be: their lengths leave out their rows.)
bool IsExtensionBlock(uint16_t id) { return id == 12 || id == 13 || id == 25 || id == 26; }

void SkipExtensionBlocks(SLmdDecodeContext& context, uint64_t end) {
    vcQFile& file = *context.pFile;
    for (;;) {
        const uint32_t at = FilePosition(file);
        if (end < uint64_t(at) + kBlockHeaderSize) return;
        uint8_t bytes[kBlockHeaderSize];
        ReadBytes(file, bytes, sizeof bytes);
        const uint16_t id = LoadLE16(bytes + 4);
        const uint32_t length = LoadLE32(bytes + 6);
        if (std::memcmp(bytes, kBlockMarker, 4) != 0 || !IsExtensionBlock(id)) {
            SeekTo(file, at);
            return;
        }
        if (uint64_t(at) + kBlockHeaderSize + length > end) ThrowQuorError(eErrBadNativeData);
        SeekForward(file, length);
        context.oReport.Note(eErrUnknownBlockSkipped);
    }
}

// The selector of a channel type in a working buffer of `format`; eChannelNone drops it.
EChannelAccess SelectorOf(EPixelFormat format, uint16_t channelType) {
    switch (format) {
        case ePixelIndexed1:
        case ePixelIndexed4:
        case ePixelIndexed8:
            return eChannelIndex;
        case ePixelIndexedAlpha8:
            return channelType == 1 ? eChannelAlpha : eChannelIndex;
        case ePixelGrey8:
            return eChannelGrey;
        case ePixelGreyAlpha8:
            return channelType == 1 ? eChannelAlpha : eChannelGrey;
        case ePixelRGB24:
        case ePixelRGB48:
        case ePixelRGBA32:
        case ePixelRGBA64: {
            static const EChannelAccess colour[4] = {eChannelNone, eChannelByte2, eChannelByte1, eChannelByte0};
            if (channelType > 3) return eChannelNone;
            if (channelType == 0) return format == ePixelRGBA32 || format == ePixelRGBA64 ? eChannelAlpha : eChannelNone;
            return colour[channelType];
        }
        case ePixelGrey16:
            return channelType == 0 ? eChannelGrey : eChannelNone;
        case ePixelGreyAlpha16:
            return channelType == 0 ? eChannelGrey : channelType == 1 ? eChannelAlpha : eChannelNone;
        default:
            return eChannelNone;
    }
}


// Converts the image from the document's profile when the colour manager takes embedded profiles.
void ConvertFromProfile(SEncodeParms& parms, tSFILEREQUEST& request, CRowIterator& image) {
    CColorManager* manager = CColorManager::Instance();
    if (!manager || !parms.aProfileData.Get() || parms.nProfileSize == 0 || !image.HasStorage()) return;
    if (manager->GetEmbeddedMode() != eQcmEmbeddedUse) return;
    CICCReadColorProfile profile;
    if (!profile.CreateFromRawData(parms.aProfileData.Get(), parms.nProfileSize)) return;
    void* handle = nullptr;
    profile.GetProfileHandle(handle);
    CDibIterator none1, none2;
    // The result is not examined: a layer that cannot be converted keeps its pixels.
    (void)manager->TransformImage(handle, none1, none2, &image, nullptr, true);
    parms.bProfileConverted = 1;
    if (!request.bFlagLayers) (void)ShowProfileMismatchWarning(profile, CICCReadColorProfile(), false);
}

struct SLayerFields {
    RECT rcStored{};
    RECT rcStoredMask{};
};

// Reads the `count` channels of one layer into the record.
void ReadLayerChannels(SLmdDecodeContext& context, const SLayerFields& fields, SLayerData& layer, SEncodeParms& parms,
                       tSFILEREQUEST& request, uint64_t end, uint16_t count) {
    vcQFile& file = *context.pFile;
    const uint64_t fileBytes = file.GetFileSize();
    if (count == 0) return;
    // Every channel's header first: the layout of the image follows from the
    // image and transparency channels alone, and a mask gets its own buffer.
    std::vector<SChannelBlockInfo> channels;
    uint32_t pixelChannels = 0;
    for (uint16_t i = 0; i < count; ++i) {
        channels.push_back(ReadChannelBlockInfo(context, end));
        if (channels.back().wBitmapType <= eBitmapLayerTransparency) ++pixelChannels;
    }
    const uint32_t after = FilePosition(file);

    bool separate = false, combined = false;
    const EPixelFormat format = LayerImageFormat(context.wBitDepth, context.bGreyscale, pixelChannels,
                                                 layer.nLayerType, &separate, &combined, context.wVersion);
    if (IsOlderLayout(context.wVersion) && format == ePixelNone && pixelChannels != 0) ThrowQuorError(eErrInvalidParameter);
    CRowIterator image, transparency, mask;
    // Channels of one buffer and rectangle are read side by side.
    struct SGroup {
        CRowIterator* pTarget;
        const RECT* pRect;
        std::vector<SChannelSource> sources;
    };
    std::vector<SGroup> groups;
    for (const SChannelBlockInfo& c : channels) {
        CRowIterator* target = nullptr;
        const RECT* data = &fields.rcStored;
        uint16_t channelType = c.wChannelType;
        switch (c.wBitmapType) {
            case eBitmapLayerImage:
                if (!image.HasStorage()) CreateBuffer(image, layer.rcImage, format, fileBytes);
                target = &image;
                break;
            case eBitmapLayerTransparency:
                if (separate) {
                    if (!transparency.HasStorage()) CreateBuffer(transparency, layer.rcImage, ePixelGrey8, fileBytes);
                    target = &transparency;
                } else {
                    if (!image.HasStorage())
                        CreateBuffer(image, layer.rcImage, combined ? ePixelGreyAlpha8 : ePixelGrey8, fileBytes);
                    target = &image;
                    if (combined) channelType = 1;
                }
                break;
            case eBitmapLayerMask:
            case eBitmapAdjustmentMask:
                if (!mask.HasStorage()) CreateBuffer(mask, layer.rcMask, ePixelGrey8, fileBytes);
                target = &mask;
                data = &fields.rcStoredMask;
                break;
            default:
                break;  // not a layer's channel: passed over by its length
        }
        if (!target) continue;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const SGroup& g) { return g.pTarget == target && g.pRect == data; });
        if (group == groups.end()) group = groups.insert(groups.end(), SGroup{target, data, {}});
        group->sources.push_back({SelectorOf(target->m_eAccessFormat, channelType), c.dwDataStart, c.dwStoredLength});
    }
    for (const SGroup& g : groups) ReadChannels(file, context.wCompression, g.sources, *g.pTarget, *g.pRect);
    SeekTo(file, after);

    ConvertFromProfile(parms, request, image);
    if (image.HasStorage()) {
        CErrorAutoThrow err = separate ? layer.itImage.ShareStorage(image) : layer.itImageAlt.ShareStorage(image);
        if (err.IsError()) ThrowQuorError(err.GetCode());
    }
    if (transparency.HasStorage()) layer.itTransparency.ShareStorage(transparency);
    if (mask.HasStorage()) layer.itMask.ShareStorage(mask);
}

// The fixed part of a layer chunk into the record; `older` documents stop
// after the blend ranges.
void TakeLayerFixedPart(const uint8_t* f, SLayerData& layer, SLayerFields& fields, bool older) {
    layer.nLayerType = f[0];
    GetRect(f + 1, layer.rcImage);
    GetRect(f + 17, fields.rcStored);
    layer.bOpacity = f[33];
    layer.bBlendMode = f[34];
    layer.bLayerFlags = f[35];
    layer.bTransparencyProtected = Flag(f[36]);
    layer.bLinkSet = f[37];
    GetRect(f + 38, layer.rcMask);
    GetRect(f + 54, fields.rcStoredMask);
    layer.bMaskOption0 = Flag(f[70]);
    layer.bMaskDisabled = Flag(f[71]);
    layer.bMaskDefaultWhite = Flag(f[72]);
    layer.wBlendRangeCount = LoadLE16(f + 73);
    if (layer.wBlendRangeCount != 0) {
        std::memcpy(layer.abBlendRanges, f + 75, sizeof layer.abBlendRanges);
    } else {
        static const uint8_t kOpenRange[8] = {0, 0, 255, 255, 0, 0, 255, 255};
        for (auto& range : layer.abBlendRanges) std::memcpy(range, kOpenRange, sizeof range);
    }
    if (!older) {
        layer.bFlag864 = Flag(f[115]);
        layer.dwValue868 = LoadLE32(f + 116);
    }
}

// Reads one block 4 into the record; for a vector layer `vectorAt` takes
// where its shapes lie, to be read once the layer is delivered.
void ReadLayerBlock(SLmdDecodeContext& context, SEncodeParms& parms, tSFILEREQUEST& request, SLayerData& layer,
                    uint64_t bankEnd, uint32_t& vectorAt) {
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    const bool older = IsVersion4Or5(context.wVersion);
    const bool v3 = context.wVersion == kVersion3;
    const uint32_t fixedPart = LayerFixedPartSize(context.wVersion);
    const uint32_t chunkSize = ReadNestedBlock(context, header, kLayerBlock, bankEnd,
                                               v3 ? kLayerChunkSizeV3 : older ? kLayerChunkMinimumV4 : kLayerChunkMinimum);
    SLayerFields fields;
    uint16_t v3Channels = 0;
    {
        void* address = nullptr;
        CLockAccessor lock(header.hBody, address, 0, 0, QMM_HERE);
        if (!address) ThrowQuorError(eErrOutOfMemory);
        const auto* c = static_cast<const uint8_t*>(address);
        if (v3) {
            // A name of 256 bytes, then the later fixed part up to its counts.
            const uint32_t kept = uint32_t(strnlen(reinterpret_cast<const char*>(c), sizeof layer.szName - 1));
            std::memcpy(layer.szName, c, kept);
            layer.szName[kept] = 0;
            TakeLayerFixedPart(c + sizeof layer.szName, layer, fields, true);
            layer.nLayerType = c[256] ? 2 : 1;
            v3Channels = LoadLE16(c + kLayerChunkSizeV3 - 2);
        } else {
            const uint32_t nameLength = LoadLE16(c + 4);
            // The fixed part follows the whole name and must lie inside the chunk.
            if (uint64_t(6) + nameLength + fixedPart > chunkSize) ThrowQuorError(eErrBadNativeData);
            const uint32_t kept = std::min<uint32_t>(nameLength, sizeof layer.szName - 1);
            std::memcpy(layer.szName, c + 6, kept);
            layer.szName[kept] = 0;
            TakeLayerFixedPart(c + 6 + nameLength, layer, fields, older);
        }
    }
    header.hBody = QMM_NULL;
    if (!IsEmpty(layer.rcMask)) layer.bLayerFlags |= 2;
    // The record holds the layer's bounding rectangle; the stored one only places the channels.
    layer.rcSaved = IsEmpty(layer.rcImage) && !IsEmpty(layer.rcMask) ? layer.rcMask : layer.rcImage;
    const uint64_t end = header.BodyEnd();
    if (v3) {
        // Version 3 layers carry no extensions; their chunk counts the channels.
        ReadLayerChannels(context, fields, layer, parms, request, end, v3Channels);
        SeekTo(file, uint32_t(end));
        return;
    }
    // Before version 6 only vector and adjustment layers carry an extension.
    switch (older && layer.nLayerType != 3 && layer.nLayerType != 4 ? 0 : layer.nLayerType) {
        case 3: {
            vectorAt = FilePosition(file);
            SLmdBlockHeader shapes;
            if (FewerBytesLeft(file, uint32_t(end), kBlockHeaderSize)) ThrowQuorError(eErrBadNativeData);
            ReadBlockHeader(file, shapes);
            if (shapes.BodyEnd() > end) ThrowQuorError(eErrBadNativeData);
            SeekForward(file, shapes.dwLength);
            break;
        }
        case 4: ReadAdjustmentBlock(context, layer, end); break;
        case 5: ReadLayerBlock25(context, layer, end); break;
        case 6: ReadLayerBlock26(context, layer, end); break;
        case 7: ReadTiledLayerData(context, layer, end); break;
        default: SkipExtensionBlocks(context, end); break;  // any other type reads like a plain layer
    }
    ReadLayerChannels(context, fields, layer, parms, request, end, ReadImageInfoCount(context, end));
    SeekTo(file, uint32_t(end));
}

}  // namespace

EPixelFormat LayerImageFormat(uint16_t d, bool grey, uint32_t n, uint32_t layerType, bool* separate, bool* combined,
                              uint16_t version) {
    *separate = *combined = false;
    if (IsOlderLayout(version)) {
        // Four channels or more are RGBA; 16 and 48 bits have no layout.
        if (n >= 4) return d == 24 || d == 32 ? ePixelRGBA32 : ePixelNone;
        if (d == 16 || d == 48) return ePixelNone;
    }
    uint32_t e = d;
    if (n == 2) {
        if (d == 1 || d == 4) {
            *separate = true;
        } else if (d == 8) {
            *combined = true;
        } else if (d == 16) {
            *combined = true;
            e = layerType == 7 ? 8 : 16;
        }
    } else if (n == 4) {
        e = d == 48 && layerType != 7 ? 64 : 32;
    } else if (n == 3 && (d == 32 || (d == 64 && !IsOlderLayout(version)))) {
        // Colour without transparency (a colour layer of a document with
        // alpha) is opaque: a buffer with alpha would leave it all clear.
        e = d == 64 ? 48 : 24;
    }
    switch (e) {
        case 1:
            return ePixelIndexed1;
        case 4:
            return ePixelIndexed4;
        case 8:
            if (grey) return *combined ? ePixelGreyAlpha8 : ePixelGrey8;
            return n == 2 ? ePixelIndexedAlpha8 : ePixelIndexed8;
        case 16:
            if (n == 2) return grey ? ePixelGreyAlpha16 : ePixelIndexedAlpha8;
            return n == 1 && grey ? ePixelGrey16 : ePixelNone;
        case 24:
            return ePixelRGB24;
        case 32:
            return ePixelRGBA32;
        case 48:
            return ePixelRGB48;
        case 64:
            return ePixelRGBA64;
        default:
            return ePixelNone;
    }
}

void ComposeLayerFixedPart(const SLayerData& layer, const RECT& stored, const RECT& storedMask,
                           uint8_t part[kLayerFixedPartSize]) {
    std::memset(part, 0, kLayerFixedPartSize);
    if (stored.left > stored.right || stored.top > stored.bottom || stored.left < 0 || stored.top < 0 ||
        stored.right > Width(layer.rcImage) || stored.bottom > Height(layer.rcImage))
        ThrowQuorError(eErrInvalidParameter);
    part[0] = uint8_t(layer.nLayerType);
    PutRect(part + 1, layer.rcImage);
    PutRect(part + 17, stored);
    part[33] = layer.bOpacity;
    part[34] = layer.bBlendMode;
    part[35] = layer.bLayerFlags;
    part[36] = Flag(layer.bTransparencyProtected);
    part[37] = layer.bLinkSet;
    PutRect(part + 38, layer.rcMask);
    PutRect(part + 54, storedMask);
    part[70] = Flag(layer.bMaskOption0);
    part[71] = Flag(layer.bMaskDisabled);
    part[72] = Flag(layer.bMaskDefaultWhite);
    StoreLE16(part + 73, layer.wBlendRangeCount);
    std::memcpy(part + 75, layer.abBlendRanges, sizeof layer.abBlendRanges);
    part[115] = Flag(layer.bFlag864);
    StoreLE32(part + 116, layer.dwValue868);
}

void ReadLayerBank(SLmdDecodeContext& context, SEncodeParms& parms, tSFILEREQUEST& request,
                   const SLmdBlockHeader& bank) {
    vcQFile& file = *context.pFile;
    const uint64_t bankEnd = bank.BodyEnd();
    if (bankEnd > context.dwFileSize) ThrowQuorError(eErrFileRead);
    // Version 3's bank holds its layers and nothing else.
    if (context.wVersion == kVersion3 && bank.dwChunkLength != 0) ThrowQuorError(eErrBadNativeData);
    // A document without layers still writes its bank: a count of 0 is an empty bank.
    for (uint32_t i = 0; i < context.nLayerCount; ++i) {
        SLayerData layer;
        uint32_t vectorAt = 0;
        try {
            ReadLayerBlock(context, parms, request, layer, bankEnd, vectorAt);
        } catch (...) {
            // Nothing of a layer that fails reaches the host.
            (void)FreeLayer(&layer);
            FreeTiledLayerData(layer);
            throw;
        }
        const bool vector = layer.nLayerType == 3 && vectorAt != 0;
        if (parms.bProfileConverted)
            (void)TryCallHostOptional(request.pCallbacks, &tSFILECALLBACKS::lpfnPutLayerFlag, 1u);
        const CErrorAutoThrow err = TryCallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnPutLayer, &layer);
        if (err.IsError()) {
            (void)FreeLayer(&layer);
            FreeTiledLayerData(layer);
            ThrowQuorError(err.GetCode());
        }
        // A vector layer reaches the host before its shapes do.
        if (vector) {
            const uint32_t after = FilePosition(file);
            SeekTo(file, vectorAt);
            ReadVectorBlock(context, request, after);
            SeekTo(file, after);
        }
        ReportPosition(context);
    }
    // Blocks past the counted layers are not read: the host hears of them.
    if (FilePosition(file) < bankEnd) context.oReport.Note(eErrUnknownBlockSkipped);
    SeekTo(file, uint32_t(bankEnd));
}

// --- Writing -----------------------------------------------------------------

namespace {

// The image shape the reader builds back must be the layer's own.
void CheckLayerShape(const SLayerData& layer, uint16_t depth, bool grey, uint16_t version) {
    const bool hasImage = layer.itImage.HasStorage();
    const bool hasTransparency = layer.itTransparency.HasStorage();
    if (layer.itMask.HasStorage() && layer.itMask.m_eAccessFormat != ePixelGrey8) ThrowQuorError(eErrInvalidParameter);
    if (!hasImage) {
        if (hasTransparency) ThrowQuorError(eErrInvalidParameter);
        return;
    }
    const EPixelFormat format = layer.itImage.m_eAccessFormat;
    uint32_t n = uint32_t(ChannelPlanOf(format).size());
    if (hasTransparency) {
        if (layer.itTransparency.m_eAccessFormat != ePixelGrey8) ThrowQuorError(eErrInvalidParameter);
        ++n;
    }
    bool separate = false, combined = false;
    const EPixelFormat built = LayerImageFormat(depth, grey, n, layer.nLayerType, &separate, &combined, version);
    // Wider components than 8 bits have no layout before version 6.
    if (IsOlderLayout(version) && built == ePixelNone) ThrowQuorError(eErrNotSupported);
    EPixelFormat expected = format;
    if (hasTransparency && !separate) {
        // The transparency comes back as the image's 8-bit alpha.
        expected = format == ePixelIndexed8 ? ePixelIndexedAlpha8
                   : format == ePixelGrey8  ? ePixelGreyAlpha8
                   : format == ePixelRGB24  ? ePixelRGBA32
                                            : ePixelNone;
    }
    if (built == ePixelNone || built != expected) ThrowQuorError(eErrInvalidParameter);
}

// The part of the layer that holds pixels, relative to the layer's corner.
RECT UsedPartOf(SLayerData& layer) {
    const RECT& image = layer.rcImage;
    const RECT& saved = layer.rcSaved;
    const bool inside = saved.left >= image.left && saved.top >= image.top && saved.right <= image.right &&
                        saved.bottom <= image.bottom && saved.left <= saved.right && saved.top <= saved.bottom;
    if (!IsZero(saved) && inside)
        return RECT{int32_t(saved.left - image.left), int32_t(saved.top - image.top), int32_t(saved.right - image.left),
                    int32_t(saved.bottom - image.top)};
    const int32_t w = int32_t(Width(image)), h = int32_t(Height(image));
    RECT whole{0, 0, w, h};
    // Only an 8-bit transparency is scanned; any other keeps the whole layer.
    if (!layer.itTransparency.HasStorage() || layer.itTransparency.m_eAccessFormat != ePixelGrey8) return whole;
    RECT used{};
    const CErrorAutoThrow err = GetUsedRect(layer.itTransparency, w, h, &used, 0);
    if (err.IsError()) ThrowQuorError(err.GetCode());
    return used;
}

// The stored rectangle, relative to the layer's corner. Rows of 1 and 4 bits
// are stored from the byte that holds their first pixel, unshifted, with the
// padded length of the rectangle's width: one that starts inside a byte
// would lose its last pixels, or reach past the row. Such rows are stored whole.
RECT StoredRectOf(SLayerData& layer) {
    RECT stored = UsedPartOf(layer);
    const EPixelFormat format = layer.itImage.m_eAccessFormat;
    if (layer.itImage.HasStorage() && (format == ePixelIndexed1 || format == ePixelIndexed4) && !IsEmpty(stored)) {
        stored.left = 0;
        stored.right = int32_t(Width(layer.rcImage));
    }
    return stored;
}

// The image, transparency and mask channels of a layer; a bitmap that is
// not there ticks the steps its channels would have.
void WriteLayerBitmaps(SLmdWriteContext& context, SLayerData& layer, const RECT& stored, const RECT& storedMask,
                       uint16_t& bitmaps, uint16_t& channels) {
    if (layer.itImage.HasStorage())
        WriteImageChannels(context, eBitmapLayerImage, layer.itImage, stored, bitmaps, channels);
    else
        (void)StepProgress(context, context.nColorChannels);
    if (layer.itTransparency.HasStorage())
        WriteImageChannels(context, eBitmapLayerTransparency, layer.itTransparency, stored, bitmaps, channels);
    else
        (void)StepProgress(context, 1);
    if (layer.itMask.HasStorage())
        WriteImageChannels(context, layer.nLayerType == 4 ? eBitmapAdjustmentMask : eBitmapLayerMask, layer.itMask,
                           storedMask, bitmaps, channels);
    else
        (void)StepProgress(context, 1);
}

// Version 3: a chunk of the 256-byte name, the fixed part (its first byte
// telling a layer of type 2) and the counts, written once the channels are.
void WriteLayerBlockV3(SLmdWriteContext& context, SLayerData& layer, const uint8_t part[kLayerFixedPartSize],
                       const RECT& stored, const RECT& storedMask) {
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    uint32_t start = 0;
    BeginBlockV3(file, kLayerBlock, kLayerChunkSizeV3, header, start);
    SeekForward(file, kLayerChunkSizeV3);
    uint16_t bitmaps = 0, channels = 0;
    WriteLayerBitmaps(context, layer, stored, storedMask, bitmaps, channels);
    uint8_t chunk[kLayerChunkSizeV3] = {};
    std::memcpy(chunk, layer.szName, strnlen(layer.szName, sizeof layer.szName - 1));
    std::memcpy(chunk + 256, part, kLayerChunkSizeV3 - 256 - 4);
    chunk[256] = layer.nLayerType == 2 ? 1 : 0;
    StoreLE16(chunk + kLayerChunkSizeV3 - 4, bitmaps);
    StoreLE16(chunk + kLayerChunkSizeV3 - 2, channels);
    EndBlockV3(file, start, header, chunk);
    StepOrAbort(context, 1);
}

void WriteLayerBlock(SLmdWriteContext& context, tSFILEREQUEST& request, SLayerData& layer, uint16_t depth,
                     bool grey) {
    vcQFile& file = *context.pFile;
    // A tiled layer below version 7 is written as a plain one.
    if (context.wVersion < 7 && layer.nLayerType == 7) layer.nLayerType = 1;
    // Version 3 keeps plain layers only: the records of the other types would be lost.
    if (context.wVersion == kVersion3 && layer.nLayerType >= 3) ThrowQuorError(eErrNotSupported);
    if (layer.nLayerType == 4 && AdjustmentChunkSize(layer.dwAdjustmentKind) == 0) ThrowQuorError(eErrInvalidParameter);
    if (layer.nLayerType == 7) CheckTiledLayerData(layer);
    CheckLayerShape(layer, depth, grey, context.wVersion);
    if (Width(layer.rcImage) < 0 || Height(layer.rcImage) < 0) ThrowQuorError(eErrInvalidParameter);
    if (layer.itImage.HasStorage() && (layer.itImage.GetWidth() != Width(layer.rcImage) ||
                                       layer.itImage.GetHeight() != Height(layer.rcImage)))
        ThrowQuorError(eErrInvalidParameter);
    if (layer.itTransparency.HasStorage() && (layer.itTransparency.GetWidth() != Width(layer.rcImage) ||
                                              layer.itTransparency.GetHeight() != Height(layer.rcImage)))
        ThrowQuorError(eErrInvalidParameter);
    if (layer.itMask.HasStorage() &&
        (layer.itMask.GetWidth() != Width(layer.rcMask) || layer.itMask.GetHeight() != Height(layer.rcMask)))
        ThrowQuorError(eErrInvalidParameter);

    const RECT stored = StoredRectOf(layer);
    RECT storedMask{};
    if (layer.itMask.HasStorage()) {
        const CErrorAutoThrow err = GetUsedRect(layer.itMask, 0, 0, &storedMask, 0);
        if (err.IsError()) ThrowQuorError(err.GetCode());
    }
    uint8_t part[kLayerFixedPartSize];
    const uint32_t nameLength = uint32_t(strnlen(layer.szName, sizeof layer.szName - 1));
    ComposeLayerFixedPart(layer, stored, storedMask, part);
    const uint32_t fixedPart = LayerFixedPartSize(context.wVersion);
    if (context.wVersion == kVersion3) {
        WriteLayerBlockV3(context, layer, part, stored, storedMask);
        return;
    }

    SLmdBlockHeader header;
    InitBlockHeader(header, kLayerBlock);
    uint32_t start = 0;
    BeginBlock(file, header, start);
    uint8_t head[6];
    StoreLE32(head, 6 + nameLength + fixedPart);
    StoreLE16(head + 4, uint16_t(nameLength));
    WriteBytes(file, head, sizeof head);
    WriteBytes(file, layer.szName, nameLength);
    WriteBytes(file, part, fixedPart);
    switch (IsVersion4Or5(context.wVersion) && layer.nLayerType != 3 && layer.nLayerType != 4 ? 0 : layer.nLayerType) {
        case 3: WriteVectorBlock(context, request, layer); break;
        case 4: WriteAdjustmentBlock(context, layer); break;
        case 5: WriteLayerBlock25(context, layer); break;
        case 6: WriteLayerBlock26(context, layer); break;
        case 7: WriteTiledLayerData(context, layer); break;
        default: break;
    }

    // The image-info chunk is filled in once the channels are counted.
    const uint32_t infoAt = FilePosition(file);
    SeekForward(file, kImageInfoChunkSize);
    uint16_t bitmaps = 0, channels = 0;
    WriteLayerBitmaps(context, layer, stored, storedMask, bitmaps, channels);
    FillImageInfo(file, infoAt, bitmaps, channels);
    EndBlock(file, start, header);
    StepOrAbort(context, 1);
}

}  // namespace

void WriteLayerBank(SLmdWriteContext& context, tSFILEREQUEST& request, uint32_t layerCount, uint16_t depth,
                    bool grey) {
    vcQFile& file = *context.pFile;
    const bool v3 = context.wVersion == kVersion3;
    SLmdBlockHeader header;
    uint32_t start = 0;
    if (v3) {
        BeginBlockV3(file, kLayerBankBlock, 0, header, start);
    } else {
        InitBlockHeader(header, kLayerBankBlock);
        BeginBlock(file, header, start);
    }
    for (uint32_t i = 0; i < layerCount; ++i) {
        SLayerData layer;
        const CErrorAutoThrow fetched = TryCallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnGetLayer, &layer);
        QuorErrorCode code = fetched.GetCode();
        if (code == eErrNone) {
            try {
                WriteLayerBlock(context, request, layer, depth, grey);
            } catch (const CQException& e) {
                code = e.GetCode();
            } catch (QuorErrorCode bare) {
                code = bare;
            } catch (...) {
                (void)TryCallHostOptional(request.pCallbacks, &tSFILECALLBACKS::lpfnReleaseLayer, &layer);
                throw;
            }
        }
        // Handed back in every case; the host's answer is not examined.
        (void)TryCallHostOptional(request.pCallbacks, &tSFILECALLBACKS::lpfnReleaseLayer, &layer);
        if (code != eErrNone) ThrowQuorError(code);
    }
    if (v3)
        EndBlockV3(file, start, header);
    else
        EndBlock(file, start, header);
}

}  // namespace lmd
