// The PNG reader's chunk walks, behind DecodePNG.
#pragma once

#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "raster/png/pnglib.h"

class vcQFile;

// Image mode: every chunk up to IEND, with the image decoded into the state's
// DIBs. The file stands after the signature. On failure the DIBs are freed;
// without keep alpha the transparency DIB is freed in any case.
CErrorAutoThrow PngReadChunks(vcQFile* file, SPngState& state);
// The image data of one IDAT chunk, its CRC included.
CErrorAutoThrow PngReadImageData(vcQFile* file, SPngState& state, uint32_t length, z_stream& inflate);
// Attributes only: IHDR and pHYs, up to the first IDAT.
CErrorAutoThrow PngScanInfo(vcQFile* file, SPngState& state);
