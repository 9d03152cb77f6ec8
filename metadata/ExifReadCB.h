// The kit's metadata read: the add-item callback that turns the kit's item
// walk into an Exif tree and IPTC datasets, and the tag callback that fills a
// decoder's working image information.
#pragma once

#include <cstdint>
#include <ctime>

#include "framework/host/ImageRecords.h"
#include "metadata/MetaDataRead.h"
#include "platform/errors/QuorErrors.h"

// The decoder's working copy of the image information, filled by the kit's
// callbacks during one kit call.
struct SImageInfoRead : SImageInfo {
    SImageInfoRead() : bHasTransparency(false), tmCreated{}, bIptcFromTag(false) { tmCreated.tm_isdst = -1; }
    bool bHasTransparency;  // the file names a transparent colour
    std::tm tmCreated;      // creation date as the metadata items give it
    bool bIptcFromTag;      // IPTC came as its own tag during this kit call
};

// TIFF field type of a kit data type; a type outside the table is kept.
int KitToTiffType(int kitType);
// Bytes of one element of a TIFF field type; 0 for unknown types.
uint32_t TiffTypeSize(int tiffType);

// Gives the store a fresh, empty tree and registers the add-item callback with
// it; 102 (nothing changed) when the tree cannot be allocated.
CErrorAutoThrow SetMetadataReadCallbacks(CMetaDataRead* store);
// Removes every metadata callback of the kit.
CErrorAutoThrow ResetMetadataReadCallbacks();
int MetadataReadCallback(void* context, int format, const char* name, int id, int kind, const void* data, int type,
                         int count, unsigned flags);
// One item of the walk. `data` holds `count` elements of `type`; nothing
// beyond them is read. Reports nothing; a failed item is dropped.
void DispatchMetadataItem(CMetaDataRead* store, int format, const char* name, int id, int kind, const void* data,
                          int type, int count, unsigned flags);

// The tag callback: `info` is the decoder's working record.
void ImageInfoTagCallback(void* info, unsigned id, int type, const void* data, unsigned count);
