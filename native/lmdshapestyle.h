// The paints and the dash of a vector shape's outline and interior: block 15,
// a paint style (colour, gradient, two named paints, paint record 3, each
// present or not), and block 19, the dash caps and the dash pattern.
#pragma once

#include <cstdint>

#include "framework/ImageRecords.h"
#include "native/lmdcontainer.h"

namespace lmd {

constexpr uint16_t kPaintStyleBlock = 15;
constexpr uint16_t kDashStyleBlock = 19;
constexpr uint32_t kDashChunkSize = 45;

// Flag bytes of shapes: any nonzero byte read is 1; only a 1 is written as 1.
inline uint8_t OneIfSet(uint8_t b) { return b != 0 ? 1 : 0; }
inline uint8_t OneIfOne(uint8_t b) { return b == 1 ? 1 : 0; }

// Each reads its block at the current position, which must end by `end`,
// into a zeroed record. What was read before a failure stays in the record
// for the caller to release with the shape.
void ReadPaintStyle(SLmdDecodeContext& context, SShapeStyle& style, uint64_t end);
void ReadDashStyle(SLmdDecodeContext& context, SShapeDash& dash, uint64_t end);

// 101 for a stop list or dash pattern missing or shorter than its count; nothing is written then.
void WritePaintStyle(vcQFile& file, const SShapeStyle& style);
void WriteDashStyle(vcQFile& file, const SShapeDash& dash);

// The outline paint, interior paint and dash of a path or a text format
// element, as the three blocks that follow its own chunk.
void ReadStrokeStyles(SLmdDecodeContext& context, SStrokeGroup& group, uint64_t end);
void WriteStrokeStyles(vcQFile& file, const SStrokeGroup& group);

}  // namespace lmd
