// The MacPaint writer: a 1-bit 576 x 720 DIB as a MacPaint file, behind a
// MacBinary header when the format parameters ask for one.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "raster/mac/MacCodec.h"

