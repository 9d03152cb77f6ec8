// Blank packed DIBs of a given size and depth in one memory-manager block: a
// 40-byte header, the colour table and the bottom-up rows padded to 4 bytes,
// every pixel byte set to one value.
#pragma once

#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

// Fills a header for `bitCount` bits per pixel (1, 4 or a multiple of 8) with
// the colours used of `paletteBits` (1, 4 and 8: 2 to that power; 24 and 32:
// none). Sizes below 1, an image beyond the library's limit or one whose
// block would not fit 32 bits: 101.
CErrorAutoThrow FillBitmapInfoHeader(BITMAPINFOHEADER* header, int32_t width, int32_t height, uint16_t bitCount,
                                     uint16_t paletteBits);

// Allocates the DIB into `dib` (its previous block released). The colour
// table is black and white for 2 colours, the grey ramp for 256, zero
// otherwise. Bad arguments: 101, `dib` untouched; no memory: 102, `dib` empty.
CErrorAutoThrow AllocateDibAnyDepth(int32_t width, int32_t height, uint16_t bitCount, uint16_t paletteBits,
                                    uint8_t fill, QmmHandle& dib);

// The same for the depths 1, 4, 8, 24 and 32 (anything else 101), with as
// many colours as the depth holds.
CErrorAutoThrow AllocateDib(int32_t width, int32_t height, uint16_t bitCount, uint8_t fill, QmmHandle& dib);
