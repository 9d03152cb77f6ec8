// The paints and the dash of a vector shape's outline and interior: block 15,
// a paint style (colour, gradient, two named paints, paint record 3, each
// present or not), and block 19, the dash caps and the dash pattern.
#pragma once

#include <cmath>
#include <cstdint>

#include "framework/host/ImageRecords.h"
#include "native/lmdcontainer.h"

namespace lmd {

constexpr uint16_t kPaintStyleBlock = 15;
constexpr uint16_t kDashStyleBlock = 19;
constexpr uint32_t kDashChunkSize = 45;

// Flag bytes of shapes: any nonzero byte read is 1; only a 1 is written as 1.
inline uint8_t OneIfSet(uint8_t b) { return b != 0 ? 1 : 0; }
inline uint8_t OneIfOne(uint8_t b) { return b == 1 ? 1 : 0; }
// A line width as the older forms keep it: a whole number of two bytes,
// truncated toward zero and held inside that range.
inline uint16_t WholeWidth(double width) {
    const double w = std::trunc(width);
    return std::isnan(w) || w <= 0.0 ? 0 : w >= 65535.0 ? 65535 : uint16_t(w);
}

// The newest paint style form; versions 4 and 5 store older ones: version 4
// a colour only (written always, black for a style without one), version 5
// the older full gradient and second named paint, and colours as stored.
constexpr uint16_t kCurrentStyleForm = 8;

// Each reads its block at the current position, which must end by `end`,
// into a zeroed record, in the form of the document's version or of the
// version given. What was read before a failure stays in the record for the
// caller to release with the shape.
void ReadPaintStyle(SLmdDecodeContext& context, SShapeStyle& style, uint64_t end);
void ReadPaintStyle(SLmdDecodeContext& context, SShapeStyle& style, uint64_t end, uint16_t version);
void ReadDashStyle(SLmdDecodeContext& context, SShapeDash& dash, uint64_t end);

// 101 for a stop list or dash pattern missing or shorter than its count; nothing is written then.
void WritePaintStyle(vcQFile& file, const SShapeStyle& style, uint16_t version = kCurrentStyleForm);
void WriteDashStyle(vcQFile& file, const SShapeDash& dash);

// The outline paint, interior paint and dash of a path or a text format
// element, as the blocks that follow its own chunk (version 4: no dash).
void ReadStrokeStyles(SLmdDecodeContext& context, SStrokeGroup& group, uint64_t end);
void WriteStrokeStyles(vcQFile& file, const SStrokeGroup& group, uint16_t version);

}  // namespace lmd
