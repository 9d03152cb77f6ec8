// The CompuServe RLE writer: a 1-bit packed DIB of 256 x 192 or 128 x 96
// pixels as black and white runs of at most 94 pixels.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "raster/cisrle/CisRleCodec.h"

