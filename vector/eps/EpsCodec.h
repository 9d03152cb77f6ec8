// The EPS codec's entry point, as a host calls it.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"

KFF_API CErrorAutoThrow EncodeEPS(tSFILEREQUEST* request);
// EPS, PostScript and PDF documents, rendered into pixels: one packed DIB a
// page (lpfnPutMemoryBlock), or a page and its transparency (lpfnPutDataBuffer).
KFF_API CErrorAutoThrow DecodeEPS(tSFILEREQUEST* request);
