// The Photo CD reader: picks one of the file's resolutions (the host's, the
// user's in the resolution dialog, or the smallest that covers the host's
// preview size) and lets the Photo CD library decode it into a 24-bit DIB.
#pragma once

#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "raster/pcd/PcdCodec.h"

namespace pcd {

// A library status as the reader's code.
QuorErrorCode TranslateStatus(int16_t status);

// The level whose size first covers a preview of width x height, for the
// library's orientation value.
int PreviewLevel(int32_t width, int32_t height, uint32_t orientation);

// Width and height of a level for the orientation value.
void LevelSize(int level, uint32_t orientation, int32_t* width, int32_t* height);

// The highest available level at or below `level`; -1 for none.
int AvailableAtOrBelow(uint32_t mask, int level);

}  // namespace pcd
