// The metafile writers' entry points, as a host calls them: the document's
// flat image and, when the host asks for them, its vector layers as shapes.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"

// An enhanced metafile.
KFF_API CErrorAutoThrow EncodeEMF(tSFILEREQUEST* request);
// A placeable Windows metafile.
KFF_API CErrorAutoThrow EncodeWMF(tSFILEREQUEST* request);
