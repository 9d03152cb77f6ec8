// The WPG codec's entry point, as a host calls it.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"

KFF_API CErrorAutoThrow EncodeWPG(tSFILEREQUEST* request);
