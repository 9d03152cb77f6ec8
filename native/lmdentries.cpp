/*
 * Moves gradient, grey image and image entries between the file and the host's records, one block
 * per entry. A reader opens the block, copies the leading chunk's name and fixed values, takes in
 * the stops or channel blocks behind it and moves to the block's end. A writer checks the record
 * before its first byte goes out, then emits the same parts in the same order. Image readers first
 * collect the channel positions and decode afterwards, because the pixel format can depend on
 * which channels were found. Image writers leave a gap for the image-info chunk and fill it once
 * the channels are counted.
 */
#include "native/lmdentries.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/files/QFile.h"
#include "native/lmdchannel.h"
#include "native/lmdpalette.h"
#include "pixel/ColorRef.h"
#include "pixel/PackedDib.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"

namespace lmd {

namespace {

constexpr uint32_t kMaxGradientName = 255;
// Both limits count characters without the terminator, so the receiving array needs one byte more:
// 512 here goes with the char[513] names of the image records.
constexpr uint32_t kMaxEntryName = 512;

// The entry block at the current position, which must end by `end`, opened
// with its chunk: 331 unless the chunk holds its name and `fixed` further
// bytes. The name goes to `name` (at most `room` characters and the
// terminator); `pFixed` points at the bytes after it.
struct SEntryChunk {
    // Keeps the chunk locked for as long as the struct lives; pFixed points into it and must not
    // be used afterwards. The readers therefore copy their values out inside a small scope.
    CLockedBlock chunk;
    const uint8_t* pFixed = nullptr;
};

// `fixed` includes the 6 bytes of size and name length that precede the name. A gradient named
// "Sky" has fixed 39 and n 3, so its chunk needs 42 bytes and the fixed values start at byte 9.
SEntryChunk OpenEntryBlock(SLmdDecodeContext& context, SLmdBlockHeader& header, uint16_t id, uint64_t end,
                           uint32_t fixed, char* name, uint32_t room) {
    const uint32_t size = ReadNestedBlock(context, header, id, end, 6);
    SEntryChunk entry;
    entry.chunk = CLockedBlock::Lock(header.hBody);
    // The lock has taken over the body, so the header gives up its handle.
    header.hBody = QMM_NULL;
    const uint8_t* p = entry.chunk.Data();
    const uint32_t n = LoadLE16(p + 4);
    // Checked before the copy, since n comes from the file and both the name and the values behind
    // it must lie inside the chunk.
    if (size < fixed + n) ThrowQuorError(eErrBadNativeData);
    const uint32_t kept = std::min(n, room);
    std::memcpy(name, p + 6, kept);
    name[kept] = '\0';
    // Steps over the stored length n, not the kept one: a name cut to `room` must not shift the
    // fixed values.
    entry.pFixed = p + 6 + n;
    return entry;
}


// The chunk that opens an entry block: size, the name's length and bytes.
std::vector<uint8_t> NameChunk(uint32_t fixed, const char* name, uint32_t room) {
    // The bounded length keeps an unterminated name from being read past `room`; with at most 512
    // characters it also fits the 16-bit length field.
    const uint32_t n = static_cast<uint32_t>(strnlen(name, room));
    std::vector<uint8_t> chunk(fixed + n);
    // The size covers this chunk alone. Stops or other chunks appended to the vector later carry
    // sizes of their own.
    StoreLE32(chunk.data(), fixed + n);
    StoreLE16(chunk.data() + 4, static_cast<uint16_t>(n));
    std::memcpy(chunk.data() + 6, name, n);
    return chunk;
}

// `count` stop chunks of at least `chunkSize` bytes into a new list of
// `stopSize`-byte stops; `store` takes one chunk's bytes to one stop.
template <class Store>
QmmHandle ReadStops(SLmdDecodeContext& context, uint64_t end, uint32_t count, uint32_t chunkSize, uint32_t stopSize,
                    Store store) {
    // Every stop needs its chunk inside the block: a count the block cannot hold allocates nothing.
    if (FewerBytesLeft(*context.pFile, uint32_t(std::min<uint64_t>(end, 0xFFFFFFFFu)), count * chunkSize))
        ThrowQuorError(eErrBadNativeData);
    // The product is formed in size_t, and the list is packed: stop i starts at i * stopSize.
    CLockedBlock stops = CLockedBlock::Allocate(size_t(count) * stopSize);
    for (uint32_t i = 0; i < count; ++i) {
        CLockedBlock chunk = CLockedBlock::Lock(LoadChunk(context, end, chunkSize));
        store(chunk.Data(), stops.Data() + size_t(i) * stopSize);
    }
    // A chunk that fails to load leaves by exception before this point, so the caller never
    // receives a half-filled list.
    return stops.Detach();
}

// Drops the chunk's 4-byte size: colour, location and midpoint move from bytes 4, 8 and 10 to 0, 4
// and 6. The copies go through memcpy because the targets are plain byte pointers, and they leave
// the values in the machine's own byte order.
void StoreColorStop(const uint8_t* chunk, uint8_t* stop) {
    const uint32_t colour = LoadLE32(chunk + 4);
    const uint16_t location = LoadLE16(chunk + 8), midpoint = LoadLE16(chunk + 10);
    std::memcpy(stop, &colour, 4);
    std::memcpy(stop + 4, &location, 2);
    std::memcpy(stop + 6, &midpoint, 2);
}

// The stored stop is packed, with location at the odd byte 5 and midpoint at 7. In memory a zero
// byte after the opacity moves them to the even offsets 2 and 4, giving 6 bytes instead of 9.
void StoreOpacityStop(const uint8_t* chunk, uint8_t* stop) {
    const uint16_t location = LoadLE16(chunk + 5), midpoint = LoadLE16(chunk + 7);
    stop[0] = chunk[4];
    stop[1] = 0;
    std::memcpy(stop + 2, &location, 2);
    std::memcpy(stop + 4, &midpoint, 2);
}

// A stop list the host lends for writing, locked; 101 when it is missing or
// smaller than its count says.
CLockedBlock LendStops(IBinAccessor* block, uint32_t count, uint32_t stopSize) {
    // With a count of zero the block is not looked at, so a null list is valid here.
    if (count == 0) return CLockedBlock();
    CLockedBlock stops(block);
    if (!stops || stops.Size() < size_t(count) * stopSize) ThrowQuorError(eErrInvalidParameter);
    return stops;
}

// The chunk of an image entry up to its width and height, `fixed` bytes
// more than the name; `rest` points after them.
std::vector<uint8_t> ImageEntryChunk(uint32_t fixed, const char* name, const CRowIterator& image,
                                     uint8_t** rest = nullptr) {
    std::vector<uint8_t> chunk = NameChunk(fixed, name, kMaxEntryName);
    // The last fixed - 6 bytes are the part after the name: 8 for a grey image (14 - 6), 11 for an
    // image (17 - 6).
    uint8_t* f = chunk.data() + chunk.size() - (fixed - 6);
    StoreLE32(f, uint32_t(image.GetWidth()));
    StoreLE32(f + 4, uint32_t(image.GetHeight()));
    // Points into the vector's own buffer, which stays in place when the vector is returned;
    // resizing the chunk afterwards would invalidate it. For an image entry 3 bytes remain here,
    // the depth and the grey flag.
    if (rest) *rest = f + 8;
    return chunk;
}

// Opens an image entry's block with its chunk and leaves room for the
// image-info chunk, whose position it returns.
uint32_t BeginImageEntry(vcQFile& file, uint16_t id, const std::vector<uint8_t>& chunk, SLmdBlockHeader& header,
                         uint32_t& start) {
    BeginChunkBlock(file, id, chunk.data(), uint32_t(chunk.size()), header, start);
    const uint32_t infoAt = FilePosition(file);
    // The chunk's counts are known only after the channels are written, so its place is skipped
    // now and filled by FillImageInfo.
    SeekForward(file, kImageInfoChunkSize);
    return infoAt;
}

// The channel blocks of an entry, by the image they belong to; channels of
// other bitmap types are passed over by their length.
struct SEntryChannels {
    std::vector<SChannelBlockInfo> image;
    std::vector<SChannelBlockInfo> transparency;
};

// Gathers positions and lengths without decoding anything. Transparency channels are kept only
// when the wanted type is eBitmapEntryImage; for a grey entry that list stays empty.
SEntryChannels ReadEntryChannels(SLmdDecodeContext& context, uint64_t end, uint32_t count, uint16_t imageType) {
    SEntryChannels channels;
    for (uint32_t i = 0; i < count; ++i) {
        const SChannelBlockInfo info = ReadChannelBlockInfo(context, end);
        if (info.wBitmapType == imageType)
            channels.image.push_back(info);
        else if (imageType == eBitmapEntryImage && info.wBitmapType == eBitmapEntryTransparency)
            channels.transparency.push_back(info);
    }
    return channels;
}

// Seeks to the channel's own data first, so channels can be decoded in whatever order the caller
// needs after the scan has moved the file past them.
void DecodeChannel(SLmdDecodeContext& context, const SChannelBlockInfo& channel, EChannelAccess selector,
                   CRowIterator& target, const RECT& rect) {
    SeekTo(*context.pFile, channel.dwDataStart);
    ReadChannelData(*context.pFile, context.wCompression, selector, target, rect, channel.dwStoredLength);
}

// The entry's images are dropped unless the read completes.
class CEntryImages {
public:
    CEntryImages(CRowIterator& image, CRowIterator* transparency) : m_pImage(&image), m_pTransparency(transparency) {}
    // Runs on each way out of a reader, exceptions included; without an earlier Keep() both images
    // lose their storage. The guard only points at the record's images, which must outlive it.
    ~CEntryImages() {
        if (m_bKeep) return;
        m_pImage->Destroy();
        if (m_pTransparency) m_pTransparency->Destroy();
    }
    CEntryImages(const CEntryImages&) = delete;
    CEntryImages& operator=(const CEntryImages&) = delete;
    void Keep() { m_bKeep = true; }

private:
    CRowIterator* m_pImage;
    CRowIterator* m_pTransparency;
    bool m_bKeep = false;
};

// An empty side is refused with 101. Larger values are capped so that the signed rectangle cannot
// turn negative: a stored width of 0x80000000 becomes 0x7FFFFFFF.
RECT EntryRect(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) ThrowQuorError(eErrInvalidParameter);
    return RECT{0, 0, int32_t(std::min<uint32_t>(width, 0x7FFFFFFF)), int32_t(std::min<uint32_t>(height, 0x7FFFFFFF))};
}

// The format an image entry is read back in, from its stored depth and grey
// flag and the channels found; ePixelNone for a depth no writer stores.
EPixelFormat EntryFormat(uint16_t depth, bool grey, size_t imageChannels, size_t transparencyChannels) {
    // At depth 24, three image channels and one transparency add up to 4 and give RGBA32. Two
    // image channels with two transparencies count as 2 + 1 = 3 and stay RGB24, because further
    // transparencies are not counted. The channel counts never decide whether a depth is known.
    switch (depth) {
        case 1: return ePixelIndexed1;
        case 4: return ePixelIndexed4;
        case 8: return grey ? ePixelGrey8 : ePixelIndexed8;
        case 16: return grey ? ePixelGreyAlpha8 : ePixelIndexedAlpha8;
        // Three colour channels and a transparency make one image with alpha.
        case 24: return imageChannels + std::min<size_t>(transparencyChannels, 1) >= 4 ? ePixelRGBA32 : ePixelRGB24;
        case 32: return ePixelRGBA32;
        case 48: return imageChannels >= 4 ? ePixelRGBA64 : ePixelRGB48;
        default: return ePixelNone;
    }
}

// Names the formats whose alpha component can take over an 8-bit transparency channel;
// ReadImageEntry keeps the transparency as a separate image for the rest.
bool HasByteAlpha(EPixelFormat format) {
    return format == ePixelIndexedAlpha8 || format == ePixelGreyAlpha8 || format == ePixelRGBA32;
}

bool IsIndexedFormat(EPixelFormat format) {
    return format == ePixelIndexed1 || format == ePixelIndexed4 || format == ePixelIndexed8 ||
           format == ePixelIndexedAlpha8;
}

// The formats an image entry is written in: those the reader takes back as they were.
bool IsEntryFormat(EPixelFormat format) {
    switch (format) {
        case ePixelIndexed1:
        case ePixelIndexed4:
        case ePixelIndexed8:
        case ePixelIndexedAlpha8:
        case ePixelGrey8:
        case ePixelGreyAlpha8:
        case ePixelRGB24:
        case ePixelRGBA32:
        case ePixelRGB48:
            return true;
        default:
            return false;
    }
}

void CreateEntryImage(SLmdDecodeContext& context, CRowIterator& image, const RECT& rect, EPixelFormat format) {
    // An image that already has storage is left as it is, so its pixels are neither reallocated
    // nor refilled.
    if (image.HasStorage()) return;
    CreateBuffer(image, rect, format, context.dwFileSize);
    // Colour components no channel fills show white.
    if (format == ePixelRGB24 || format == ePixelRGB48) image.Fill(CColorRef(255, 255, 255, 255));
}

}  // namespace

