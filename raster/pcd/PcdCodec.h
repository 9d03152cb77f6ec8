// The Photo CD reader's entry point, as a host calls it.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

KFF_API CErrorAutoThrow DecodePCD(tSFILEREQUEST* request);
