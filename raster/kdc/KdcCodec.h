// The camera picture reader's entry point, as a host calls it. The pictures
// are decoded by the camera maker's driver module, loaded at run time.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

KFF_API CErrorAutoThrow DecodeKDC(tSFILEREQUEST* request);
