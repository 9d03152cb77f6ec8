// The MSP writer: a 1-bit DIB as a version-2 file.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "raster/msp/MspCodec.h"

namespace msp_writer {
// The run code of one row: 0, n, v for runs of 2 to 255, literals of up to 255 bytes.
void PackMspRow(const uint8_t* row, size_t length, std::vector<uint8_t>& out);
}  // namespace msp_writer
