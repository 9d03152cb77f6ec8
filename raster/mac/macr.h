// The MacPaint reader: 576 x 720 black-and-white pictures in PackBits rows,
// with or without the 128-byte MacBinary header in front.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "raster/mac/MacCodec.h"

namespace mac_format {
constexpr int32_t kWidth = 576;
constexpr int32_t kHeight = 720;
constexpr uint32_t kRowBytes = 72;
constexpr uint32_t kMacBinarySize = 128;
constexpr uint32_t kHeaderSize = 512;
}  // namespace mac_format
