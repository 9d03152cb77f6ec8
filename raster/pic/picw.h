// The PC Paint PIC writer: a DIB of 1, 4 or 8 bits as a one-plane PIC with a
// VGA palette and one packed block per row.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "raster/pic/PicCodec.h"

namespace pic_writer {
// The packed data of one row with marker 0: single bytes other than 0 as they
// are, runs (and a single 0) as 0, count, value, long runs as 0, 0, u16 count, value.
void PackPicRow(const uint8_t* row, size_t length, std::vector<uint8_t>& out);
}  // namespace pic_writer
