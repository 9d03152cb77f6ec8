// What the decoder keeps of the kit's metadata items for the formats without
// an Exif tree (GIF, Targa, TIFF, JPEG 2000, camera raw).
#pragma once

#include <cstdint>

#include "imagegear/ImageGearCodec.h"
#include "metadata/ExifReadCB.h"
#include "platform/errors/QuorErrors.h"

// One item of the kit's walk into the working record. `data` holds `count`
// elements of `type`; nothing beyond them is read. Never fails.
void CollectMetadataItem(SImageInfoRead* info, int kitFormat, const char* name, int id, int kind, const void* data,
                         int type, unsigned count);
unsigned Max3(unsigned a, unsigned b, unsigned c);

