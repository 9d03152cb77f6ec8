// Module loading by name (LoadLibraryA, GetProcAddress, FreeLibrary) over
// dlopen, and the interface's own modules, whose exports a name table holds:
// "GDI32.dll" gives the drawing functions callers look up at run time.
#pragma once

#include "platform/windows/WinDefs.h"
#include "platform/windows/WinTypes.h"

using FARPROC = void (*)();

HMODULE LoadLibraryA(const char* name);
// A module already loaded (the interface's own always are); null otherwise.
HMODULE GetModuleHandleA(const char* name);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);

namespace module_test {
// Takes a name out of an own module's table (as an older system lacks it) ...
void RemoveExport(const char* module, const char* name);
// ... and puts every name back.
void RestoreExports();
}  // namespace module_test
