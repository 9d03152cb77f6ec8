// New images made from an existing one: nearest-neighbour resampling,
// flipping, mirroring and turns by quarters. None changes the source; each
// ticks the caller's progress control and stops with 100 on a cancel.
#pragma once

#include "pixel/DibIterator.h"
#include "platform/progress/StatusControl.h"
#include "platform/errors/QuorErrors.h"

// The destination becomes width x height (1 to 32767) in the source's access
// format and palette, sampled by factors in units of 1/10000.
CErrorAutoThrow ResizeDib(CStatusControl* status, const CDibIterator* source, CDibIterator* destination, int width,
                          int height);
// Destination row height - 1 - y = source row y.
CErrorAutoThrow FlipDib(CStatusControl* status, const CDibIterator* source, CDibIterator* destination);
// Destination pixel x = source pixel width - 1 - x; 1, 4, 8, 24 and 32 bits.
CErrorAutoThrow MirrorDib(CStatusControl* status, const CDibIterator* source, CDibIterator* destination);
// Half a turn; 1, 4, 8, 24 and 32 bits, 110 for other depths.
CErrorAutoThrow RotateDib180(CStatusControl* status, const CDibIterator* source, CDibIterator* destination);
// A quarter turn clockwise: destination (height - 1 - y, x) = source (x, y).
CErrorAutoThrow RotateDib90(CStatusControl* status, const CDibIterator* source, CDibIterator* destination);
// A quarter turn counter-clockwise: destination (y, width - 1 - x) = source (x, y).
CErrorAutoThrow RotateDib270(CStatusControl* status, const CDibIterator* source, CDibIterator* destination);
// Angle 0.01 to 359.99 degrees, turned clockwise or not; only whole quarter
// turns are served, anything else is 101.
CErrorAutoThrow RotateDib(CStatusControl* status, const CDibIterator* source, CDibIterator* destination,
                          double angle, bool clockwise);
