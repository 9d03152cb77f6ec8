// The LPIC codec's entry point, as a host calls it.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"

// An LPIC chart picture, rendered into pixels: one packed DIB of 600 x 434
// (lpfnPutDIB), or its attributes alone when no image is wanted.
KFF_API CErrorAutoThrow DecodeLPIC(tSFILEREQUEST* request);
