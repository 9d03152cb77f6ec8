// Windows global memory, for the host interfaces that exchange HGLOBAL. Kept
// inside the library: a host has its own.
#pragma once

#include <cstddef>

#include "platform/windows/WinDefs.h"
#include "platform/windows/WinTypes.h"

HGLOBAL GlobalAlloc(UINT flags, size_t size);
HGLOBAL GlobalReAlloc(HGLOBAL handle, size_t size, UINT flags);
void* GlobalLock(HGLOBAL handle);
BOOL GlobalUnlock(HGLOBAL handle);
HGLOBAL GlobalFree(HGLOBAL handle);
size_t GlobalSize(HGLOBAL handle);
