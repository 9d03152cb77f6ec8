// The shapes of a vector layer: block 13, a count and one block 14 per
// shape (its name, type, flags and two values, then the type's data).
// Shapes are handed to the host one at a time as they are read, and fetched
// one at a time as they are written.
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "framework/host/ImageRecords.h"
#include "native/lmdcontainer.h"

namespace lmd {

constexpr uint16_t kVectorBlock = 13;
constexpr uint16_t kShapeBlock = 14;
constexpr uint32_t kType5TypeData = 8;

// Reads block 13 at the current position, which must end by `end`, and
// delivers its shapes; after the last one the host hears that they ended.
// The shape forms follow the document's version (version 4 keeps shape
// types 1 to 4, version 5 types 1 to 5).
void ReadVectorBlock(SLmdDecodeContext& context, tSFILEREQUEST& request, uint64_t end);
// Reads one block 14 into a zeroed record.
void ReadShapeBlock(SLmdDecodeContext& context, SShapeData& shape, uint64_t end);

// Writes block 13 with the layer's shapes, fetched from the host in order,
// in the form of the version being written (versions 4 and 5: the context's,
// later ones: the host's parameters). Version 4 passes over shapes of type 5.
void WriteVectorBlock(SLmdWriteContext& context, tSFILEREQUEST& request, const SLayerData& layer);
// Writes one block 14 as the version stores it (before version 7 types 3, 6
// and 7 become type 2 in the record; version 4 stores no type 5).
void WriteShapeBlock(SLmdWriteContext& context, SShapeData& shape, uint16_t version);

}  // namespace lmd
