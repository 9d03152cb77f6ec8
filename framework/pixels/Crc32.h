// CRC-32 (the reflected polynomial 0xEDB88320 of zlib and PNG).
#pragma once

#include <cstdint>

#include "platform/windows/WinTypes.h"

// The CRC-32 of `length` bytes; 0 for a null buffer or a length of 0.
KFF_API uint32_t CalculateCrc(unsigned char* const buffer, uint32_t length);

class CDibIterator;
// The CRC-32 of an image's pixels as a bottom-up DIB stores them in its
// access format: rows filled to 4 bytes, no header, no palette. 0 without pixels.
KFF_API uint32_t CalculateCrc(const CDibIterator& image);
