// The Scitex CT codec's entry points, as a host calls them.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

KFF_API CErrorAutoThrow DecodeSCT(tSFILEREQUEST* request);
KFF_API CErrorAutoThrow EncodeSCT(tSFILEREQUEST* request);
