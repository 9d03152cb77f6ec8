// Brush files as a host calls them: the sampled brushes of a version-1 file
// as square 8-bit grey tips.
#pragma once

#include "pixel/RowIterator.h"
#include "platform/mfc/CString.h"
#include "platform/windows/WinTypes.h"

// What LoadBrushesFromFile returns besides a count of tips.
constexpr int kBrushFileWrongVersion = -1;  // nothing allocated, the outputs untouched
constexpr int kBrushFileError = -2;         // the file cannot be read whole; both outputs null

// Loads the sampled brushes of the file at `path`: `*tips` and `*values`
// receive arrays of the file's brush count, the first n elements (n, the
// result) holding the tips in file order and each tip's value word; the
// others stay empty. The arrays come from the array form of new inside the
// library and the caller frees them with the array form of delete, so the
// caller and the library must share one C++ runtime and its heap.
KFF_API int LoadBrushesFromFile(CString path, CRowIterator** tips, int** values);