void BeginChunkBlock(vcQFile& file, uint16_t id, const uint8_t* chunk, uint32_t size, SLmdBlockHeader& header,
                     uint32_t& start) {
    // `header` and `start` are set here and belong to the open block; the caller keeps both
    // unchanged for EndBlock.
    InitBlockHeader(header, id);
    BeginBlock(file, header, start);
    WriteBytes(file, chunk, size);
}

// The assignment overwrites the stop pointers without releasing them. A record that still owns its
// lists has to go through ReleaseGradientStops first.
void ResetEntry(SGradientEntry& entry) { entry = SGradientEntry(); }

void ResetEntry(SGreyImageEntry& entry) {
    entry.dwSize = sizeof(SGreyImageEntry);
    std::memset(entry.szName, 0, sizeof entry.szName);
    entry.itImage.Destroy();
    entry.bReleaseAfterWrite = 0;
}

void ResetEntry(SImageEntry& entry) {
    entry.dwSize = sizeof(SImageEntry);
    std::memset(entry.szName, 0, sizeof entry.szName);
    entry.itImage.Destroy();
    entry.itTransparency.Destroy();
    entry.bReleaseAfterWrite = 0;
}

void ReleaseGradientStops(SGradientData& gradient) {
    // The pointers are cleared along with the counts, so a second call releases nothing twice.
    if (gradient.hColorStops) gradient.hColorStops->Release();
    if (gradient.hOpacityStops) gradient.hOpacityStops->Release();
    gradient.hColorStops = nullptr;
    gradient.hOpacityStops = nullptr;
    gradient.wColorStopCount = 0;
    gradient.wOpacityStopCount = 0;
}

