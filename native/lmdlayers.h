// Block 3, the layer bank, and block 4, one layer: the layer info chunk (the
// name and a 120-byte fixed part with the rectangles, opacity, blend mode,
// flags, mask settings and blend ranges), then the image-info chunk and the
// layer's channels: the image, its transparency and its mask.
#pragma once

#include <cstdint>

#include "native/lmdcontainer.h"
#include "pixel/PixelFormat.h"

struct SEncodeParms;
struct SLayerData;

namespace lmd {

constexpr uint16_t kLayerBankBlock = 3;
constexpr uint16_t kLayerBlock = 4;
constexpr uint32_t kLayerFixedPartSize = 120;
constexpr uint32_t kLayerChunkMinimum = 124;
// Versions 4 and 5 store the first 115 bytes of the fixed part.
constexpr uint32_t kLayerFixedPartSizeV4 = 115;
constexpr uint32_t kLayerChunkMinimumV4 = 119;
inline uint32_t LayerFixedPartSize(uint16_t version) { return IsVersion4Or5(version) ? kLayerFixedPartSizeV4 : kLayerFixedPartSize; }
// Version 3: a 256-byte name, the fixed part up to its blend ranges, the
// bitmap and channel counts.
constexpr uint32_t kLayerChunkSizeV3 = 375;

// The pixel format the reader builds for a layer's image from the document's
// depth and grey flag, the number of image and transparency channels and the
// layer type; ePixelNone when there is none. `separate` tells that the
// transparency keeps a buffer of its own, `combined` that it becomes the
// image's alpha. Three channels in a document of 32 or 64 bits are colour
// without transparency: RGB of 8 or 16 bits a component.
// Versions 3 to 5 (`version` below 6) build 8 bits a component only.
EPixelFormat LayerImageFormat(uint16_t depth, bool grey, uint32_t channels, uint32_t layerType, bool* separate,
                              bool* combined, uint16_t version);

// The 120-byte fixed part as the writer stores it for the record (the stored
// rectangles already computed); 101 for a stored rectangle outside the layer.
void ComposeLayerFixedPart(const SLayerData& layer, const RECT& stored, const RECT& storedMask,
                           uint8_t part[kLayerFixedPartSize]);

// Reads the bank whose header the block loop has just read (count 0: an
// empty bank) and delivers each layer with lpfnPutLayer.
void ReadLayerBank(SLmdDecodeContext& context, SEncodeParms& parms, tSFILEREQUEST& request,
                   const SLmdBlockHeader& header);

// Writes block 3 with the host's layers, each fetched with lpfnGetLayer and
// handed back with lpfnReleaseLayer. `depth` and `grey` are what block 0
// stored: a layer whose pixels the reader would not build back from them is
// refused with 101.
void WriteLayerBank(SLmdWriteContext& context, tSFILEREQUEST& request, uint32_t layerCount, uint16_t depth,
                    bool grey);

}  // namespace lmd
