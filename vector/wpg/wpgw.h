// The WPG writer: the host's flat image as a WordPerfect graphics file of
// version 1 (variants 130 and 131: bitmap records of type 1 and 2) or version
// 2 (variant 132), holding one run-length coded bitmap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vector/wpg/WpgCodec.h"

// The run-length stream goes to the file in blocks of this size; only the last is shorter.
constexpr size_t kWpgBufferBytes = 10240;

// The variants of SEncodeParms::nVariant the writer takes.
constexpr int32_t kWpgVariantBitmap1 = 130;
constexpr int32_t kWpgVariantBitmap2 = 131;
constexpr int32_t kWpgVariantVersion2 = 132;