// --- Gradients -----------------------------------------------------------------

void GetGradientFixed(const uint8_t* f, SGradientData& gradient, uint16_t& colourCount, uint16_t& opacityCount) {
    // The offsets are packed without padding: flag at 0, four values from 1 to 16, the double from
    // 17 to 24, then four 16-bit values up to byte 32. The two counts are returned apart from the
    // record, whose own counts may only be set once the lists exist.
    gradient.bFlag = f[0] != 0 ? 1 : 0;
    for (int i = 0; i < 4; ++i) gradient.anValues[i] = LoadLE32(f + 1 + 4 * i);
    gradient.dValue = LoadLEDouble(f + 17);
    gradient.wValue = LoadLE16(f + 25);
    gradient.nValue16 = LoadLE16(f + 27);
    colourCount = LoadLE16(f + 29);
    opacityCount = LoadLE16(f + 31);
}

void PutGradientFixed(uint8_t* f, const SGradientData& gradient) {
    // Only exactly 1 is stored as set, while the reader turns each nonzero byte into 1.
    f[0] = gradient.bFlag == 1 ? 1 : 0;
    for (int i = 0; i < 4; ++i) StoreLE32(f + 1 + 4 * i, gradient.anValues[i]);
    StoreLEDouble(f + 17, gradient.dValue);
    StoreLE16(f + 25, gradient.wValue);
    StoreLE16(f + 27, uint16_t(gradient.nValue16));
    StoreLE16(f + 29, gradient.wColorStopCount);
    StoreLE16(f + 31, gradient.wOpacityStopCount);
}

