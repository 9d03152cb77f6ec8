// The PICT codec's entry point, as a host calls it.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"

// Reads a Macintosh picture (version 1 or 2, with or without the 512-byte
// file preamble) and delivers it as one packed DIB of 1, 4, 8 or 24 bits.
KFF_API CErrorAutoThrow DecodePICT(tSFILEREQUEST* request);
