// The selection-mask reader's entry point, as a host calls it: a flat entry
// point over a path, no request, no host.
#pragma once

#include "platform/errors/QuorErrors.h"
#include "platform/mfc/Rect.h"
#include "platform/windows/WinTypes.h"

class CRowIterator;

// On success the rectangle (when given) is the file's and `mask` holds the
// normalised mask. From the size field on, a failure leaves the rectangle empty.
KFF_API CErrorAutoThrow DecodeSEL(const char* path, CRect* rect, CRowIterator& mask);
