// Temporary files as the interface names them: the folder from $TMPDIR (or
// /tmp), and unique empty files made in a folder with mkstemp.
#pragma once

#include "platform/windows/WinTypes.h"

constexpr DWORD MAX_PATH = 260;

// The folder with a trailing '/'; the characters written without the zero,
// the size needed (with the zero) when `size` is too small, 0 on failure.
DWORD GetTempPathA(DWORD size, char* buffer);
// With `unique` 0: makes a new empty file "<dir>/<up to 3 characters of
// prefix><6 unique characters>.TMP", writes its path into `out` (MAX_PATH
// characters) and returns a nonzero number; otherwise writes the name
// "<dir>/<prefix><unique as 4 hexadecimal digits>.TMP" without making the
// file and returns `unique`. 0 on failure (the path would not fit, or the
// file could not be made).
UINT GetTempFileNameA(const char* dir, const char* prefix, UINT unique, char* out);
