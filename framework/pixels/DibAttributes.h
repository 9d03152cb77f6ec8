// Image attributes and colour tables of packed DIBs held in memory-manager blocks.
#pragma once

#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"

struct SGraphicAttributes;

// Fills size, depth, planes, colour count, image size and resolution (pixels
// per centimetre, when the DIB has one) from the DIB's header; the other
// fields stay as they were.
KFF_API CErrorAutoThrow SetGraphicAttributesFromDIB(CComQIPtr<IBinAccessor>& dib, SGraphicAttributes* attributes);
