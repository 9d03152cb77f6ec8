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

// The stored compression code of SEncodeParms.nCompression (1, 8 or 9), or -1.
int32_t StoredCompressionOf(int32_t parmsCompression);

// The chunk the writer stores for the attributes, the stored compression code
// and the target version (version 3 stores bytes 4 to 41 of it).
void ComposeAttributesChunk(const SGraphicAttributes& attributes, uint16_t compression, uint16_t version,
                            uint8_t chunk[kAttributesChunkSize]);

// Takes the fields every version stores alike (width to layer count, 38
// bytes from `fields`) into the attributes, the parameters' compression and
// the context; 101 for a compression code above 2, 602 for a canvas whose
// sides or size pass the image limits. A resolution that is not a finite
// number is delivered as none (0, unit 0).
void TakeAttributeFields(const uint8_t* fields, SGraphicAttributes& a, SEncodeParms& parms,
                         SLmdDecodeContext& context);
// Reads block 0 at the current position, fills the context and the
// parameters' compression and delivers the attributes. The block id is
// checked before its chunk is loaded: any other first block is 331.
void ReadAttributesBlock(SLmdDecodeContext& context, SEncodeParms& parms, tSFILEREQUEST& request);

// Writes block 0 and ticks one step (100 on a cancel).
void WriteAttributesBlock(const SGraphicAttributes& attributes, SLmdWriteContext& context);

}  // namespace lmd
