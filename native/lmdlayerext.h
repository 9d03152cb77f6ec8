// The small records three layer types carry between the layer info chunk and
// the channels: block 12, an adjustment layer's kind and parameters; block 25
// and block 26, the records of layer types 5 and 6.
#pragma once

#include <cstdint>

#include "native/lmdcontainer.h"

struct SLayerData;

namespace lmd {

constexpr uint16_t kAdjustmentBlock = 12;
constexpr uint16_t kType5LayerBlock = 25;
constexpr uint16_t kType6LayerBlock = 26;

constexpr uint32_t kAdjustmentKindChunkSize = 6;
constexpr uint32_t kCurveChunkSize = 299;
constexpr uint32_t kCurveRecordSize = 300;
constexpr uint32_t kCurveCount = 4;
constexpr uint32_t kTypeRecordChunkSize = 9;

// The parameter chunk size of an adjustment kind (1 to 9, curves: one of its
// four chunks); 0 for a kind no block carries.
uint32_t AdjustmentChunkSize(uint32_t kind);

// Each reader starts at the block's header, which must end by `end` (the
// layer block's end), and leaves the file after the block.
void ReadAdjustmentBlock(SLmdDecodeContext& context, SLayerData& layer, uint64_t end);
void ReadLayerBlock25(SLmdDecodeContext& context, SLayerData& layer, uint64_t end);
// A type-6 layer may come without its block: then the record takes the
// defaults 255 and 50 and the file stays where it was.
void ReadLayerBlock26(SLmdDecodeContext& context, SLayerData& layer, uint64_t end);

// 101 for an adjustment kind outside 1 to 9, before anything is written.
void WriteAdjustmentBlock(SLmdWriteContext& context, const SLayerData& layer);
void WriteLayerBlock25(SLmdWriteContext& context, const SLayerData& layer);
void WriteLayerBlock26(SLmdWriteContext& context, const SLayerData& layer);

}  // namespace lmd
