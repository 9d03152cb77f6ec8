// The PC Paint PIC reader: 1-, 4- and 8-bit pictures in one plane, and
// 4-bit pictures in four planes of 1 bit, stored raw or in packed blocks.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "raster/pic/PicCodec.h"

namespace pic_format {
constexpr uint16_t kMagic = 0x1234;
constexpr uint32_t kHeaderSize = 17;
constexpr uint32_t kBlockHeaderSize = 5;
}  // namespace pic_format
