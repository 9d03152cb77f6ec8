// The parts of the in-place update and the rotation that the library and its
// tools share: the update with both kinds of change, the file's tag list as
// the kit reads it, and the kit callbacks of both.
#pragma once

#include "metadata/MetadataTagList.h"
#include "metadata/MetadataUpdate.h"

struct SMetadataItemArray;

CErrorAutoThrow UpdateMetaDataInPlace(const char* path, const COleDateTime* date, const CIPTC* iptc);

// The tags of the file's top group, as the kit's file-information call reads
// them, and the file's kit format. The kit's metadata callbacks are removed afterwards.
CErrorAutoThrow ReadMetadataTags(const char* path, CMetadataTagList& tags, int* kitFormat);

// Kit callbacks; the private value is the tag list (update) or the write
// holder of the kept items (rotation).
int UpdateAddTagCallback(void* priv, int format, const char* name, int id, int kind, const void* data, int type,
                         int count, unsigned flags);
int UpdateNextTagCallback(void* priv, int format, const char** name, int* id, int* kind, BYTE** data, int* type,
                          int* count, int* kitFlag);
int RotateAddItemCallback(void* priv, int format, const char* name, int id, int kind, const void* data, int type,
                          int count, unsigned flags);
int RotateNextItemCallback(void* priv, int format, const char** name, int* id, int* kind, BYTE** data, int* type,
                           int* count, int* kitFlag);
// Frees the kept items of a rotation; clears the rotation's process-wide flags.
void FreeRotateItems(SMetadataItemArray* items);
void ResetRotateState();
