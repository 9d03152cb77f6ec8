// The part of an 8-bit image (a mask or one channel) that holds something:
// the smallest rectangle outside which every pixel equals the background,
// 0 or 255. Layered formats store only that part of a layer.
#pragma once

#include <cstdint>

#include "pixel/DibIterator.h"
#include "pixel/GetUsedRect.h"
#include "pixel/RowIterator.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

// The scans: 101 for a missing iterator or output, or rows that are not 8
// bits a pixel. `smaller` is false exactly when the rectangle is the whole image.
CErrorAutoThrow FindUsedRectNonZero(const CRowIterator* iterator, RECT* rect, bool* smaller);
CErrorAutoThrow FindUsedRectNonZero(const CDibIterator* iterator, RECT* rect, bool* smaller);
CErrorAutoThrow FindUsedRectNonWhite(const CRowIterator* iterator, RECT* rect, bool* smaller);
CErrorAutoThrow FindUsedRectNonWhite(const CDibIterator* iterator, RECT* rect, bool* smaller);

// Any of `count` 32-bit little-endian words non-zero, or other than all ones.
bool RowHasNonZero(const void* words, int count);
bool RowHasNonWhite(const void* words, int count);

// The word at pixel x of rows 0 to rows - 1, ORed over the rows that are not
// background: the lowest (First) or highest (Last) byte set, 0 to 3, or -1.
// A row that cannot be had ends the test with -1 and its error in *error.
int FirstNonZeroByteInColumn(const CRowIterator& iterator, int x, int rows, CErrorAutoThrow* error = nullptr);
int LastNonZeroByteInColumn(const CRowIterator& iterator, int x, int rows, CErrorAutoThrow* error = nullptr);
int FirstNonWhiteByteInColumn(const CRowIterator& iterator, int x, int rows, CErrorAutoThrow* error = nullptr);
int LastNonWhiteByteInColumn(const CRowIterator& iterator, int x, int rows, CErrorAutoThrow* error = nullptr);
int FirstNonZeroByteInColumn(const CDibIterator& iterator, int x, int rows, CErrorAutoThrow* error = nullptr);
int LastNonZeroByteInColumn(const CDibIterator& iterator, int x, int rows, CErrorAutoThrow* error = nullptr);
int FirstNonWhiteByteInColumn(const CDibIterator& iterator, int x, int rows, CErrorAutoThrow* error = nullptr);
int LastNonWhiteByteInColumn(const CDibIterator& iterator, int x, int rows, CErrorAutoThrow* error = nullptr);

// The rectangle of the pixels whose channel byte is non-zero, without the
// view's position; false when there is none (the rectangle is then
// (width - 1, height - 1, 0, 0)). Asking for the alpha of an image without
// alpha gives the whole image.
bool GetChannelUsedRect(const CDibIterator* image, RECT* rect, EChannelAccess channel);
