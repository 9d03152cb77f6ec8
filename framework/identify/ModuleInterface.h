// The module functions a host calls: the interface version check, and the
// call that binds the library's texts.
#pragma once

#include <cstdint>

#include "platform/mfc/CString.h"
#include "platform/windows/WinTypes.h"

// Binds the library's texts: called by the language module; the argument is not used.
KFF_API void LinkStandard(CString unused);

// True exactly for interface version 10.1 (and, when strict, a and b both 0).
KFF_API bool FileFormatsCheckVersion(uint32_t major, uint32_t minor, uint32_t a, uint32_t b, bool strict);
