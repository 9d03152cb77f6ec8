// The MacPaint codec's entry points, as a host calls them.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

KFF_API CErrorAutoThrow DecodeMAC(tSFILEREQUEST* request);
KFF_API CErrorAutoThrow EncodeMAC(tSFILEREQUEST* request);
