#include "native/lmdchannel.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "framework/files/QFile.h"
#include "native/lmdpixel.h"
#include "pixel/PlaneInterleave.h"
#include "pixel/RowIterator.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"

namespace lmd {

namespace {

// Where one component lies in a pixel, and how wide it is.
struct SComponent {
    int nOffset = -1;  // bytes from the pixel's start; -1: the format has no such component
    int nBytes = 1;
    int nPixelBytes = 1;
};

// Formats whose stored rows are their own rows, whatever the selector.
bool IsWholeRowFormat(EPixelFormat format) {
    return format == ePixelIndexed1 || format == ePixelIndexed4 || format == ePixelIndexed8 || format == ePixelGrey8;
}

SComponent ComponentOf(EPixelFormat format, EChannelAccess selector) {
    SComponent c;
    const bool colour = selector == eChannelByte0 || selector == eChannelByte1 || selector == eChannelByte2;
    switch (format) {
        case ePixelIndexedAlpha8:
        case ePixelGreyAlpha8:
            c.nPixelBytes = 2;
            if (selector == eChannelAlpha) c.nOffset = 1;
            else if (selector == eChannelGrey || selector == eChannelIndex) c.nOffset = 0;
            break;
        case ePixelRGB24:
        case ePixelRGBA32:
            c.nPixelBytes = format == ePixelRGB24 ? 3 : 4;
            if (colour) c.nOffset = selector;
            else if (selector == eChannelAlpha && format == ePixelRGBA32) c.nOffset = 3;
            break;
        case ePixelGrey16:
            c.nBytes = c.nPixelBytes = 2;
            if (selector == eChannelGrey || selector == eChannelNone) c.nOffset = 0;
            break;
        case ePixelGreyAlpha16:
            c.nBytes = 2;
            c.nPixelBytes = 4;
            if (selector == eChannelAlpha) c.nOffset = 2;
            else if (selector == eChannelGrey) c.nOffset = 0;
            break;
        case ePixelRGB48:
        case ePixelRGBA64:
            c.nBytes = 2;
            c.nPixelBytes = format == ePixelRGB48 ? 6 : 8;
            if (colour) c.nOffset = 2 * selector;
            else if (selector == eChannelAlpha && format == ePixelRGBA64) c.nOffset = 6;
            break;
        default:
            c.nPixelBytes = 0;
            break;
    }
    return c;
}

// Stored bytes of one row of a whole-row format, and where they start in the image row.
void WholeRowSpan(EPixelFormat format, const RECT& rect, uint32_t* bytes, uint32_t* start) {
    const uint32_t w = uint32_t(rect.right - rect.left);
    const uint32_t left = uint32_t(rect.left);
    switch (format) {
        case ePixelIndexed1:
            *bytes = static_cast<uint32_t>(AlignedRowBytes(w, 1));
            *start = left / 8;
            break;
        case ePixelIndexed4:
            *bytes = static_cast<uint32_t>(AlignedRowBytes(w, 4));
            *start = left / 2;
            break;
        case ePixelGrey16:
            *bytes = 2 * w;
            *start = 2 * left;
            break;
        default:
            *bytes = w;
            *start = left;
            break;
    }
}

template <int Stride>
void ScatterBytes(const uint8_t* in, uint8_t* pixel, int w) {
    for (int x = 0; x < w; ++x) pixel[Stride * x] = in[x];
}

// One component's values into every pixel of a row.
void ScatterComponent(const uint8_t* in, uint8_t* pixel, int w, int bytes, int stride) {
    if (bytes == 2) {
        for (int x = 0; x < w; ++x, pixel += stride) std::memcpy(pixel, in + 2 * x, 2);
        return;
    }
    switch (stride) {
        case 2: return ScatterBytes<2>(in, pixel, w);
        case 3: return ScatterBytes<3>(in, pixel, w);
        case 4: return ScatterBytes<4>(in, pixel, w);
        default:
            for (int x = 0; x < w; ++x, pixel += stride) *pixel = in[x];
    }
}

bool InsideImage(const CRowIterator& image, const RECT& r) {
    return 0 <= r.left && r.left <= r.right && r.right <= image.GetWidth() && 0 <= r.top && r.top <= r.bottom &&
           r.bottom <= image.GetHeight();
}

// A padded 1- or 4-bit row placed at its byte must end inside the image row.
bool PaddedRowFits(EPixelFormat format, const CRowIterator& image, const RECT& rect) {
    if (format != ePixelIndexed1 && format != ePixelIndexed4) return true;
    uint32_t bytes = 0, start = 0;
    WholeRowSpan(format, rect, &bytes, &start);
    return uint64_t(start) + bytes <= AlignedRowBytes(image.GetWidth(), uint32_t(GetFormatBitsPerPixel(format)));
}

}  // namespace

bool HasWideComponents(EPixelFormat format) { return format >= ePixelGrey16; }

std::vector<SChannelPlan> ChannelPlanOf(EPixelFormat format) {
    switch (format) {
        case ePixelIndexed1:
        case ePixelIndexed4:
        case ePixelIndexed8:
        case ePixelGrey8:
        case ePixelGrey16:
            return {{0, eChannelNone}};
        // Value first, then alpha: what every reader takes back from two channels.
        case ePixelIndexedAlpha8:
            return {{0, eChannelIndex}, {1, eChannelAlpha}};
        case ePixelGreyAlpha8:
        case ePixelGreyAlpha16:
            return {{0, eChannelGrey}, {1, eChannelAlpha}};
        case ePixelRGB24:
        case ePixelRGB48:
            return {{1, eChannelByte2}, {2, eChannelByte1}, {3, eChannelByte0}};
        case ePixelRGBA32:
        case ePixelRGBA64:
            return {{1, eChannelByte2}, {2, eChannelByte1}, {3, eChannelByte0}, {0, eChannelAlpha}};
        default:
            return {};
    }
}

void WriteImageChannels(SLmdWriteContext& context, uint16_t bitmapType, CRowIterator& image, const RECT& rect,
                        uint16_t& bitmapCount, uint16_t& channelCount) {
    if (!image.HasStorage()) ThrowQuorError(eErrInvalidParameter);
    const std::vector<SChannelPlan> plan = ChannelPlanOf(image.m_eAccessFormat);
    // A format stored as nothing would come back as an empty image.
    if (plan.empty()) ThrowQuorError(eErrNotSupported);
    // Versions 3 to 5 read every image channel of an 8-bit layer into its
    // value byte: a layer's alpha goes as its transparency bitmap there.
    const bool alphaApart =
        (context.wVersion == kVersion3 || IsVersion4Or5(context.wVersion)) && bitmapType == eBitmapLayerImage;
    uint16_t bitmaps = 1;
    for (const SChannelPlan& channel : plan) {
        if (alphaApart && channel.eComponent == eChannelAlpha) {
            WriteChannelBlock(context, eBitmapLayerTransparency, SChannelPlan{0, eChannelAlpha}, image, rect);
            bitmaps = 2;
        } else {
            WriteChannelBlock(context, bitmapType, channel, image, rect);
        }
    }
    bitmapCount = uint16_t(bitmapCount + bitmaps);
    channelCount = uint16_t(channelCount + plan.size());
}

void WriteChannelBlock(SLmdWriteContext& context, uint16_t bitmapType, const SChannelPlan& plan, CRowIterator& image,
                       const RECT& rect) {
    if (!image.HasStorage()) ThrowQuorError(eErrInvalidParameter);
    vcQFile& file = *context.pFile;
    const bool v3 = context.wVersion == kVersion3;
    // Version 3's chunk is the later one without its size field.
    const uint32_t lead = v3 ? kChunkSizeField : 0;
    SLmdBlockHeader header;
    uint32_t start = 0;
    if (v3) {
        BeginBlockV3(file, kChannelBlock, kChannelChunkSize - lead, header, start);
    } else {
        InitBlockHeader(header, kChannelBlock);
        BeginBlock(file, header, start);
    }
    const uint32_t chunkAt = FilePosition(file);
    SeekForward(file, kChannelChunkSize - lead);
    const uint32_t dataAt = FilePosition(file);
    const uint16_t code = bitmapType == eBitmapCompositeImage || bitmapType == eBitmapCompositeTransparency
                              ? context.wCompression[eCompressionComposite]
                          : bitmapType == eBitmapThumbnailImage || bitmapType == eBitmapThumbnailTransparency
                              ? context.wCompression[eCompressionThumbnail]
                              : context.wCompression[eCompressionGeneral];
    WriteChannelData(context, code, plan.eComponent, image, rect);
    const uint32_t end = FilePosition(file);

    // The whole image's size, not the rectangle's; the field keeps the low 32 bits.
    const uint64_t row = AlignedRowBytes(image.GetWidth(), image.GetBitsPerPixel());
    uint8_t chunk[kChannelChunkSize];
    StoreLE32(chunk, kChannelChunkSize);
    StoreLE32(chunk + 4, end - dataAt);
    StoreLE32(chunk + 8, uint32_t(row * uint64_t(image.GetHeight())));
    StoreLE16(chunk + 12, bitmapType);
    StoreLE16(chunk + 14, plan.wChannelType);
    if (v3) {
        EndBlockV3(file, start, header, chunk + lead);
    } else {
        SeekTo(file, chunkAt);
        WriteBytes(file, chunk, sizeof chunk);
        SeekTo(file, end);
        EndBlock(file, start, header);
    }
    if (bitmapType < eBitmapGreyEntryImage) StepOrAbort(context, 1);
}

void WriteChannelData(SLmdWriteContext& context, uint16_t code, EChannelAccess component, CRowIterator& image,
                      const RECT& rect) {
    if (!context.pFile || !image.HasStorage()) ThrowQuorError(eErrInvalidParameter);
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    if (w == 0 && h == 0) return;
    const EPixelFormat format = image.m_eAccessFormat;
    if (!InsideImage(image, rect) || !PaddedRowFits(format, image, rect)) ThrowQuorError(eErrInvalidParameter);
    const bool whole = IsWholeRowFormat(format) || (format == ePixelGrey16 && component == eChannelNone);
    const SComponent c = ComponentOf(format, component);
    if (!whole && c.nOffset < 0) ThrowQuorError(eErrNotSupported);

    uint32_t rowBytes = uint32_t(w) * uint32_t(c.nBytes), start = 0;
    if (whole) WholeRowSpan(format, rect, &rowBytes, &start);
    CChannelCompressor compressor(*context.pFile, code, uint64_t(rowBytes) * uint64_t(h));
    std::vector<uint8_t> buffer(whole ? 0 : size_t(w) * c.nBytes);
    for (int y = rect.top; y < rect.bottom; ++y) {
        CLockedRow row(&image, y);
        if (!row.m_pRow) ThrowQuorError(eErrOutOfMemory);
        const bool last = y == rect.bottom - 1;
        if (whole) {
            compressor.CompressChannelBytes(row.m_pRow + start, rowBytes, last);
            continue;
        }
        const uint8_t* pixel = row.m_pRow + size_t(rect.left) * c.nPixelBytes + c.nOffset;
        uint8_t* out = buffer.data();
        if (c.nBytes == 1) {
            for (int x = 0; x < w; ++x, pixel += c.nPixelBytes) out[x] = *pixel;
        } else {
            for (int x = 0; x < w; ++x, pixel += c.nPixelBytes) std::memcpy(out + 2 * x, pixel, 2);
        }
        compressor.CompressChannelBytes(out, uint32_t(buffer.size()), last);
    }
    compressor.EndChannelCompression();
}

SChannelBlockInfo ReadChannelBlockInfo(SLmdDecodeContext& context, uint64_t end) {
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    // Version 3's chunk is the later one without its size field.
    const uint32_t lead = context.wVersion == kVersion3 ? kChunkSizeField : 0;
    const uint32_t chunkSize = ReadNestedBlock(context, header, kChannelBlock, end, kChannelChunkSize - lead);
    SChannelBlockInfo info;
    {
        void* address = nullptr;
        CLockAccessor lock(header.hBody, address, 0, 0, QMM_HERE);
        if (!address) ThrowQuorError(eErrOutOfMemory);
        const auto* c = static_cast<const uint8_t*>(address) - lead;
        info.dwStoredLength = LoadLE32(c + 4);
        info.wBitmapType = LoadLE16(c + 12);
        info.wChannelType = LoadLE16(c + 14);
    }
    // The stored bytes follow the chunk and end inside the block.
    info.dwDataStart = header.dwBodyStart + chunkSize;
    if (info.dwStoredLength > header.dwLength - chunkSize) ThrowQuorError(eErrBadNativeData);
    info.dwBlockEnd = uint32_t(header.BodyEnd());
    SeekTo(file, info.dwBlockEnd);
    return info;
}

namespace {

// Rows decompressed at a time for each channel read side by side.
constexpr size_t kBandBytes = size_t(64) << 10;

// One channel being read: where its rows go in a pixel and where they wait.
struct SLane {
    SComponent c;
    bool bWhole = false;
    uint32_t nRowBytes = 0, nStart = 0;
    std::unique_ptr<CChannelDecompressor> pReader;
    uint8_t* pRows = nullptr;
};

// Channels read side by side at most: the components of a pixel. A file may
// name any number of channels, and each reader holds its own buffers.
constexpr size_t kMaxLanes = 4;

void ReadChannelGroup(vcQFile& file, uint16_t code, const SChannelSource* channels, size_t count, CRowIterator& target,
                      const RECT& rect) {
    if (!target.HasStorage()) ThrowQuorError(eErrInvalidParameter);
    if (code > eChannelCompressionZlib) ThrowQuorError(eErrInvalidParameter);
    // The rectangle comes from the file: its sides in 64 bits, inside the image limits.
    const int64_t width = int64_t(rect.right) - rect.left;
    const int64_t height = int64_t(rect.bottom) - rect.top;
    if (width == 0 && height == 0) return;
    if (width < 0 || height < 0 || width > kMaxImageSide || height > kMaxImageSide) ThrowQuorError(eErrBadNativeData);
    const int w = int(width);
    const int h = int(height);
    const EPixelFormat format = target.m_eAccessFormat;
    if (!InsideImage(target, rect) || !PaddedRowFits(format, target, rect)) ThrowQuorError(eErrBadNativeData);

    std::vector<SLane> lanes;
    size_t widest = 0;
    for (size_t i = 0; i < count; ++i) {
        const SChannelSource& source = channels[i];
        SLane lane;
        lane.bWhole = IsWholeRowFormat(format) || (format == ePixelGrey16 && source.eSelector == eChannelGrey);
        lane.c = ComponentOf(format, source.eSelector);
        // Formats without a layout read nothing.
        if (!lane.bWhole && lane.c.nPixelBytes == 0) continue;
        // A 16-bit grey channel for any other component is still 16 bits wide.
        const int componentBytes = format == ePixelGrey16 ? 2 : lane.c.nBytes;
        lane.nRowBytes = uint32_t(w) * uint32_t(componentBytes);
        if (lane.bWhole) WholeRowSpan(format, rect, &lane.nRowBytes, &lane.nStart);
        // What the stored bytes can become bounds what the rectangle may ask for:
        // zlib's limit, 127 bytes of a two-byte run, one for one.
        const uint64_t expansion = code == eChannelCompressionZlib ? 1032 : code == eChannelCompressionRLE ? 64 : 1;
        if (uint64_t(lane.nRowBytes) * uint64_t(h) > uint64_t(source.dwStoredLength) * expansion + 64)
            ThrowQuorError(eErrBadNativeData);
        lane.pReader = std::make_unique<CChannelDecompressor>(file, code, source.dwStoredLength, source.dwDataStart);
        widest = std::max<size_t>(widest, lane.nRowBytes);
        lanes.push_back(std::move(lane));
    }
    if (lanes.empty()) return;

    // Colour components of one byte, each once: whole rows of pixels are put together at once.
    const int pixelBytes = lanes[0].c.nPixelBytes;
    bool interleave = (format == ePixelRGB24 || format == ePixelRGBA32) && int(lanes.size()) == pixelBytes;
    bool seen[4] = {};
    for (const SLane& lane : lanes) {
        const int k = lane.c.nOffset;
        interleave = interleave && !lane.bWhole && k >= 0 && k < 4 && !seen[k];
        if (interleave) seen[k] = true;
    }

    const int band = int(std::clamp<size_t>(kBandBytes / std::max<size_t>(widest, 1), 1, size_t(h)));
    std::vector<uint8_t> rows(lanes.size() * size_t(band) * widest);
    for (size_t i = 0; i < lanes.size(); ++i) lanes[i].pRows = rows.data() + i * size_t(band) * widest;
    for (int y0 = rect.top; y0 < rect.bottom; y0 += band) {
        const int n = std::min(band, rect.bottom - y0);
        for (SLane& lane : lanes) {
            // Run-length packets must end with their row: those channels are read row by row.
            if (code == eChannelCompressionRLE) {
                for (int r = 0; r < n; ++r)
                    lane.pReader->DecompressChannelBytes(lane.pRows + size_t(r) * lane.nRowBytes, lane.nRowBytes);
            } else {
                lane.pReader->DecompressChannelBytes(lane.pRows, uint32_t(size_t(n) * lane.nRowBytes));
            }
        }
        for (int r = 0; r < n; ++r) {
            CLockedRow row(&target, y0 + r);
            if (!row.m_pRow) ThrowQuorError(eErrOutOfMemory);
            if (interleave) {
                const uint8_t* parts[4];
                for (const SLane& lane : lanes) parts[lane.c.nOffset] = lane.pRows + size_t(r) * lane.nRowBytes;
                InterleaveComponents(row.m_pRow + size_t(rect.left) * pixelBytes, parts, pixelBytes, uint32_t(w));
                continue;
            }
            // In channel order: a later channel of the same component stands.
            for (const SLane& lane : lanes) {
                const uint8_t* in = lane.pRows + size_t(r) * lane.nRowBytes;
                if (lane.bWhole) {
                    if (lane.nRowBytes) std::memcpy(row.m_pRow + lane.nStart, in, lane.nRowBytes);
                } else if (lane.c.nOffset >= 0) {  // else dropped, read to stay in step
                    ScatterComponent(in, row.m_pRow + size_t(rect.left) * lane.c.nPixelBytes + lane.c.nOffset, w,
                                     lane.c.nBytes, lane.c.nPixelBytes);
                }
            }
        }
    }
    for (SLane& lane : lanes) lane.pReader->EndChannelDecompression();
}

}  // namespace

void ReadChannels(vcQFile& file, uint16_t code, const std::vector<SChannelSource>& channels, CRowIterator& target,
                  const RECT& rect) {
    // In order, a few at a time: a later channel of a component still stands.
    for (size_t i = 0; i < channels.size(); i += kMaxLanes)
        ReadChannelGroup(file, code, channels.data() + i, std::min(kMaxLanes, channels.size() - i), target, rect);
}

void ReadChannelData(vcQFile& file, uint16_t code, EChannelAccess selector, CRowIterator& target, const RECT& rect,
                     uint32_t stored) {
    ReadChannels(file, code, {SChannelSource{selector, FilePosition(file), stored}}, target, rect);
}

uint16_t ReadImageInfoCount(SLmdDecodeContext& context, uint64_t end) {
    const QmmHandle info = LoadChunk(context, end, kImageInfoChunkSize);
    void* address = nullptr;
    CLockAccessor lock(info, address, 0, 0, QMM_HERE);
    if (!address) ThrowQuorError(eErrOutOfMemory);
    return LoadLE16(static_cast<const uint8_t*>(address) + 6);
}

void FillImageInfo(vcQFile& file, uint32_t infoAt, uint16_t bitmaps, uint16_t channels) {
    const uint32_t end = FilePosition(file);
    uint8_t info[kImageInfoChunkSize];
    StoreLE32(info, kImageInfoChunkSize);
    StoreLE16(info + 4, bitmaps);
    StoreLE16(info + 6, channels);
    SeekTo(file, infoAt);
    WriteBytes(file, info, sizeof info);
    SeekTo(file, end);
}

void GetRect(const uint8_t* p, RECT& r) {
    r.left = int32_t(LoadLE32(p));
    r.top = int32_t(LoadLE32(p + 4));
    r.right = int32_t(LoadLE32(p + 8));
    r.bottom = int32_t(LoadLE32(p + 12));
}

void PutRect(uint8_t* p, const RECT& r) {
    StoreLE32(p, uint32_t(r.left));
    StoreLE32(p + 4, uint32_t(r.top));
    StoreLE32(p + 8, uint32_t(r.right));
    StoreLE32(p + 12, uint32_t(r.bottom));
}

void CreateBuffer(CRowIterator& buffer, const RECT& size, EPixelFormat format, uint64_t fileBytes) {
    const uint32_t bits = format == ePixelNone ? 0 : uint32_t(GetFormatBitsPerPixel(format));
    if (format == ePixelNone || !IsImageSizeAllowed(Width(size), Height(size), bits)) ThrowQuorError(eErrBadNativeData);
    // A layer of gigabytes declared by a file of kilobytes is hostile: the
    // buffer must be one the document's compressed channels could fill.
    RequireFileJustifies(AlignedRowBytes(Width(size), bits) * uint64_t(Height(size)), fileBytes, kMaxBytesPerCodeByte);
    const CErrorAutoThrow err = buffer.Create(int(Width(size)), int(Height(size)), format);
    if (err.IsError()) ThrowQuorError(err.GetCode());
}

}  // namespace lmd