void ReadGradientStops(SLmdDecodeContext& context, uint64_t end, SGradientData& gradient, uint16_t colourCount,
                       uint16_t opacityCount) {
    // A zero count leaves the record's list and count untouched, so the record should arrive with
    // empty lists.
    if (colourCount) {
        gradient.hColorStops =
            ReadStops(context, end, colourCount, kColorStopChunkSize, kColorStopSize, &StoreColorStop).Detach();
        // Set after the list has been read: if a chunk fails, the count does not promise stops
        // that are not there.
        gradient.wColorStopCount = colourCount;
    }
    if (opacityCount) {
        gradient.hOpacityStops =
            ReadStops(context, end, opacityCount, kOpacityStopChunkSize, kOpacityStopSize, &StoreOpacityStop)
                .Detach();
        gradient.wOpacityStopCount = opacityCount;
    }
}

void AppendGradientStops(std::vector<uint8_t>& bytes, const SGradientData& gradient) {
    // Both lists are checked before the first append, so a refusal leaves `bytes` unchanged.
    const CLockedBlock colours = LendStops(gradient.hColorStops, gradient.wColorStopCount, kColorStopSize);
    const CLockedBlock opacities = LendStops(gradient.hOpacityStops, gradient.wOpacityStopCount, kOpacityStopSize);
    for (uint32_t i = 0; i < gradient.wColorStopCount; ++i) {
        const uint8_t* stop = colours.Data() + size_t(i) * kColorStopSize;
        uint32_t colour = 0;
        uint16_t location = 0, midpoint = 0;
        std::memcpy(&colour, stop, 4);
        std::memcpy(&location, stop + 4, 2);
        std::memcpy(&midpoint, stop + 6, 2);
        uint8_t chunk[kColorStopChunkSize];
        StoreLE32(chunk, kColorStopChunkSize);
        StoreLE32(chunk + 4, colour);
        StoreLE16(chunk + 8, location);
        StoreLE16(chunk + 10, midpoint);
        bytes.insert(bytes.end(), chunk, chunk + sizeof chunk);
    }
    // Opacity stops follow all colour stops, the order ReadGradientStops expects. Two stops of
    // each kind add 2 * 12 + 2 * 9 = 42 bytes.
    for (uint32_t i = 0; i < gradient.wOpacityStopCount; ++i) {
        const uint8_t* stop = opacities.Data() + size_t(i) * kOpacityStopSize;
        uint16_t location = 0, midpoint = 0;
        std::memcpy(&location, stop + 2, 2);
        std::memcpy(&midpoint, stop + 4, 2);
        uint8_t chunk[kOpacityStopChunkSize];
        StoreLE32(chunk, kOpacityStopChunkSize);
        // The zero byte at stop[1] is memory padding and is not stored.
        chunk[4] = stop[0];
        StoreLE16(chunk + 5, location);
        StoreLE16(chunk + 7, midpoint);
        bytes.insert(bytes.end(), chunk, chunk + sizeof chunk);
    }
}

