// The data of a path shape after its header: the outline and line settings,
// for types 3, 6 and 7 also six shape parameters and a matrix, the three
// style blocks and the Bezier nodes.
#pragma once

#include <cstdint>

#include "framework/host/ImageRecords.h"
#include "native/lmdcontainer.h"

namespace lmd {

constexpr uint32_t kPathTypeData = 3312;
constexpr uint32_t kNodeChunkSize = 55;
constexpr uint32_t kNodeSize = 56;

// Reads the path data at the current position, which must end by `end`, in
// the form of the document's version (version 4's line chunk names the
// shape). On failure the nodes are dropped; the styles read stay for the
// caller to free.
void ReadPathShape(SLmdDecodeContext& context, SShapeData& shape, uint32_t type, uint64_t end);
// Versions 7 and 8: types 3, 6 and 7 keep their parameters and matrix.
void WritePathShape(SLmdWriteContext& context, const SShapeData& shape, uint32_t type);
// Version 6: the short form for every type, the matrix applied to the nodes.
void WritePathShape6(SLmdWriteContext& context, const SShapeData& shape);
// Versions 4 to 6: the version's own line chunk and styles (version 4 keeps
// the shape's name there, one cap for both ends and no dash), no parameters
// or matrix, the matrix applied to the nodes.
void WritePathShapeBefore7(SLmdWriteContext& context, const SShapeData& shape, uint16_t version);

}  // namespace lmd
