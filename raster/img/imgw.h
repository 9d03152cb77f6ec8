// The GEM IMG writer: a DIB of 1, 4 or 8 bits as an IMG file with one plane per bit.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "raster/img/ImgCodec.h"

namespace img_writer {
// The codes of one plane line (its bytes already inverted, a set bit is ink).
void PackImgLine(const uint8_t* line, size_t length, std::vector<uint8_t>& out);
}  // namespace img_writer
