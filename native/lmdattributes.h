// Block 0, the image attributes: the first block after the file header, one
// 46-byte chunk with the canvas, resolution, channel compression, depth,
// colour count, greyscale flag, image size, active layer, layer count and
// the host's content flags.
#pragma once

#include <cstdint>

#include "native/lmdcontainer.h"

struct SEncodeParms;
struct SGraphicAttributes;

namespace lmd {

constexpr uint16_t kAttributesBlock = 0;
constexpr uint32_t kAttributesChunkSize = 46;

// Content flags the reader tests: a composite stored with the image, and the
// bit that keeps it out before version 8.
constexpr uint32_t kFlagCompositeWithImage = 0x00800000;
constexpr uint32_t kFlagCompositeOld = 0x2;

double GetLEDouble(const uint8_t* p);
void PutLEDouble(uint8_t* p, double value);
// The SEncodeParms.nCompression of a stored code, or -1.
int32_t ParmsCompressionOf(uint16_t stored);
// The stored compression code of SEncodeParms.nCompression (1, 8 or 9), or -1.
int32_t StoredCompressionOf(int32_t parmsCompression);

// The chunk the writer stores for the attributes, the stored compression code
// and the target version.
void ComposeAttributesChunk(const SGraphicAttributes& attributes, uint16_t compression, uint16_t version,
                            uint8_t chunk[kAttributesChunkSize]);

// Reads block 0 at the current position, fills the context and the
// parameters' compression and delivers the attributes. The block id is
// checked before its chunk is loaded: any other first block is 331.
void ReadAttributesBlock(SLmdDecodeContext& context, SEncodeParms& parms, tSFILEREQUEST& request);

// Writes block 0 and ticks one step (100 on a cancel).
void WriteAttributesBlock(const SGraphicAttributes& attributes, SLmdWriteContext& context);

}  // namespace lmd
