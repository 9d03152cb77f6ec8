// Stand-in for a language resource module: a string catalogue loaded from a
// text file, addressed by a module handle as Windows resource DLLs are. The
// file holds one text a line, "id<TAB>text"; the id is decimal or 0x-hex
// (0 to 65535, as string-table ids are); in the text \n, \t and \\ stand for
// a line break, a tab and a backslash. Lines starting with '#' and blank lines
// are skipped, as are malformed lines and repeated ids (the first one holds).
#pragma once

#include <cstdint>

#include "platform/windows/WinTypes.h"

// Loads the catalogue at `path`; null when the file is missing, unreadable or
// larger than the catalogue limit. Each handle is freed once with FreeResourceModule.
HINSTANCE LoadResourceModule(const char* path);
void FreeResourceModule(HINSTANCE module);

// The text of `id` in `module`, or null when the module is not a loaded
// catalogue or holds no such text. Valid until the module is freed.
const char* FindResourceString(HINSTANCE module, UINT id);

// Windows LoadString: copies at most max - 1 characters and a terminator;
// returns the number of characters copied, 0 when the text is missing (or
// max is below 1, when the buffer stays untouched).
int LoadStringA(HINSTANCE module, UINT id, char* buffer, int max);

namespace resource_test {
// Catalogues loaded and not yet freed.
int64_t LoadedModuleCount();
}  // namespace resource_test
