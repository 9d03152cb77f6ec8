// Module loading by name (LoadLibraryA, GetProcAddress, FreeLibrary) over dlopen.
#pragma once

#include "platform/windows/WinDefs.h"
#include "platform/windows/WinTypes.h"

using FARPROC = void (*)();

HMODULE LoadLibraryA(const char* name);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
