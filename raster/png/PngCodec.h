// The PNG codec's entry points, as a host calls them.
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "framework/host/ImageRecords.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

class CDibIterator;
class CQFileMemory;
class vcQFile;

KFF_API CErrorAutoThrow DecodePNG(tSFILEREQUEST* request);
// Decodes a PNG held in a memory file into the two iterators (the second stays
// empty for images without alpha); also gives the low 16 bits of the
// transparent colour and whether the file is interlaced.
KFF_API CErrorAutoThrow DecodeFlatPNGFromMemFile(CQFileMemory* file, CDibIterator& colour, CDibIterator& transparency,
                                                 short* transparentColor, bool* interlaced);

KFF_API CErrorAutoThrow EncodePNG(tSFILEREQUEST* request);
// Writes the iterators' image to an open-able file object; an image with alpha
// is laid over white first, a transparency that is opaque everywhere is left
// out. Both iterators are empty afterwards.
KFF_API CErrorAutoThrow EncodeFlatPNG(vcQFile* file, CDibIterator& colour, CDibIterator& transparency,
                                      SResolution* resolution, int32_t transparentColor, SCreatorData* creatorData,
                                      bool interlaced, bool reducePalette, uint32_t gamma);
// The same to a path, the image as it is, without texts; the resolution comes
// from the DIB's pixels per metre.
KFF_API CErrorAutoThrow EncodeFlatPNG(const char* path, CDibIterator& colour, CDibIterator& transparency,
                                      short transparentColor, bool interlaced, bool reducePalette, uint32_t gamma);
