// The CUT reader: 8-bit palette-index pictures in run-coded rows, with their
// colours from the companion ".pal" file when there is one.
#pragma once

#include <string>

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "raster/cut/CutCodec.h"

namespace cut_format {
// The companion palette's name: the last three characters replaced by "pal";
// empty for a name without room for them.
std::string PaletteName(const char* imageName);
constexpr uint32_t kPaletteHeaderSize = 40;
constexpr uint32_t kPaletteBlockSize = 512;
// Where entry i of the companion palette lies: entries never cross a 512-byte block.
uint32_t PaletteEntryOffset(uint32_t index);
}  // namespace cut_format
