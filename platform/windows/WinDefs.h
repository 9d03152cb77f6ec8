// Windows names the library's own code uses that no host record or entry
// point needs. They stay out of the installed headers because the usual Linux
// headers declare some of them otherwise: X11's Xmd.h (which dpms.h, xf86vm.h
// and the protocol headers include) a one-byte BOOL, Xdmcp.h a FAILED.
#pragma once

#include <cstdint>

#include "platform/windows/WinTypes.h"

using BOOL = int32_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }
