// Changing the colour depth of contiguous images: grey images from colour or
// indexed ones, wider formats from narrower ones, and indexed images with an
// all-grey palette turned into true grey images in place.
#pragma once

#include "pixel/DibIterator.h"
#include "platform/progress/StatusControl.h"
#include "platform/colormgr/ColorManager.h"
#include "platform/errors/QuorErrors.h"

// A grey (or grey and alpha) image from any image that is not grey already;
// sources under 8 bits are raised to 8-bit indices first. The grey follows
// the given working colour space.
CErrorAutoThrow ConvertDibToGreyscale(CStatusControl* pStatus, const CDibIterator* pSource, CDibIterator* pTarget,
                                      const SColorSpecRGB* pColorSpace);
// The same for sources of 8 bits and more (120 outside formats 1 to 8).
CErrorAutoThrow MakeGreyscaleDib(CStatusControl* pStatus, const CDibIterator* pSource, CDibIterator* pTarget,
                                 const SColorSpecRGB* pColorSpace);
// An 8-bit indexed image (or indexed with alpha) whose colours are all grey
// becomes grey, its pixels mapped to their levels; false, and nothing
// changed, for any other image or a colour table of fewer than 256 entries.
bool ConvertGreyPaletteToRamp(CDibIterator* pImage);
// 4, 8, 24 or 32 bits: formats 2, 3, 7 and 8.
CErrorAutoThrow IncreaseColorDepth(CStatusControl* pStatus, const CDibIterator* pSource, CDibIterator* pTarget,
                                   short nBitCount);
CErrorAutoThrow IncreaseColorDepthToFormat(CStatusControl* pStatus, const CDibIterator* pSource,
                                           CDibIterator* pTarget, EPixelFormat target);
