// Freeing and deep-copying Exif trees. Whoever holds the handle of a main
// record owns the whole tree below it and frees it with FreePrimary; trees
// never share records or value blocks, so a tree handed on is always a copy.
#pragma once

#include <cstdint>

#include "metadata/ExifPrimary.h"
#include "metadata/ExifRecords.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"

// Each frees the record, everything reachable from it (its chain included)
// and empties the handle; an empty handle stays empty. Always success.
CErrorAutoThrow FreeExifSub(CComQIPtr<IBinAccessor>& hSub);
CErrorAutoThrow FreeExifGPS(CComQIPtr<IBinAccessor>& hGPS);
CErrorAutoThrow FreeExifInterOp(CComQIPtr<IBinAccessor>& hInterOp);
CErrorAutoThrow FreeExifMakerNote(CComQIPtr<IBinAccessor>& hMakerNote);
CErrorAutoThrow FreeExifThumbRes(CComQIPtr<IBinAccessor>& hThumbRes);
// Frees the field's block; count and present flag become 0.
void FreeExifVarField(SExifVarField& field);

// Deep copy of the tree under `source` into `destination` (freed first): new
// records and new blocks, nothing shared. The JPEG thumbnail (data and
// length) is not carried. A record or field whose allocation fails is absent
// in the copy; the copy still reports success.
CErrorAutoThrow CopyPrimary(const CComQIPtr<IBinAccessor>& source, CComQIPtr<IBinAccessor>& destination);
// The same for one record kind and everything below it; they report the
// error that ended them, which their callers drop.
CErrorAutoThrow CopyExifSub(const CComQIPtr<IBinAccessor>& source, CComQIPtr<IBinAccessor>& destination);
CErrorAutoThrow CopyExifGPS(const CComQIPtr<IBinAccessor>& source, CComQIPtr<IBinAccessor>& destination);
CErrorAutoThrow CopyExifInterOp(const CComQIPtr<IBinAccessor>& source, CComQIPtr<IBinAccessor>& destination);
CErrorAutoThrow CopyExifThumbRes(const CComQIPtr<IBinAccessor>& source, CComQIPtr<IBinAccessor>& destination);
CErrorAutoThrow CopyExifMakerNote(const CComQIPtr<IBinAccessor>& source, CComQIPtr<IBinAccessor>& destination);
// Duplicates one variable field of elements of `elementSize` bytes (1, 2 or 4).
// 102 when the new block cannot be allocated; a lock failure is raised.
CErrorAutoThrow CopyExifVarField(const SExifVarField& source, SExifVarField& destination, uint32_t elementSize);
