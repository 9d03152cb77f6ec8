// The CompuServe RLE codec's entry points, as a host calls them.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

KFF_API CErrorAutoThrow DecodeCISRLE(tSFILEREQUEST* request);
KFF_API CErrorAutoThrow EncodeCISRLE(tSFILEREQUEST* request);
// Sets *type to 10 for a CompuServe RLE picture and to 1 for a BMP file; any
// other file is 600 with *type 0. Only the request's file is used.
KFF_API CErrorAutoThrow PickRLEType(tSFILEREQUEST* request, unsigned char* type);
