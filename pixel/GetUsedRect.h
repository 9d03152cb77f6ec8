// The used rectangle of a mask or one channel, as a host asks for it.
#pragma once

#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

class CDibIterator;
class CRowIterator;

// Background 0 finds the non-zero pixels, any other value the non-white ones.
// An iterator without storage gives (0, 0, width, height); width and height
// serve nothing else. Otherwise the rectangle (exclusive right and bottom) is
// moved by the iterator's position: (0, 0, 0, 0) when nothing is used.
KFF_API CErrorAutoThrow GetUsedRect(CRowIterator& iterator, int32_t width, int32_t height, RECT* rect,
                                    int background);
KFF_API CErrorAutoThrow GetUsedRect(CDibIterator& iterator, int32_t width, int32_t height, RECT* rect,
                                    int background);
