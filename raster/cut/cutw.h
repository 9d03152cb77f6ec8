// The CUT writer: an 8-bit DIB as a CUT file and its companion palette.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "raster/cut/CutCodec.h"

namespace cut_writer {
// The codes of one row after its 16-bit count: runs of 3 to 127, literals of
// up to 126 pixels, and the closing 0.
void PackCutRow(const uint8_t* row, size_t length, std::vector<uint8_t>& out);
}  // namespace cut_writer
