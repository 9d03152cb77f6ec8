// The colour table of a packed DIB held in a memory-manager block.
#pragma once

#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"

// Copies `count` palette entries right after the DIB's header, when the DIB
// has a colour table (not 24 bits, colours used not 0) of exactly that count.
CErrorAutoThrow CopyPaletteToDib(IBinAccessor* dib, uint32_t count, IBinAccessor* palette);
