// Placing one banded image into another, making a grey mask from an image,
// and laying an image over white through a mask.
#pragma once

#include "pixel/DibIterator.h"
#include "pixel/RowIterator.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

// Copies the source into the destination so that the source's bottom-left
// pixel lands x columns right of and y rows above the destination's
// bottom-left pixel, clipped to the destination. Both hand out 1-, 4-, 8- or
// 24-bit pixels of the same depth; 101 otherwise, and for a missing or empty
// iterator. Nothing left to copy is success.
CErrorAutoThrow CopyRowIteratorAt(CRowIterator* destination, const CRowIterator* source, int x, int y);

// The target becomes a black 8-bit grey image of width x height holding the
// source placed at (place.left, place.top), measured as CopyRowIteratorAt
// measures. A target that cannot be created stays empty and the result is
// success: the caller tests IsValid. A failed copy destroys the target.
CErrorAutoThrow CopyIntoGreyRowIterator(const CRowIterator* source, CRowIterator* target, int width, int height,
                                        RECT place);

// Blends an 8- or 24-bit image in place over white by an 8-bit mask of the
// same size (255 keeps a pixel, 0 makes it white); 101 for anything else.
CErrorAutoThrow ApplyMaskOverWhite(CDibIterator* image, const CDibIterator* mask);
