// The MSP reader: black-and-white pictures of version 1 (rows stored) and
// version 2 (a row-length table, then run-coded rows).
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "raster/msp/MspCodec.h"

