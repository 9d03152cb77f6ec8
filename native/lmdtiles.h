// The tiled data of a layer of type 7: block 28 with its settings and the
// number of tiled images, per tiled image a block 29 followed by one block 30
// per tile (each followed by the tile's compressed rows), and block 31 with
// the 8-bit grey map (followed by its zlib rows). These blocks' lengths count
// only their chunks: the rows after them are found by reading them.
#pragma once

#include <cstdint>

#include "native/lmdcontainer.h"
#include "pixel/PixelFormat.h"

class CLmdTileImage;
struct SLayerData;

namespace lmd {

constexpr uint16_t kTiledDataBlock = 28;
constexpr uint16_t kTiledImageBlock = 29;
constexpr uint16_t kTileBlock = 30;
constexpr uint16_t kGreyMapBlock = 31;

constexpr uint32_t kTiledDataChunkSize = 19;
constexpr uint32_t kTiledDataShortChunkSize = 15;
constexpr uint32_t kTiledImageChunkSize = 46;
constexpr uint32_t kTileChunkSize = 12;
constexpr uint32_t kGreyMapChunkSize = 276;
constexpr uint32_t kTiledImageKinds = 5;

// The pixel format of a tiled image kind (0 to 4); ePixelNone for any other.
EPixelFormat TiledImageFormat(uint32_t kind);
// The record's member (index into apTiledImages) that holds a kind; the same
// table maps a member back to its kind, and the members' order is the writing order.
uint32_t TiledImageSlot(uint32_t kind);

// Reads blocks 28 to 31 at the current position, all ending by `end` (the
// layer block's end), into the record's type-7 members; on failure what was
// already stored in the record stays there for FreeTiledLayerData.
void ReadTiledLayerData(SLmdDecodeContext& context, SLayerData& layer, uint64_t end);

// Deletes the tiled images and the grey map of a record the host never received.
void FreeTiledLayerData(SLayerData& layer);

// 101 for tiled data the reader would not take back (an image of the wrong
// format or a grey map that is not 8-bit grey), before anything is written.
void CheckTiledLayerData(const SLayerData& layer);
void WriteTiledLayerData(SLmdWriteContext& context, SLayerData& layer);

}  // namespace lmd
