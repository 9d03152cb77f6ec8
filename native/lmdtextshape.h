// The data of a text shape after its header: placement and alignment, then
// its elements in order (characters, format elements with their font and
// stroke group, text markers).
#pragma once

#include <cstdint>

#include "framework/host/ImageRecords.h"
#include "native/lmdcontainer.h"

namespace lmd {

constexpr uint32_t kTextTypeData = 128;

// Reads the text data at the current position, which must end by `end`;
// `shapeFlag0` stands in for a format flag the oldest layouts lack. The forms
// follow the document's version. On failure the elements are dropped with
// what they own.
void ReadTextShape(SLmdDecodeContext& context, SShapeData& shape, bool shapeFlag0, uint64_t end);
// Versions 7 and 8 (format elements as the context's version stores them), and version 6.
void WriteTextShape(SLmdWriteContext& context, const SShapeData& shape);
void WriteTextShape6(SLmdWriteContext& context, const SShapeData& shape);
// Versions 4 to 6: format elements in the version's layout (version 4: the
// characters' colour only), format flags 3 and 4 not kept before version 6.
void WriteTextShapeBefore7(SLmdWriteContext& context, const SShapeData& shape, uint16_t version);

}  // namespace lmd
