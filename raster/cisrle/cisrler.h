// The CompuServe RLE reader: black-and-white pictures of 256 x 192 or 128 x 96
// pixels stored as alternating black and white runs in printable bytes,
// delivered as a 1-bit packed DIB; and PickRLEType, which tells such a
// picture from a BMP file that shares its ".rle" name.
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "raster/cisrle/CisRleCodec.h"

namespace cisrle {

constexpr uint8_t kEsc = 0x1B;
// Signature letters after ESC "G": H for 256 x 192, M for 128 x 96; N ends the stream.
constexpr uint8_t kLarge = 'H';
constexpr uint8_t kMedium = 'M';
constexpr uint8_t kEnd = 'N';
// Run bytes stand for their value less this many pixels.
constexpr uint8_t kRunBase = 0x20;
constexpr uint32_t kBufferSize = 10240;

}  // namespace cisrle
