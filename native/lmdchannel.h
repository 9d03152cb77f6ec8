// Block 5, the channel block: one channel of one image (a layer's image,
// transparency or mask, a composite, a table entry ...), its 16-byte chunk
// {size 16, stored length, uncompressed length, bitmap type, channel type}
// and the rows of a rectangle of the image, compressed as one channel.
// Images under 24 bits a pixel are stored as one channel of whole pixels;
// colour images as one channel per component, red first; an alpha component
// follows as a channel of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "native/lmdcontainer.h"
#include "pixel/PixelFormat.h"
#include "platform/windows/WinTypes.h"

class CRowIterator;

namespace lmd {

constexpr uint16_t kChannelBlock = 5;
constexpr uint32_t kChannelChunkSize = 16;
constexpr uint32_t kImageInfoChunkSize = 8;

enum ELmdBitmapType : uint16_t {
    eBitmapLayerImage = 0,
    eBitmapLayerTransparency = 1,
    eBitmapLayerMask = 2,
    eBitmapSelection = 3,
    eBitmapAlphaChannel = 4,
    eBitmapThumbnailImage = 5,
    eBitmapThumbnailTransparency = 6,
    eBitmapAdjustmentMask = 7,
    eBitmapCompositeImage = 8,
    eBitmapCompositeTransparency = 9,
    eBitmapGreyEntryImage = 10,
    eBitmapEntryImage = 11,
    eBitmapEntryTransparency = 12,
};

// One stored channel of an image: its channel type and the component it
// holds (eChannelNone: whole pixels).
struct SChannelPlan {
    uint16_t wChannelType;
    EChannelAccess eComponent;
};

// The channels an image of this format is stored as; empty for the formats
// no reader takes back (premultiplied and 32-bit components).
std::vector<SChannelPlan> ChannelPlanOf(EPixelFormat format);
// Formats of more than 8 bits a component, which versions 4 and 5 cannot store.
bool HasWideComponents(EPixelFormat format);

// Writes the image's channels (ChannelPlanOf) as blocks 5 with the rectangle's
// rows and adds 1 to the bitmap count and the channels to the channel count.
// Versions 3 to 5 store a layer image's alpha as a transparency bitmap
// (type 1, channel type 0), which counts as a second bitmap.
// 103 for a format without a plan, 101 for an image without pixels or a
// rectangle outside it.
void WriteImageChannels(SLmdWriteContext& context, uint16_t bitmapType, CRowIterator& image, const RECT& rect,
                        uint16_t& bitmapCount, uint16_t& channelCount);
// Reads the image-info chunk {8, bitmaps, channels} at the current position,
// which must end by `end`; returns the channel count.
uint16_t ReadImageInfoCount(SLmdDecodeContext& context, uint64_t end);
// Writes the image-info chunk {8, bitmaps, channels} into the room reserved
// for it at `infoAt` and returns to the current position.
void FillImageInfo(vcQFile& file, uint32_t infoAt, uint16_t bitmaps, uint16_t channels);
// One block 5 with one component of the image.
void WriteChannelBlock(SLmdWriteContext& context, uint16_t bitmapType, const SChannelPlan& plan, CRowIterator& image,
                       const RECT& rect);
// Compresses the rectangle's rows of one component at the current position.
void WriteChannelData(SLmdWriteContext& context, uint16_t code, EChannelAccess component, CRowIterator& image,
                      const RECT& rect);

// Rectangles as stored: four little-endian i32, left, top, right, bottom.
void GetRect(const uint8_t* p, RECT& r);
void PutRect(uint8_t* p, const RECT& r);
inline int64_t Width(const RECT& r) { return int64_t(r.right) - r.left; }
inline int64_t Height(const RECT& r) { return int64_t(r.bottom) - r.top; }
inline bool IsEmpty(const RECT& r) { return Width(r) <= 0 || Height(r) <= 0; }
// Creates a buffer of the rectangle's size; 331 for a size past the
// configured limits (or no format), else the buffer's own failure.
// A zero-filled buffer of the rectangle's size; 331 for a size the image
// limits refuse, 202 for one a file of `fileBytes` could not fill.
void CreateBuffer(CRowIterator& buffer, const RECT& size, EPixelFormat format, uint64_t fileBytes);

// A channel block as read: where its stored bytes lie.
struct SChannelBlockInfo {
    uint16_t wBitmapType = 0;
    uint16_t wChannelType = 0;
    uint32_t dwDataStart = 0;
    uint32_t dwStoredLength = 0;
    uint32_t dwBlockEnd = 0;
};

// Reads the header and chunk of the block 5 at the current position, which
// must end by `end`: 331 for another id, a length of 0, a chunk under 16
// bytes or stored bytes beyond the block. Leaves the file at the block's end.
SChannelBlockInfo ReadChannelBlockInfo(SLmdDecodeContext& context, uint64_t end);

// One stored channel to read: the component it fills and where its bytes lie.
struct SChannelSource {
    EChannelAccess eSelector;
    uint32_t dwDataStart;
    uint32_t dwStoredLength;
};

// Decompresses channels of one target side by side (four at a time) into
// their components of the target's pixels inside the rectangle, a band of
// rows at a time, so that the colour components of a row are put together
// in one pass. In channel order: a later channel of the same component
// stands. Checks and failures as ReadChannelData's, for each channel.
void ReadChannels(vcQFile& file, uint16_t code, const std::vector<SChannelSource>& channels, CRowIterator& target,
                  const RECT& rect);

// Decompresses the `stored` bytes at the current position into one component
// of the target's pixels inside the rectangle (selector as the pixel library
// names components; one the format lacks is read and dropped). 101 for a
// target without pixels, 331 for a rectangle outside it.
void ReadChannelData(vcQFile& file, uint16_t code, EChannelAccess selector, CRowIterator& target, const RECT& rect,
                     uint32_t stored);

}  // namespace lmd
