// The bitmap records of a metafile import: each keeps a copy of its DIB with
// the destination, and the coverage mask of the destination on the play DC
// (white where the clip lets the bitmap show), captured before the
// destination is marked black there.
#pragma once

#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "vector/metafile/metacommon.h"

// origin and size: the destination's logical x, y and width, height as the
// record gives them; source is not read. The DIB is its header and colour
// table in infoBytes bytes at info, and its rows in bitsBytes bytes at bits:
// a DIB whose header and rows need more than that (or a header shorter than
// a BITMAPINFOHEADER, or a negative width) is refused, nothing done, result 1.
// Returns 0 when a block could not be had (nothing queued).
int AddBitmapPlacement(SMetaDCState* dc, SMetaImportContext* context, const int32_t source[2],
                       const int32_t origin[2], const int32_t size[2], const BITMAPINFO* info, uint64_t infoBytes,
                       const void* bits, uint64_t bitsBytes);

// The rectangle of `dc` as a packed DIB in `out`. 101 without a bitmap;
// other failures as BitmapToPackedDib gives them.
CErrorAutoThrow CaptureDcRectToDib(HDC dc, const RECT* rect, CQmmBinPtr out);
// A bitmap as a packed DIB (header, colour table, rows) at its depth
// rounded up to 1, 4, 8 or 24 bits; the colour table of an indexed DIB from
// the system palette on a palette device, else the default palette.
// 101 without a bitmap, 102 without memory, 801 when the rows cannot be read.
CErrorAutoThrow BitmapToPackedDib(HBITMAP bitmap, HDC dc, CQmmBinPtr out);

// A placement's blocks and its own block freed.
void FreeBitmapNode(SBitmapNode* node);
// Every placement of the bitmap queue.
void FreeQueuedBitmaps(SMetaImportContext* context);
