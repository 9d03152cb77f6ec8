// Freeing a whole Exif tree: whoever holds the handle of its main record
// owns the tree and frees it with FreePrimary.
#pragma once

#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"

// Frees the main record and everything reachable from it, and empties the
// handle; an empty handle stays empty. Always success.
KFF_API CErrorAutoThrow FreePrimary(CComQIPtr<IBinAccessor>& hMain);
