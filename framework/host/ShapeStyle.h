// Freeing what a shape's paint style owns.
#pragma once

#include "framework/host/ImageRecords.h"
#include "platform/errors/QuorErrors.h"

// Releases the two gradient-stop blocks of a paint style. Null: 101.
CErrorAutoThrow FreeShapeStyle(SShapeStyle* style);