void ReadGradientEntry(SLmdDecodeContext& context, SGradientData& gradient, uint64_t end) {
    SLmdBlockHeader header;
    uint16_t colourCount = 0, opacityCount = 0;
    {
        const SEntryChunk chunk = OpenEntryBlock(context, header, kGradientEntryBlock, end, kGradientEntryFixed,
                                                 gradient.szName, kMaxGradientName);
        GetGradientFixed(chunk.pFixed, gradient, colourCount, opacityCount);
    }
    // Stops are bounded by this block's end rather than the caller's `end`, so a wrong count
    // cannot run into the next entry.
    ReadGradientStops(context, header.BodyEnd(), gradient, colourCount, opacityCount);
    MoveToBodyEnd(context, header);
}

void WriteGradientEntry(SLmdWriteContext& context, const SGradientData& gradient) {
    std::vector<uint8_t> bytes = NameChunk(kGradientEntryFixed, gradient.szName, sizeof gradient.szName - 1);
    // The fixed part is the chunk's tail and is addressed from the end, which must happen before
    // the stops are appended. For a 3-letter name the chunk has 42 bytes and the part starts at 42
    // - 33 = 9.
    PutGradientFixed(bytes.data() + bytes.size() - kGradientFixedPart, gradient);
    // The stop lists are checked before anything is written: a refused entry leaves nothing behind.
    AppendGradientStops(bytes, gradient);
    WriteChunkBlock(*context.pFile, kGradientEntryBlock, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// --- Grey images -----------------------------------------------------------------

void ReadGreyImageEntry(SLmdDecodeContext& context, SGreyImageEntry& entry, uint64_t end) {
    SLmdBlockHeader header;
    uint32_t width = 0, height = 0;
    {
        const SEntryChunk chunk = OpenEntryBlock(context, header, kGreyImageEntryBlock, end, kGreyImageEntryFixed,
                                                 entry.szName, kMaxEntryName);
        width = LoadLE32(chunk.pFixed);
        height = LoadLE32(chunk.pFixed + 4);
    }
    const uint64_t blockEnd = header.BodyEnd();
    const RECT rect = EntryRect(width, height);
    // The record's former image goes only after the size has been accepted; from here on the guard
    // answers for whatever is created.
    entry.itImage.Destroy();
    CEntryImages images(entry.itImage, nullptr);
    uint32_t count = 0;
    {
        const CLockedBlock info = CLockedBlock::Lock(LoadChunk(context, blockEnd, kImageInfoChunkSize));
        // The number of channel blocks to scan sits at byte 6 of the info chunk.
        count = LoadLE16(info.Data() + 6);
    }
    const SEntryChannels channels = ReadEntryChannels(context, blockEnd, count, eBitmapGreyEntryImage);
    // One grey channel fills the image; any further one has no component to go to.
    if (!channels.image.empty()) {
        CreateEntryImage(context, entry.itImage, rect, ePixelGrey8);
        DecodeChannel(context, channels.image[0], eChannelGrey, entry.itImage, rect);
    }
    MoveToBodyEnd(context, header);
    // Reached without a grey channel too: such an entry reads successfully and its image simply
    // has no storage.
    images.Keep();
}

void WriteGreyImageEntry(SLmdWriteContext& context, SGreyImageEntry& entry) {
    CRowIterator& image = entry.itImage;
    // All three conditions are needed, as 8 bits per pixel can also mean a palette image, which
    // this block has no place for.
    if (!image.HasStorage() || image.GetBitsPerPixel() != 8 || !IsGreyImage(&image))
        ThrowQuorError(eErrInvalidParameter);
    const std::vector<uint8_t> chunk = ImageEntryChunk(kGreyImageEntryFixed, entry.szName, image);
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    uint32_t start = 0;
    const uint32_t infoAt = BeginImageEntry(file, kGreyImageEntryBlock, chunk, header, start);
    uint16_t bitmaps = 0, channels = 0;
    WriteImageChannels(context, eBitmapGreyEntryImage, image, RECT{0, 0, image.GetWidth(), image.GetHeight()},
                       bitmaps, channels);
    // Comes after the channels, when both counts are final, and before EndBlock closes the block.
    FillImageInfo(file, infoAt, bitmaps, channels);
    EndBlock(file, start, header);
}

// --- Images -----------------------------------------------------------------

void ReadImageEntry(SLmdDecodeContext& context, SImageEntry& entry, uint64_t end) {
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    uint32_t width = 0, height = 0;
    uint16_t depth = 0;
    bool grey = false;
    {
        const SEntryChunk chunk = OpenEntryBlock(context, header, kImageEntryBlock, end, kImageEntryFixed,
                                                 entry.szName, kMaxEntryName);
        const uint8_t* f = chunk.pFixed;
        width = LoadLE32(f);
        height = LoadLE32(f + 4);
        depth = LoadLE16(f + 8);
        grey = f[10] != 0;
    }
    const uint64_t blockEnd = header.BodyEnd();
    uint32_t count = 0;
    {
        const CLockedBlock info = CLockedBlock::Lock(LoadChunk(context, blockEnd, kImageInfoChunkSize));
        count = LoadLE16(info.Data() + 6);
    }
    // Versions 4 and 5 hold no 48-bit pictures.
    const bool older = IsVersion4Or5(context.wVersion);
    // A separate test, since 48 is a known depth that EntryFormat accepts; the two refusals also
    // carry different errors.
    if (older && depth == 48) ThrowQuorError(eErrInvalidParameter);
    // Zero channel counts suffice here because only the depth is being tested. The real format is
    // chosen after the channel scan.
    if (EntryFormat(depth, grey, 0, 0) == ePixelNone) ThrowQuorError(eErrBadNativeData);
    const RECT rect = EntryRect(width, height);
    entry.itImage.Destroy();
    entry.itTransparency.Destroy();
    CEntryImages images(entry.itImage, &entry.itTransparency);

    QmmHandle palette;
    uint32_t paletteCount = 0;
    // Below 24 bits a palette block must stand between the info chunk and the channels. It is read
    // for grey pictures as well, to bring the file to the first channel, though their format does
    // not use it.
    if (depth < 24) {
        if (FewerBytesLeft(file, uint32_t(std::min<uint64_t>(blockEnd, 0xFFFFFFFFu)), kBlockHeaderSize))
            ThrowQuorError(eErrBadNativeData);
        SLmdBlockHeader paletteHeader;
        ReadBlockHeader(file, paletteHeader);
        palette = ReadNestedPaletteBlock(context, paletteHeader, blockEnd, &paletteCount);
    }
    const SEntryChannels channels = ReadEntryChannels(context, blockEnd, count, eBitmapEntryImage);
    // Versions 4 and 5 keep an entry's transparency apart from its image.
    const EPixelFormat format =
        EntryFormat(depth, grey, channels.image.size(), older ? 0 : channels.transparency.size());
    // The plan gives the component for each image channel by position: the first channel found
    // goes to plan[0], the next to plan[1].
    const std::vector<SChannelPlan> plan = ChannelPlanOf(format);
    // A transparency becomes the image's alpha only where no channel of the
    // image holds one; otherwise it stays an image of its own.
    const bool combined = !older && !channels.transparency.empty() && HasByteAlpha(format) &&
                          channels.image.size() < plan.size();
    // Channels past the format's components have nowhere to go and are passed over.
    const size_t decoded = std::min(channels.image.size(), plan.size());
    // A combined transparency needs the image created even if no image channel was found.
    if (decoded || combined) CreateEntryImage(context, entry.itImage, rect, format);
    for (size_t i = 0; i < decoded; ++i) DecodeChannel(context, channels.image[i], plan[i].eComponent, entry.itImage, rect);
    // For example, a version 6 entry of depth 24 with three image channels and one transparency
    // becomes RGBA32, and the transparency fills the missing fourth component. The same entry in
    // version 5 stays RGB24 and gets a separate grey transparency image. Only the first
    // transparency channel is used.
    if (combined) {
        DecodeChannel(context, channels.transparency[0], eChannelAlpha, entry.itImage, rect);
    } else if (!channels.transparency.empty()) {
        CreateEntryImage(context, entry.itTransparency, rect, ePixelGrey8);
        DecodeChannel(context, channels.transparency[0], eChannelGrey, entry.itTransparency, rect);
    }
    if (palette && entry.itImage.HasStorage() && IsIndexedFormat(format)) {
        const CLockedBlock entries = CLockedBlock::Lock(palette);
        entry.itImage.SetPalette(reinterpret_cast<const RGBQUAD*>(entries.Data()), int(paletteCount));
    }
    MoveToBodyEnd(context, header);
    // Placed last, after the final step that can fail, so that an exception anywhere above still
    // drops both images.
    images.Keep();
}

void WriteImageEntry(SLmdWriteContext& context, SImageEntry& entry) {
    CRowIterator& image = entry.itImage;
    if (!image.HasStorage()) ThrowQuorError(eErrInvalidParameter);
    // A format the reader would take back in another layout is refused.
    if (!IsEntryFormat(image.m_eAccessFormat) || (IsVersion4Or5(context.wVersion) && HasWideComponents(image.m_eAccessFormat)))
        ThrowQuorError(eErrNotSupported);
    CRowIterator& transparency = entry.itTransparency;
    // The block stores one width and height for both images, and the reader builds a separate
    // transparency as 8-bit grey of that size; anything else could not be read back.
    if (transparency.HasStorage() &&
        (transparency.m_eAccessFormat != ePixelGrey8 || transparency.GetWidth() != image.GetWidth() ||
         transparency.GetHeight() != image.GetHeight()))
        ThrowQuorError(eErrInvalidParameter);
    const int bits = image.GetBitsPerPixel();
    uint8_t* rest = nullptr;
    std::vector<uint8_t> chunk = ImageEntryChunk(kImageEntryFixed, entry.szName, image, &rest);
    // Fills the 3 bytes left after the height: the depth, then the grey flag that tells grey from
    // indexed pictures at 8 and 16 bits.
    StoreLE16(rest, uint16_t(bits));
    rest[2] = IsGreyImage(&image) ? 1 : 0;
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    uint32_t start = 0;
    const uint32_t infoAt = BeginImageEntry(file, kImageEntryBlock, chunk, header, start);
    // Has to precede the channels, because the reader looks for the palette directly behind the
    // info chunk at these depths.
    if (bits < 24) WriteBufferPaletteBlock(image, context);
    const RECT rect{0, 0, image.GetWidth(), image.GetHeight()};
    // Both channel writes share these counters, so the info chunk's channel count takes in the
    // transparency and the reader's scan reaches it.
    uint16_t bitmaps = 0, channels = 0;
    WriteImageChannels(context, eBitmapEntryImage, image, rect, bitmaps, channels);
    if (transparency.HasStorage())
        WriteImageChannels(context, eBitmapEntryTransparency, transparency, rect, bitmaps, channels);
    FillImageInfo(file, infoAt, bitmaps, channels);
    EndBlock(file, start, header);
}

}  // namespace lmd
