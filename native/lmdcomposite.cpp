/*
 * Stores and reads back the flattened pictures kept beside the layers: a bank holds a count, one
 * attribute record per picture, then the picture blocks in the same order, so record n describes
 * picture n. Reading loads the records, picks a thumbnail and a composite, walks to each wanted
 * picture, decodes it as JPEG or as compressed channels and offers it to the host. Writing gets
 * the composite from the host, settles a compression code per picture, then writes records before
 * pictures. The codes travel in the context, where the channel writer looks them up by bitmap
 * type. Version 3 has no bank here: its single thumbnail block shares the palette and channel
 * reader.
 */
#include "native/lmdcomposite.h"

#include <algorithm>
#include <cstring>

#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "framework/files/QFileMemory.h"
#include "imagegear/jpgrwi.h"
#include "native/lmdchannel.h"
#include "native/lmdpalette.h"
#include "native/lmdpixel.h"
#include "native/lmdr.h"
#include "pixel/DibIterator.h"
#include "pixel/RowIterator.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"

namespace lmd {

namespace {


// The image format of a block-9 picture from its own bit count and the image
// channels stored; ePixelNone when the two do not fit together.
EPixelFormat PictureFormat(uint16_t bits, uint32_t imageChannels, bool grey) {
    switch (imageChannels) {
        // One channel holds whole pixels, so the bit count alone decides. An 8-bit grey picture
        // also comes back as ePixelIndexed8, whatever `grey` says, and takes its look from the
        // palette stored with it.
        case 1:
            return bits == 1    ? ePixelIndexed1
                   : bits == 4  ? ePixelIndexed4
                   : bits == 8  ? ePixelIndexed8
                   : bits == 16 ? ePixelGrey16
                                : ePixelNone;
        case 2:
            // The channel count separates formats of equal depth: 16 bits in two channels is an
            // 8-bit value plus 8-bit alpha, while 16 bits in one channel is ePixelGrey16 above.
            return bits == 16 ? (grey ? ePixelGreyAlpha8 : ePixelIndexedAlpha8)
                   : bits == 32 ? ePixelGreyAlpha16
                                : ePixelNone;
        case 3:
            return bits == 24 ? ePixelRGB24 : bits == 48 ? ePixelRGB48 : ePixelNone;
        case 4:
            return bits == 32 ? ePixelRGBA32 : bits == 64 ? ePixelRGBA64 : ePixelNone;
        default:
            return ePixelNone;
    }
}

// Decides whether a stored palette is attached to the finished image; a palette read for another
// format is dropped.
bool IsIndexed(EPixelFormat format) {
    return format == ePixelIndexed1 || format == ePixelIndexed4 || format == ePixelIndexed8 ||
           format == ePixelIndexedAlpha8;
}

// Reads the header of the next block inside the bank; 331 when it is not there.
void ReadBankBlockHeader(SLmdDecodeContext& context, SLmdBlockHeader& header, uint64_t end) {
    vcQFile& file = *context.pFile;
    // The bank's end is a 64-bit sum, but the check takes 32 bits, so it is capped rather than
    // cut: an end of 0x100000010 must not turn into 0x10.
    if (FewerBytesLeft(file, uint32_t(std::min<uint64_t>(end, 0xFFFFFFFFu)), BlockHeaderSizeOf(context.wVersion)))
        ThrowQuorError(eErrBadNativeData);
    if (context.wVersion == kVersion3)
        ReadBlockHeaderV3(file, header);
    else
        ReadBlockHeader(file, header);
    // A block may not reach past its parent, or skipping it by its length would carry the walk out
    // of the bank.
    if (header.BodyEnd() > end) ThrowQuorError(eErrBadNativeData);
}

// The palette block (when one follows) and the channel blocks of a picture
// up to `blockEnd`.
void ReadPictureBody(SLmdDecodeContext& context, const SCompositeAttributes& attributes, bool paletteFollows,
                     SCompositeImage& picture, uint64_t blockEnd) {
    vcQFile& file = *context.pFile;
    // ReadChannels would refuse such a code too, but as an invalid parameter and after the buffers
    // were made. Checked here, it counts as damaged data.
    if (attributes.wCompression > eChannelCompressionZlib) ThrowQuorError(eErrBadNativeData);
    QmmHandle palette;
    uint32_t paletteCount = 0;
    const uint16_t bits = attributes.wBitCount;
    const bool older = IsOlderLayout(context.wVersion);
    // The palette lies ahead of the channel blocks, so it has to be consumed first even when the
    // format found later has no use for it.
    if (paletteFollows) {
        SLmdBlockHeader paletteHeader;
        ReadBankBlockHeader(context, paletteHeader, blockEnd);
        palette = ReadNestedPaletteBlock(context, paletteHeader, blockEnd, &paletteCount);
    }

    // Every channel's header first: the image's layout follows from the
    // channels stored, and a transparency keeps its values apart from the
    // image's unless it becomes the alpha of a colour image.
    std::vector<SChannelBlockInfo> channels;
    uint32_t imageChannels = 0, transparencyChannels = 0;
    // Each pass leaves the file at the end of one channel block. Fewer remaining bytes than a
    // block header end the list without an error.
    while (!FewerBytesLeft(file, uint32_t(blockEnd), BlockHeaderSizeOf(context.wVersion))) {
        channels.push_back(ReadChannelBlockInfo(context, blockEnd));
        const uint16_t type = channels.back().wBitmapType;
        // Thumbnail and composite types count alike, so a picture decodes the same in either role.
        // Three blocks of type 8 and one of type 9 give 3 image channels and 1 transparency.
        if (type == eBitmapThumbnailImage || type == eBitmapCompositeImage) ++imageChannels;
        if (type == eBitmapThumbnailTransparency || type == eBitmapCompositeTransparency) ++transparencyChannels;
    }
    const EPixelFormat stored = PictureFormat(bits, imageChannels, context.bGreyscale);
    // Wider components than 8 bits have no layout before version 6.
    if (older && HasWideComponents(stored)) ThrowQuorError(eErrInvalidParameter);
    // Leaves the picture without pixels instead of failing. OfferThumbnail then answers "too
    // small", and OfferPicture passes over an empty composite without an error.
    if (stored == ePixelNone || transparencyChannels > 1) return;
    // Before version 6 the transparency stays a picture of its own.
    const bool combined = !older && transparencyChannels == 1 && stored == ePixelRGB24;
    // For example, 24 bits with three image channels and one transparency becomes ePixelRGBA32
    // from version 6 on. A 48-bit image with a transparency is not combined and keeps it in
    // itTransparency.
    const EPixelFormat format = combined ? ePixelRGBA32 : stored;
    // The plan has at least as many entries as there are image channels, which keeps the index
    // below in range: PictureFormat ties the format to the channel count, and the combined case
    // uses the first three of four entries, leaving alpha to the transparency.
    const std::vector<SChannelPlan> plan = ChannelPlanOf(format);
    // The stored sides are unsigned. Without the cap 0xFFFFFFFF would become -1; capped, it stays
    // a huge positive side for CreateBuffer to judge.
    const RECT rect{0, 0, int32_t(std::min<uint32_t>(attributes.nWidth, 0x7FFFFFFF)),
                    int32_t(std::min<uint32_t>(attributes.nHeight, 0x7FFFFFFF))};
    const uint64_t fileBytes = context.dwFileSize;
    CreateBuffer(picture.itImage, rect, format, fileBytes);
    // A separate transparency has the image's size and 8-bit grey pixels, the one form
    // WriteCompositeBitmap accepts for it.
    if (transparencyChannels && !combined) CreateBuffer(picture.itTransparency, rect, ePixelGrey8, fileBytes);
    uint32_t nextImageChannel = 0;
    // The channels of each buffer are read side by side.
    std::vector<SChannelSource> image, transparency;
    for (const SChannelBlockInfo& c : channels) {
        CRowIterator* target = nullptr;
        EChannelAccess selector = eChannelNone;
        if (c.wBitmapType == eBitmapThumbnailImage || c.wBitmapType == eBitmapCompositeImage) {
            target = &picture.itImage;
            // The component follows from the order of the blocks, not from their stored channel
            // type: the first image channel of a colour picture is taken as eChannelByte2, the
            // next as eChannelByte1, then eChannelByte0.
            selector = plan[nextImageChannel++].eComponent;
        } else if (c.wBitmapType == eBitmapThumbnailTransparency || c.wBitmapType == eBitmapCompositeTransparency) {
            target = combined ? &picture.itImage : &picture.itTransparency;
            // In a combined image the transparency fills the fourth component of each pixel. On
            // its own it is a plain grey row.
            selector = combined ? eChannelAlpha : eChannelGrey;
        } else {
            continue;  // not a picture's channel: passed over by its length
        }
        (target == &picture.itImage ? image : transparency).push_back({selector, c.dwDataStart, c.dwStoredLength});
    }
    // Each source carries its own data position, so it does not matter that the file now stands
    // behind the last channel header. The callers move to the block's end afterwards.
    if (!image.empty()) ReadChannels(file, attributes.wCompression, image, picture.itImage, rect);
    if (!transparency.empty()) ReadChannels(file, attributes.wCompression, transparency, picture.itTransparency, rect);
    if (palette && IsIndexed(format)) {
        CLockedBlock entries(palette);
        if (!entries) ThrowQuorError(eErrOutOfMemory);
        picture.itImage.SetPalette(reinterpret_cast<const RGBQUAD*>(entries.Data()), int(paletteCount));
    }
}

// Reads a picture stored as channels. Whether a palette block follows is not marked in the block
// itself, so it is worked out from the version, the bit count and the colour count, and must match
// what WriteCompositeBitmap decided.
void ReadCompositeBitmap(SLmdDecodeContext& context, const SCompositeAttributes& attributes, SCompositeImage& picture,
                         uint64_t end) {
    SLmdBlockHeader header;
    ReadNestedBlock(context, header, kCompositeImageBlock, end, kImageInfoChunkSize);
    header.hBody = QMM_NULL;  // the stored counts are not needed: the channel headers tell
    const uint16_t bits = attributes.wBitCount;
    // Versions 4 and 5 keep a palette with every picture under 24 bits.
    const bool palette =
        bits < 24 && (IsVersion4Or5(context.wVersion) || !(bits == 16 && attributes.dwColors == 65536));
    ReadPictureBody(context, attributes, palette, picture, header.BodyEnd());
    MoveToBodyEnd(context, header);
}

// Reads a picture stored as a JPEG stream: the chunk gives the stream's length, the stream follows
// it, and the decoded DIB becomes the image. No transparency is filled in.
void ReadJpegComposite(SLmdDecodeContext& context, SCompositeImage& picture, uint64_t end) {
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    const uint32_t chunkSize = ReadNestedBlock(context, header, kJpegCompositeBlock, end, kJpegChunkSize);
    uint32_t length = 0;
    {
        CLockedBlock chunk(header.hBody);
        if (!chunk) ThrowQuorError(eErrOutOfMemory);
        length = LoadLE32(chunk.Data() + 4);
    }
    header.hBody = QMM_NULL;
    // The stream lies inside the block: a length past it allocates nothing.
    if (length > header.dwLength - chunkSize) ThrowQuorError(eErrBadNativeData);
    // A stored length of 0 is accepted and leaves the picture empty, unlike a stream that is
    // present but yields no pixels, which fails below.
    if (length != 0) {
        CLockedBlock stream = CLockedBlock::Allocate(length);
        if (!stream) ThrowQuorError(eErrOutOfMemory);
        ReadBytes(file, stream.Data(), length);
        CDibIterator decoded;
        const CErrorAutoThrow err = DecodeFlatJPG(stream.Data(), length, decoded, eColorOrderBGR);
        if (err != eErrNone) ThrowQuorError(err);
        QmmHandle dib;
        // The pixels are handed on as a DIB handle, and ePixelNone asks for no particular format.
        // The image's own storage is what gets checked for success.
        decoded.Detach(&dib, nullptr);
        (void)picture.itImage.CreateFromDibHandle(CQmmBinPtr(dib), ePixelNone);
        // A stream that decodes to nothing is a damaged one, not an empty picture.
        if (!picture.itImage.HasStorage()) ThrowQuorError(eErrFileRead);
    }
    MoveToBodyEnd(context, header);
}

// Moves from the first picture block to the header of picture `index`.
void WalkToPicture(SLmdDecodeContext& context, uint32_t picturesStart, size_t index, uint64_t bankEnd) {
    vcQFile& file = *context.pFile;
    // Starts again from the first picture each time, because an earlier offer may have left the
    // file anywhere in the bank. Index 0 needs no further step.
    SeekTo(file, picturesStart);
    for (size_t i = 0; i < index; ++i) {
        SLmdBlockHeader header;
        ReadBankBlockHeader(context, header, bankEnd);
        // Skips by length alone: the skipped block may be a bitmap or a JPEG one, and its id is
        // not looked at.
        SeekForward(file, header.dwLength);
    }
}

// Reads picture `index` and offers it to the host: as the thumbnail, which
// the host may find too small (604), or as the composite. Errors of the
// picture come back as the result; a walk that fails, or a cancel, throws.
QuorErrorCode OfferPicture(SLmdDecodeContext& context, tSFILEREQUEST& request, const SCompositeAttributes& record,
                           size_t index, uint32_t picturesStart, uint64_t bankEnd, bool asThumbnail,
                           SCompositeDelivery& delivery) {
    // Outside the try block, so a broken chain of blocks ends the load, while a fault inside one
    // picture is returned as a code and lets the caller fall back or finish the bank.
    WalkToPicture(context, picturesStart, index, bankEnd);
    tSFILECALLBACKS* cb = request.pCallbacks;
    SCompositeImage picture;
    try {
        ReadCompositePicture(context, record, picture, bankEnd);
    } catch (const CQException& e) {
        // A cancel must end the whole load, so it is not turned into a result that a later pass
        // could overwrite.
        if (e.GetCode() == eErrUserAbort) throw;
        return e.GetCode();
    } catch (QuorErrorCode code) {
        return code;
    }
    if (asThumbnail) {
        const QuorErrorCode code = OfferThumbnail(context, request, record, picture);
        // The delivery flags are set after the host has accepted the picture, so a refused or
        // failed one still counts as not delivered.
        if (code == eErrNone) delivery.bThumbnailDelivered = true;
        return code;
    }
    // A composite without pixels reaches nobody, and the layers still stand in for it.
    if (!picture.itImage.HasStorage()) return eErrNone;
    if (IsVersion4Or5(context.wVersion)) {
        // Versions 4 and 5 hand the composite over as packed DIBs.
        if (!HasCallback(cb, &tSFILECALLBACKS::lpfnPutDIBAndAlpha)) return eErrInvalidParameter;
        QmmHandle colour, alpha;
        CErrorAutoThrow err = picture.itImage.ExportToDibHandle(&colour);
        // The alpha handle stays empty when the picture has no transparency, and the host receives
        // it that way.
        if (!err.IsError() && picture.itTransparency.HasStorage()) err = picture.itTransparency.ExportToDibHandle(&alpha);
        if (err.IsError()) return err.GetCode();
        const QuorErrorCode code = TryCallHost(cb, &tSFILECALLBACKS::lpfnPutDIBAndAlpha, static_cast<IBinAccessor*>(colour),
                                               static_cast<IBinAccessor*>(alpha))
                                       .GetCode();
        if (code == eErrNone) delivery.bCompositeDelivered = true;
        return code;
    }
    const QuorErrorCode code =
        picture.itTransparency.HasStorage()
            ? TryCallHost(cb, &tSFILECALLBACKS::lpfnPutImageRowsAndAlpha, &picture.itImage, &picture.itTransparency)
                  .GetCode()
            : TryCallHost(cb, &tSFILECALLBACKS::lpfnPutImageRows, &picture.itImage).GetCode();
    if (code == eErrNone) delivery.bCompositeDelivered = true;
    return code;
}

// Writes one attribute record. An image without pixels keeps the default size and depth; it is
// refused later, when the picture itself is written.
void WriteCompositeAttributes(SLmdWriteContext& context, const CRowIterator& image, uint16_t type, uint16_t code) {
    SCompositeAttributes attributes;
    if (image.HasStorage()) GetCompositeAttributes(image, attributes);
    // Set after GetCompositeAttributes, which resets the whole record and would wipe these fields.
    attributes.dwChunkSize = kCompositeAttributesSize;
    attributes.wCompositeType = type;
    attributes.wCompression = code;
    uint8_t chunk[kCompositeAttributesSize];
    ComposeCompositeAttributes(attributes, chunk);
    WriteChunkBlock(*context.pFile, kCompositeAttributesBlock, chunk, sizeof chunk);
}

// Writes a picture as channels: image info, an optional palette, the image's channels, then the
// transparency's. The order matters, since the reader expects the palette directly behind the info
// chunk.
void WriteCompositeBitmap(SLmdWriteContext& context, SCompositeImage& picture, bool thumbnail) {
    CRowIterator& image = picture.itImage;
    if (!image.HasStorage()) ThrowQuorError(eErrInvalidParameter);
    // The reader takes a transparency back as 8-bit grey values only.
    if (picture.itTransparency.HasStorage() &&
        (picture.itTransparency.m_eAccessFormat != ePixelGrey8 ||
         picture.itTransparency.GetWidth() != image.GetWidth() ||
         picture.itTransparency.GetHeight() != image.GetHeight()))
        ThrowQuorError(eErrInvalidParameter);
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    InitBlockHeader(header, kCompositeImageBlock);
    uint32_t start = 0;
    BeginBlock(file, header, start);
    // The counts are known once the channels are written, so room is left here and FillImageInfo
    // comes back to fill it, then returns to the end before the block is closed.
    const uint32_t infoAt = FilePosition(file);
    SeekForward(file, kImageInfoChunkSize);
    const int bits = image.GetBitsPerPixel();
    // The counterpart of the palette rule in ReadCompositeBitmap. A 16-bit picture gets a palette
    // block in versions 4 and 5 and none later; changing one side alone would make the reader take
    // a channel block for a palette.
    if (bits < 24 && (IsVersion4Or5(context.wVersion) || bits != 16)) WriteBufferPaletteBlock(image, context);
    const RECT rect{0, 0, image.GetWidth(), image.GetHeight()};
    // Both calls add to the same counters: an ePixelRGB24 image with a transparency ends at 2
    // bitmaps and 4 channels, an ePixelRGBA32 image at 1 bitmap and 4 channels.
    uint16_t bitmaps = 0, channels = 0;
    WriteImageChannels(context, thumbnail ? eBitmapThumbnailImage : eBitmapCompositeImage, image, rect, bitmaps,
                       channels);
    if (picture.itTransparency.HasStorage())
        WriteImageChannels(context, thumbnail ? eBitmapThumbnailTransparency : eBitmapCompositeTransparency,
                           picture.itTransparency, rect, bitmaps, channels);
    FillImageInfo(file, infoAt, bitmaps, channels);
    EndBlock(file, start, header);
}

// Writes a picture as one JPEG stream. A transparency in `picture` is not stored, which is why
// ChooseThumbnailCompression keeps such pictures away from this code. The two formats accepted
// here must stay the same as the ones it selects.
void WriteJpegComposite(SLmdWriteContext& context, SCompositeImage& picture, bool thumbnail) {
    CRowIterator& image = picture.itImage;
    if (!image.HasStorage()) ThrowQuorError(eErrInvalidParameter);
    if (image.m_eAccessFormat != ePixelRGB24 && image.m_eAccessFormat != ePixelGrey8)
        ThrowQuorError(eErrInvalidParameter);
    QmmHandle dib;
    CErrorAutoThrow err = image.ExportToDibHandle(&dib);
    if (err != eErrNone) ThrowQuorError(err);
    CDibIterator pixels;
    err = pixels.CreateFromDibHandle(dib, CDibIterator::kWholeImage, 0, 0, ePixelNone);
    if (err != eErrNone) ThrowQuorError(err);
    // Level 5 is quality 95 for a thumbnail, 15 quality 85 for the composite.
    CQFileMemory coded;
    err = EncodeFlatJPGMem(&coded, pixels, thumbnail ? 5 : 15, eVariantJpegStandard, eCompressionMathDefault, 1,
                           eColorOrderBGR);
    if (err != eErrNone) ThrowQuorError(err);
    coded.Open(vcQFile::eOpenRead);
    const uint32_t size = coded.GetFileSize();
    // An empty stream would store the picture as nothing.
    if (size == 0 || size > 0xFFFFFFFFu - kJpegChunkSize - kBlockHeaderSize) ThrowQuorError(eErrFileWrite);
    const uint8_t* stream = coded.GetTempMemPtr();
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    InitBlockHeader(header, kJpegCompositeBlock);
    uint32_t start = 0;
    BeginBlock(file, header, start);
    uint8_t chunk[kJpegChunkSize];
    StoreLE32(chunk, kJpegChunkSize);
    StoreLE32(chunk + 4, size);
    // The size of the uncompressed image, next to the stream's own size at byte 4, which is the
    // field ReadJpegComposite uses.
    StoreLE32(chunk + 8, uint32_t(image.GetImageSize()));
    StoreLE16(chunk + 12, thumbnail ? eBitmapThumbnailImage : eBitmapCompositeImage);
    WriteBytes(file, chunk, sizeof chunk);
    WriteBytes(file, stream, size);
    EndBlock(file, start, header);
    // `stream` was obtained from this memory file, so it stays open until the bytes have been
    // written.
    coded.Close();
}

}  // namespace

// Lets the host judge a decoded picture by comparing its recorded size and depth with the
// document's. Both an empty picture and a refusal give eErrCompositeTooSmall, which
// ReadCompositeBank takes as the sign to try the composite instead.
QuorErrorCode OfferThumbnail(SLmdDecodeContext& context, tSFILEREQUEST& request, const SCompositeAttributes& record,
                             SCompositeImage& picture) {
    tSFILECALLBACKS* cb = request.pCallbacks;
    // A picture that yields no pixels is no thumbnail: the next one is offered.
    if (!picture.itImage.HasStorage()) return eErrCompositeTooSmall;
    SRasterSize stored{sizeof(SRasterSize), int32_t(record.nWidth), int32_t(record.nHeight), record.wBitCount, 0};
    SRasterSize document{sizeof(SRasterSize), context.nWidth, context.nHeight, context.wBitDepth, 0};
    if (!AskHost(cb, &tSFILECALLBACKS::lpfnIsCompositeSizeSufficient, &stored, &document)) return eErrCompositeTooSmall;
    return TryCallHost(cb, &tSFILECALLBACKS::lpfnPutComposite, &picture).GetCode();
}

// Block 17's chunk without its size field, then the palette and channel counts.
void ComposeThumbnailChunkV3(const SCompositeAttributes& a, uint32_t paletteCount, uint16_t channels,
                             uint8_t c[kThumbnailChunkSizeV3]) {
    uint8_t record[kCompositeAttributesSize];
    ComposeCompositeAttributes(a, record);
    // These 18 bytes are bytes 4 to 21 of the common record: width, height, bit count,
    // compression, planes and colours (4+4+2+2+2+4). The composite type at byte 22 is left out,
    // and the two counts follow at 18 and 22.
    std::memcpy(c, record + kChunkSizeField, 18);
    StoreLE32(c + 18, paletteCount);
    StoreLE16(c + 22, channels);
}

// Rebuilds the common record so that one parser serves all versions. The missing size field stays
// 0 and the type is set by hand. The channel count at byte 22 is not taken, since ReadPictureBody
// counts the blocks itself.
void ParseThumbnailChunkV3(const uint8_t c[kThumbnailChunkSizeV3], SCompositeAttributes& a, uint32_t& paletteCount) {
    uint8_t record[kCompositeAttributesSize] = {};
    std::memcpy(record + kChunkSizeField, c, 18);
    ParseCompositeAttributes(record, a);
    a.wCompositeType = eCompositeThumbnail;
    paletteCount = LoadLE32(c + 18);
}

// Reads the rest of a version 3 thumbnail block. The caller must already have consumed the header
// and chunk, as reading starts at the palette or the first channel. A failure empties both images
// before it is passed on.
void ReadThumbnailBlockV3(SLmdDecodeContext& context, const SCompositeAttributes& attributes, bool paletteFollows,
                          SCompositeImage& picture, const SLmdBlockHeader& header) {
    context.wCompositeBitDepth = attributes.wBitCount;
    context.wCompositeCompression = attributes.wCompression;
    try {
        ReadPictureBody(context, attributes, paletteFollows, picture, header.BodyEnd());
        MoveToBodyEnd(context, header);
    } catch (...) {
        picture.itImage.Destroy();
        picture.itTransparency.Destroy();
        throw;
    }
}

// Writes the version 3 thumbnail as one block with chunk, palette and channels. The chunk is
// composed last because it holds the channel count, which WriteImageChannels delivers.
void WriteThumbnailBlockV3(SLmdWriteContext& context, CRowIterator& image) {
    if (!image.HasStorage()) ThrowQuorError(eErrInvalidParameter);
    // Wider components have no layout in this generation.
    if (HasWideComponents(image.m_eAccessFormat)) ThrowQuorError(eErrNotSupported);
    SCompositeAttributes a;
    GetCompositeAttributes(image, a);
    const EPixelFormat format = image.m_eAccessFormat;
    const bool grey = format == ePixelGrey8 || format == ePixelGreyAlpha8;
    // Colour images of 24 bits and more count 0, grey ones 256 even if the image has no palette of
    // its own, and others their real entries, with a negative count taken as 0.
    const uint32_t paletteCount =
        a.wBitCount >= 24 ? 0 : grey ? 256 : uint32_t(std::max(0, image.GetPaletteEntryCount()));
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    uint32_t start = 0;
    BeginBlockV3(file, kCompositeImageBlock, kThumbnailChunkSizeV3, header, start);
    SeekForward(file, kThumbnailChunkSizeV3);
    // A picture without palette entries stores no palette block: the reader
    // expects the channels right after the chunk then.
    if (paletteCount != 0) WriteBufferPaletteBlock(image, context);
    const RECT rect{0, 0, image.GetWidth(), image.GetHeight()};
    uint16_t bitmaps = 0, channels = 0;
    WriteImageChannels(context, eBitmapThumbnailImage, image, rect, bitmaps, channels);
    // Must name the code the channels were compressed with: WriteChannelBlock uses this same
    // context entry for thumbnail bitmaps.
    a.wCompression = context.wCompression[eCompressionThumbnail];
    uint8_t chunk[kThumbnailChunkSizeV3];
    ComposeThumbnailChunkV3(a, paletteCount, channels, chunk);
    EndBlockV3(file, start, header, chunk);
}

// Fields are packed without padding, so the colour count sits at byte 18, off a 4-byte boundary.
// That is why they are loaded one at a time and not copied as a struct. Any change must be
// mirrored in ComposeCompositeAttributes.
void ParseCompositeAttributes(const uint8_t c[kCompositeAttributesSize], SCompositeAttributes& a) {
    a.dwChunkSize = LoadLE32(c);
    a.nWidth = LoadLE32(c + 4);
    a.nHeight = LoadLE32(c + 8);
    a.wBitCount = LoadLE16(c + 12);
    a.wCompression = LoadLE16(c + 14);
    a.wPlanes = LoadLE16(c + 16);
    a.dwColors = LoadLE32(c + 18);
    a.wCompositeType = LoadLE16(c + 22);
}

// Stores the record as it stands, including dwChunkSize, which the caller has to set when the size
// field is meant to be stored.
void ComposeCompositeAttributes(const SCompositeAttributes& a, uint8_t c[kCompositeAttributesSize]) {
    StoreLE32(c, a.dwChunkSize);
    StoreLE32(c + 4, a.nWidth);
    StoreLE32(c + 8, a.nHeight);
    StoreLE16(c + 12, a.wBitCount);
    StoreLE16(c + 14, a.wCompression);
    StoreLE16(c + 16, a.wPlanes);
    StoreLE32(c + 18, a.dwColors);
    StoreLE16(c + 22, a.wCompositeType);
}

// Describes an image's size and depth, and resets the rest of the record. The output is already
// cleared when an image without pixels is refused.
void GetCompositeAttributes(const CRowIterator& image, SCompositeAttributes& a) {
    a = SCompositeAttributes();
    if (!image.HasStorage()) ThrowQuorError(eErrInvalidParameter);
    a.nWidth = uint32_t(image.GetWidth());
    a.nHeight = uint32_t(image.GetHeight());
    a.wBitCount = uint16_t(image.GetBitsPerPixel());
    a.wPlanes = 1;
    // The remainder keeps the shift below 32, where it is defined. 8 bits give 256 and 24 give
    // 16777216, but 32 and 64 give 1 and 48 gives 65536, so the count means little for deep
    // images.
    a.dwColors = uint32_t(1) << (a.wBitCount % 32);
}

// Reads the picture block at the current position in the form its record names. The context is
// told the depth and code first, and a failure empties both images before it is passed on.
void ReadCompositePicture(SLmdDecodeContext& context, const SCompositeAttributes& attributes, SCompositeImage& picture,
                          uint64_t end) {
    context.wCompositeBitDepth = attributes.wBitCount;
    context.wCompositeCompression = attributes.wCompression;
    try {
        if (attributes.wCompression == kJpegCompression)
            ReadJpegComposite(context, picture, end);
        else
            ReadCompositeBitmap(context, attributes, picture, end);
    } catch (...) {
        // Nothing of a picture that fails reaches the host.
        picture.itImage.Destroy();
        picture.itTransparency.Destroy();
        throw;
    }
}

// Expects the file right behind the bank's header and leaves it at the first picture block, a
// position ReadCompositeBank depends on.
std::vector<SCompositeAttributes> ReadCompositeRecords(SLmdDecodeContext& context, const SLmdBlockHeader& bank) {
    if (bank.dwLength < kCompositeBankChunkSize) ThrowQuorError(eErrBadNativeData);
    const uint64_t bankEnd = bank.BodyEnd();
    uint32_t count = 0;
    {
        const QmmHandle chunk = LoadChunk(context, bankEnd, kCompositeBankChunkSize);
        CLockedBlock bytes(chunk);
        if (!bytes) ThrowQuorError(eErrOutOfMemory);
        count = LoadLE32(bytes.Data() + 4);
    }
    // Every block 17 takes room in the bank: a count it cannot hold is refused before the walk.
    if (count > (bank.dwLength - kCompositeBankChunkSize) / (kBlockHeaderSize + kCompositeAttributesSize))
        ThrowQuorError(eErrBadNativeData);
    // The count comes from the file, so the check above also keeps this allocation in proportion
    // to the bank's length.
    std::vector<SCompositeAttributes> records(count);
    for (SCompositeAttributes& record : records) {
        SLmdBlockHeader header;
        ReadNestedBlock(context, header, kCompositeAttributesBlock, bankEnd, kCompositeAttributesSize);
        {
            CLockedBlock chunk(header.hBody);
            if (!chunk) ThrowQuorError(eErrOutOfMemory);
            ParseCompositeAttributes(chunk.Data(), record);
        }
        header.hBody = QMM_NULL;
        // Goes by the block's length, so a record block longer than the fields parsed here still
        // leads to the next one.
        MoveToBodyEnd(context, header);
    }
    return records;
}

// Lists the attribute records without decoding a picture or involving a host. A file below version
// 4 and one where no bank is found both give an empty list; damaged records throw.
std::vector<SCompositeAttributes> ListStoredPictures(vcQFile& file) {
    file.Open(vcQFile::eOpenRead);
    CFileCloser closer(file);
    SLmdDecodeContext context;
    context.pFile = &file;
    context.dwFileSize = file.GetFileSize();
    // Version 3 frames its blocks otherwise; versions 4 to 8 share the bank.
    if (CheckFileHeader(file) < 4) return {};
    SLmdBlockHeader bank;
    if (FindBlock(file, kCompositeBankBlock, &bank) != EBlockWalk::eFound) return {};
    // FindBlock locates the bank; reading its header from the file puts the position at the body,
    // where ReadCompositeRecords starts.
    ReadBlockHeader(file, bank);
    std::vector<SCompositeAttributes> records = ReadCompositeRecords(context, bank);
    closer.Close();
    return records;
}

void ReadCompositeBank(SLmdDecodeContext& context, tSFILEREQUEST& request, const SLmdBlockHeader& bank,
                       SCompositeDelivery& delivery) {
    vcQFile& file = *context.pFile;
    const uint64_t bankEnd = bank.BodyEnd();
    if (bankEnd > context.dwFileSize) ThrowQuorError(eErrFileRead);
    tSFILECALLBACKS* cb = request.pCallbacks;
    const bool wantThumbnail = AskHost(cb, &tSFILECALLBACKS::lpfnWantThumbnail);
    const bool wantImage = AskHost(cb, &tSFILECALLBACKS::lpfnWantImage);
    const std::vector<SCompositeAttributes> records = ReadCompositeRecords(context, bank);
    constexpr size_t kNone = SIZE_MAX;
    size_t composite = kNone, thumbnail = kNone;
    for (size_t i = 0; i < records.size(); ++i) {
        // The first record of each type stands; later ones of the same type are ignored.
        if (records[i].wCompositeType == eCompositeFull && composite == kNone) composite = i;
        if (records[i].wCompositeType == eCompositeThumbnail && thumbnail == kNone) thumbnail = i;
    }
    // With no thumbnail stored, the composite is offered in its place, and the second try below is
    // skipped because both indices are then equal.
    if (thumbnail == kNone) thumbnail = composite;
    const uint32_t picturesStart = FilePosition(file);

    QuorErrorCode result = eErrNone;
    if (wantThumbnail && thumbnail != kNone) {
        result = OfferPicture(context, request, records[thumbnail], thumbnail, picturesStart, bankEnd, true, delivery);
        // With a thumbnail at index 0 and a composite at index 1, a thumbnail judged too small
        // leads to picture 1 being offered as the thumbnail. Other errors do not trigger this
        // second try.
        if (result == eErrCompositeTooSmall && composite != kNone && composite != thumbnail)
            result = OfferPicture(context, request, records[composite], composite, picturesStart, bankEnd, true,
                                  delivery);
        // Having no thumbnail large enough is a normal outcome and must not fail the load.
        if (result == eErrCompositeTooSmall) result = eErrNone;
    }
    // The composite pass's outcome replaces the thumbnail pass's.
    if (wantImage && composite != kNone)
        result = OfferPicture(context, request, records[composite], composite, picturesStart, bankEnd, false,
                              delivery);
    // Done before a picture's error is raised, so the file stands at the bank's end in that case
    // too.
    MoveToBodyEnd(context, bank);
    if (result != eErrNone) ThrowQuorError(result);
}

// Picks JPEG for pictures it can hold whole: 24-bit colour or 8-bit grey without transparency.
// Indexed pictures, those with alpha and empty ones keep the general code.
uint16_t ChooseThumbnailCompression(const SCompositeImage& thumbnail, uint16_t general) {
    if (thumbnail.itTransparency.HasStorage() || !thumbnail.itImage.HasStorage()) return general;
    const EPixelFormat format = thumbnail.itImage.m_eAccessFormat;
    return format == ePixelRGB24 || format == ePixelGrey8 ? kJpegCompression : general;
}

void WriteCompositeImage(SLmdWriteContext& context, SCompositeImage& picture, uint16_t code, bool thumbnail) {
    if (code == kJpegCompression) {
        WriteJpegComposite(context, picture, thumbnail);
        // The cancel answer of this step is not acted on.
        (void)StepProgress(context, 1);
        return;
    }
    // No step is ticked here, since WriteChannelBlock ticks one for each channel and does act on a
    // cancel. The JPEG path writes no channel blocks and so ticks for itself.
    WriteCompositeBitmap(context, picture, thumbnail);
}

// Writes the whole bank. Pictures are fetched and their formats checked before the block is begun,
// so those refusals leave nothing of the bank in the file.
void WriteCompositeBank(SLmdWriteContext& context, tSFILEREQUEST& request, bool saveThumbnail, bool saveComposite,
                        SCompositeImage& thumbnail) {
    if (saveThumbnail && !thumbnail.itImage.HasStorage()) ThrowQuorError(eErrInvalidParameter);
    SCompositeImage composite;
    const bool older = IsVersion4Or5(context.wVersion);
    if (saveComposite && older) {
        // Versions 4 and 5 take the composite as packed DIBs.
        QmmHandle colour, alpha;
        CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnGetDIBAndAlpha, &colour, &alpha);
        // The colour DIB is required, the alpha one optional.
        if (!colour) ThrowQuorError(eErrInvalidParameter);
        CErrorAutoThrow err = composite.itImage.CreateFromDibHandle(CQmmBinPtr(colour), ePixelNone);
        if (!err.IsError() && alpha) err = composite.itTransparency.CreateFromDibHandle(CQmmBinPtr(alpha), ePixelNone);
        if (err.IsError()) ThrowQuorError(err.GetCode());
    } else if (saveComposite) {
        CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnGetImageRowsAndAlpha, &composite.itImage,
                 &composite.itTransparency);
    }
    if (older) {
        for (const SCompositeImage* picture : {&thumbnail, &composite})
            if (HasWideComponents(picture->itImage.m_eAccessFormat)) ThrowQuorError(eErrNotSupported);
    }
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    InitBlockHeader(header, kCompositeBankBlock);
    uint32_t start = 0;
    BeginBlock(file, header, start);
    uint8_t chunk[kCompositeBankChunkSize];
    StoreLE32(chunk, kCompositeBankChunkSize);
    // The count is 0, 1 or 2 and must equal the number of records and of picture blocks written
    // below.
    StoreLE32(chunk + 4, uint32_t(saveThumbnail) + uint32_t(saveComposite));
    WriteBytes(file, chunk, sizeof chunk);
    if (saveThumbnail) {
        // Kept in the context as well as in the record: the channel writer takes its code from
        // there, and the two must agree for the picture to be readable.
        context.wCompression[eCompressionThumbnail] =
            ChooseThumbnailCompression(thumbnail, context.wCompression[eCompressionGeneral]);
        WriteCompositeAttributes(context, thumbnail.itImage, eCompositeThumbnail,
                                 context.wCompression[eCompressionThumbnail]);
    }
    if (saveComposite) {
        // Versions 4 and 5 choose the composite's code by the thumbnail's rule.
        context.wCompression[eCompressionComposite] =
            older ? ChooseThumbnailCompression(composite, context.wCompression[eCompressionGeneral])
                  : context.wCompression[eCompressionGeneral];
        WriteCompositeAttributes(context, composite.itImage, eCompositeFull,
                                 context.wCompression[eCompressionComposite]);
    }
    // Same order as the records, thumbnail first, because the reader finds a picture by its
    // record's index.
    if (saveThumbnail) WriteCompositeImage(context, thumbnail, context.wCompression[eCompressionThumbnail], true);
    if (saveComposite) WriteCompositeImage(context, composite, context.wCompression[eCompressionComposite], false);
    EndBlock(file, start, header);
}

}  // namespace lmd
