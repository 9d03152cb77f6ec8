// The PSD writer's layer and mask information: one record per host layer in
// a first pass, the channel data of every layer in a second, the channel
// lengths of the records patched as each layer's data is written.
#include <cstring>
#include <vector>

#include "framework/files/FileGuards.h"
#include "framework/files/QFile.h"
#include "interchange/psd/psdw.h"
#include "pixel/GetUsedRect.h"

namespace psd {

namespace {

// What the first pass learnt of a layer, for the second.
struct SLayerPlan {
    // Relative to the corner of the layer's transparency pixels. The record adds rcImage to it,
    // while the second pass codes this rectangle as it stands, so the announced rectangle and the
    // channel data agree.
    RECT rcUsed{};
    // The same for the mask, relative to the mask's own corner; the record adds rcMask to it.
    RECT rcMaskUsed{};
    bool bBackground = false;
    bool bMask = false;
    // File offsets of the six-byte channel entries, in the order the channel data follows:
    // transparency, colours, mask. Its size is the layer's channel count.
    std::vector<uint32_t> channelInfoAt;
};

RECT UsedRect(CRowIterator& pixels, int32_t width, int32_t height, int background) {
    RECT rect{0, 0, 0, 0};
    const CErrorAutoThrow found = GetUsedRect(pixels, width, height, &rect, background);
    if (found != eErrNone) ThrowQuorError(found);
    // With m_rcImage.left at 10, a found span of 14 to 30 becomes 4 to 20. An empty result is not
    // moved.
    if (pixels.HasStorage() && rect.right > rect.left) {
        // Relative to the pixels' own corner.
        rect.left -= pixels.m_rcImage.left;
        rect.right -= pixels.m_rcImage.left;
        rect.top -= pixels.m_rcImage.top;
        rect.bottom -= pixels.m_rcImage.top;
    }
    return rect;
}

// Three channels of 8 bits make 24 and give 3; every other product gives 1, as with one channel of
// 8 bits.
uint32_t ColorChannels(const SPsdWriteContext& context) {
    return uint32_t(context.wColorChannels) * context.wDepth == 24 ? 3 : 1;
}

// Writes one layer record with its channel entries left as zeros. The extra data length is patched
// before returning, the entries only in the second pass, once PatchChannelInfo knows the coded
// sizes.
void WriteLayerRecord(SPsdWriteContext& context, const SPsdFileState& state, SLayerData& layer, SLayerPlan& plan) {
    vcQFile& file = *context.pFile;
    const int32_t width = layer.rcImage.right - layer.rcImage.left;
    const int32_t height = layer.rcImage.bottom - layer.rcImage.top;
    // Measured on the transparency alone; the colour channels are later coded over the same
    // rectangle.
    plan.rcUsed = UsedRect(layer.itTransparency, width, height, 0);
    // No colour pixels (an adjustment layer, a vector layer without a raster):
    // readers want an empty rectangle then, not channels of nothing over an area.
    if (!layer.itImage.HasStorage()) plan.rcUsed = RECT{0, 0, 0, 0};
    // The background value passed here is the same one the record writes below as the mask's
    // default colour.
    plan.rcMaskUsed = UsedRect(layer.itMask, 0, 0, layer.bMaskDefaultWhite ? 255 : 0);
    plan.bBackground = IsBackgroundLayer(&layer);
    plan.bMask = (layer.bLayerFlags & 2) != 0;
    // An RGB layer with transparency and mask has 3 + 1 + 1 = 5 channels, the most there can be;
    // WriteLayerChannels sizes its arrays by that.
    const uint32_t channels = ColorChannels(context) + (plan.bBackground ? 0 : 1) + (plan.bMask ? 1 : 0);
    char key[5];
    // A blend mode outside the table has no key a reader knows.
    if (BlendModeToPsdKey(layer.bBlendMode, key) != eErrNone) ThrowQuorError(eErrFileWrite);

    const RECT& at = layer.rcImage;
    // Top, left, bottom, right in document coordinates: a layer at left 100 with used columns 4 to
    // 20 is written as 104 to 120. Negative positions go out as two's complement.
    PutU32(file, static_cast<uint32_t>(at.top + plan.rcUsed.top));
    PutU32(file, static_cast<uint32_t>(at.left + plan.rcUsed.left));
    PutU32(file, static_cast<uint32_t>(at.top + plan.rcUsed.bottom));
    PutU32(file, static_cast<uint32_t>(at.left + plan.rcUsed.right));
    PutU16(file, channels);
    // Each entry is a two-byte channel id and a four-byte length, neither written until the
    // channel data is.
    for (uint32_t c = 0; c < channels; ++c) {
        plan.channelInfoAt.push_back(FilePosition(file));
        PutZeros(file, 6);
    }
    PutBytes(file, "8BIM", 4);
    PutBytes(file, key, 4);
    // Bit 0 protects transparency and is set for a background layer too. Bit 1 hides the layer in
    // a PSD, so it is set when bit 0 of the host's flags is clear.
    const uint8_t flags = static_cast<uint8_t>(((layer.bTransparencyProtected || plan.bBackground) ? 1 : 0) |
                                               ((layer.bLayerFlags & 1) ? 0 : 2));
    const uint8_t settings[4] = {layer.bOpacity, 0, flags, 0};
    PutBytes(file, settings, 4);
    // Length of everything from here to the end of the record: mask data, blend ranges, name and
    // the optional blocks.
    const uint32_t extraAt = FilePosition(file);
    PutU32(file, 0);
    // Four coordinates of four bytes and four single bytes make 20; without a mask the length 0
    // stands alone.
    PutU32(file, plan.bMask ? 20 : 0);
    if (plan.bMask) {
        const RECT& m = layer.rcMask;
        PutU32(file, static_cast<uint32_t>(m.top + plan.rcMaskUsed.top));
        PutU32(file, static_cast<uint32_t>(m.left + plan.rcMaskUsed.left));
        PutU32(file, static_cast<uint32_t>(m.top + plan.rcMaskUsed.bottom));
        PutU32(file, static_cast<uint32_t>(m.left + plan.rcMaskUsed.right));
        // Default colour, flags, and two pad bytes that bring the mask data to 20.
        const uint8_t mask[4] = {static_cast<uint8_t>(layer.bMaskDefaultWhite ? 255 : 0),
                                 static_cast<uint8_t>((layer.bMaskOption0 ? 0 : 1) | (layer.bMaskDisabled ? 2 : 0)), 0,
                                 0};
        PutBytes(file, mask, 4);
    }
    PutU32(file, 40);
    PutBytes(file, layer.abBlendRanges, 40);
    // The cap of 255 keeps the length within its single byte.
    const uint8_t length = static_cast<uint8_t>(strnlen(layer.szName, 255));
    PutBytes(file, &length, 1);
    PutBytes(file, layer.szName, length);
    // The length byte counts towards the padding: a name of 5 characters takes 6 bytes and gets 2
    // zeros, one of 7 takes 8 and gets none.
    PutZeros(file, (4 - (1u + length) % 4) % 4);
    if (layer.nLayerType == 4) WritePsdAdjustmentBlock(file, layer);
    if (layer.nLayerType == 3 && layer.dwTextLayer == 1)
        WritePsdTypeBlock(file, state, context.pRequest->pCallbacks, extraAt);
    // Must follow the optional blocks, since the length runs up to the current position.
    PatchLengthFrom(file, extraAt);
}

// One channel of the layer. Pixels without storage go over an empty rectangle:
// the compression word alone, as readers expect of an empty channel.
void WriteLayerChannel(SPsdWriteContext& context, const CRowIterator& pixels, EPixelFormat format, const RECT& rect,
                       uint32_t* lengths, uint32_t count) {
    if (!pixels.HasStorage()) {
        // The record has already announced this rectangle, so a missing image is accepted only
        // where no pixels were promised.
        if (rect.right > rect.left || rect.bottom > rect.top) ThrowQuorError(eErrInvalidParameter);
        for (uint32_t c = 0; c < count; ++c) {
            PutU16(*context.pFile, 1);
            lengths[c] = 2;
        }
        // Moves progress on as far as coding these channels would have.
        context.dwProgressBase += count * context.dwChannelStep;
        return;
    }
    CPsdImageRows rows(pixels, format);
    uint32_t rowBytes = 0, pixelBytes = 0;
    // Only the bytes per pixel matter here, so any width would do.
    PsdChannelShape(rows.wBitCount, 1, &rowBytes, &pixelBytes);
    // WritePsdChannelRle stores one length per pixel byte. A 24-bit image with room for a single
    // length would write past the caller's slot.
    if (pixelBytes != count) ThrowQuorError(eErrInvalidParameter);
    WritePsdChannelRle(context, rows, rect, lengths);
}

// Fills the entries reserved by WriteLayerRecord, then returns to the end so that the next layer's
// data is appended.
void PatchChannelInfo(vcQFile& file, const uint32_t* at, const int16_t* ids, const uint32_t* lengths, uint32_t count) {
    const uint32_t end = FilePosition(file);
    for (uint32_t c = 0; c < count; ++c) {
        file.Seek(static_cast<int32_t>(at[c]), vcQFile::eSeekBegin);
        // The negative ids go out as two's complement: -1 as 0xFFFF, -2 as 0xFFFE.
        PutU16(file, static_cast<uint16_t>(ids[c]));
        PutU32(file, lengths[c]);
    }
    file.Seek(static_cast<int32_t>(end), vcQFile::eSeekBegin);
}

void WriteLayerChannels(SPsdWriteContext& context, SLayerData& layer, const SLayerPlan& plan) {
    // The host must hand out the same layers on both passes.
    if (IsBackgroundLayer(&layer) != plan.bBackground || ((layer.bLayerFlags & 2) != 0) != plan.bMask)
        ThrowQuorError(eErrInvalidParameter);
    const uint32_t colours = ColorChannels(context);
    const uint32_t channels = static_cast<uint32_t>(plan.channelInfoAt.size());
    // The division drops a remainder: a step of 20 over 3 channels gives 6 each, 18 in all. The
    // last line of the function sets the full 20. The count is never zero, as there is at least
    // one colour channel.
    context.dwChannelStep = context.dwProgressStep / channels;
    const uint32_t base = context.dwProgressBase;
    int16_t ids[5];
    uint32_t lengths[5] = {};
    uint32_t n = 0;
    // The order of these three parts is the order of the reserved entries; ids and lengths are
    // matched to them by position alone.
    if (!plan.bBackground) {
        WriteLayerChannel(context, layer.itTransparency, ePixelGrey8, plan.rcUsed, lengths + n, 1);
        ids[n++] = -1;
    }
    WriteLayerChannel(context, layer.itImage, DocumentPixelFormat(context), plan.rcUsed, lengths + n, colours);
    for (uint32_t c = 0; c < colours; ++c) ids[n++] = static_cast<int16_t>(c);
    if (plan.bMask) {
        WriteLayerChannel(context, layer.itMask, ePixelGrey8, plan.rcMaskUsed, lengths + n, 1);
        ids[n++] = -2;
    }
    PatchChannelInfo(*context.pFile, plan.channelInfoAt.data(), ids, lengths, n);
    context.dwProgressBase = base + context.dwProgressStep;
}

}  // namespace

CErrorAutoThrow BlendModeToPsdKey(uint8_t blendMode, char key[5]) {
    // Indexed by the host's blend mode. Keys are four bytes, filled with a space where shorter.
    // Entries 17 to 20 repeat the keys of 3 to 6, so those modes cannot be told apart in the file.
    static constexpr char kKeys[][5] = {"norm", "dark", "lite", "hue ", "sat ", "colr", "lum ",
                                        "mul ", "scrn", "diss", "over", "hLit", "sLit", "diff",
                                        "div ", "idiv", "smud", "hue ", "sat ", "colr", "lum "};
    // The key is left untouched for a mode of 21 or more, so callers must check the result before
    // using it.
    if (blendMode >= sizeof kKeys / sizeof kKeys[0]) return eErrInvalidParameter;
    // Copies the terminating zero too, hence the five bytes asked of the caller.
    std::memcpy(key, kKeys[blendMode], 5);
    return CErrorAutoThrow();
}

// Walks the host's layers twice, because a PSD keeps all records ahead of all channel data. The
// plans carry what the second walk needs, so only one layer is held at a time.
void WritePsdLayerSection(SPsdWriteContext& context, SPsdFileState& state) {
    if (!context.pFile) ThrowQuorError(eErrInvalidParameter);
    vcQFile& file = *context.pFile;
    // A section without layers is just a zero length, and needs neither a request nor a layer
    // count.
    if (!context.bWriteLayers) {
        PutU32(file, 0);
        return;
    }
    if (!context.pRequest || state.wLayerCount == 0) ThrowQuorError(eErrInvalidParameter);
    tSFILECALLBACKS* host = context.pRequest->pCallbacks;
    // Two nested lengths: the whole section, and inside it the layer information.
    const uint32_t sectionAt = FilePosition(file);
    PutU32(file, 0);
    const uint32_t infoAt = FilePosition(file);
    PutU32(file, 0);
    PutU16(file, state.wLayerCount);

    std::vector<SLayerPlan> plans(state.wLayerCount);
    CallHost(host, &tSFILECALLBACKS::lpfnBeforeGetLayer);
    {
        CHostLayer held(host);
        for (SLayerPlan& plan : plans) {
            WriteLayerRecord(context, state, held.Fetch(), plan);
            held.Release();
        }
    }
    // Announced again so that the second pass starts over with the first layer.
    CallHost(host, &tSFILECALLBACKS::lpfnBeforeGetLayer);
    {
        CHostLayer held(host);
        for (const SLayerPlan& plan : plans) {
            WriteLayerChannels(context, held.Fetch(), plan);
            held.Release();
        }
    }
    // Both lengths end at the same position, so the outer one comes out 4 larger than the inner
    // one. Patching returns to the end, which lets the second call measure correctly.
    PatchLengthFrom(file, infoAt);
    PatchLengthFrom(file, sectionAt);
}

}  // namespace psd
