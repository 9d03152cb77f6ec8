// The TIFF picture that follows the PostScript section of a DOS EPS file: the
// image scaled to 300 pixels wide, optionally dithered to one bit, as a
// complete uncompressed little-endian TIFF file in one new block.
#pragma once

#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/QMemory.h"

class CStatusControl;

constexpr uint32_t kEpsPreviewWidth = 300;
// No preview is larger: 24-bit rows of 300 pixels, at most 32767 of them
// (the resampler's limit), with the tables and the directory.
constexpr uint64_t kMaxEpsPreviewBytes = uint64_t(kEpsPreviewWidth) * 3 * kMaxShortSide + 65536;

// Builds the preview of an uncompressed 1-, 4-, 8- or 24-bit packed DIB
// (bottom-up or top-down) into `*preview`, which must be empty. `greyscale`
// (its low byte) picks the grey layout for 4 and 8 bits; a nonzero `level1`
// dithers the preview to one bit; the low 16 bits of `dpi` are its resolution,
// 300 when they are 0. The dithering reports in the second step of `status`.
// 101 for an empty image, a full output handle, another kind of DIB, a width
// of 0 or a preview height of 0; the resampler's and the dither's own codes;
// 102 without memory. The output stays empty on every failure.
CErrorAutoThrow BuildEpsTiffPreview(QmmHandle image, QmmHandle* preview, uint32_t greyscale, uint8_t level1,
                                    uint32_t dpi, CStatusControl* status);
