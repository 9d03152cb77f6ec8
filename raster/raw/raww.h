// The RAW writer: an 8- or 24-bit packed DIB's pixels as bytes, row after row
// or in three planes, in either colour order and row direction, behind a
// zero-filled header of the size the host asks for.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "raster/raw/RawCodec.h"

