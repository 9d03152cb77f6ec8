// CMYK conversion of whole images, as a host calls it.
#pragma once

#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

class CStatusControl;
class CDibIterator;
class CRowIterator;

// Whole images: 32-bit C, M, Y, K pixels to a new 24-bit RGB image and back,
// through the table module when it is there.
KFF_API CErrorAutoThrow CMYKtoRGB(CStatusControl* status, const CDibIterator& source, CDibIterator& destination);
KFF_API CErrorAutoThrow RGBtoCMYK(CStatusControl* status, const CDibIterator& source, CDibIterator& destination);
KFF_API CErrorAutoThrow CMYKtoRGB(CStatusControl* status, const CRowIterator& source, CRowIterator& destination);
KFF_API CErrorAutoThrow RGBtoCMYK(CStatusControl* status, const CRowIterator& source, CRowIterator& destination);
