// The CGM codec's entry point, as a host calls it.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"

// A binary Computer Graphics Metafile, drawn into a Windows metafile and
// delivered as pixels (lpfnPutDIB) or handed on as shapes.
KFF_API CErrorAutoThrow DecodeCGM(tSFILEREQUEST* request);
