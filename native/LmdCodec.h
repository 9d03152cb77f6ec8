// The native document codec's entry points, as a host calls them.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

struct SImageInfo;

// Reads a document and delivers it; resets the colour manager's document
// profile afterwards.
KFF_API CErrorAutoThrow DecodeLMD(tSFILEREQUEST* request);
// The same with the block loop taken from version 6 on.
KFF_API CErrorAutoThrow DecodeLMD6(tSFILEREQUEST* request);
// The major version of the request's file.
KFF_API CErrorAutoThrow GetVersionLMD(tSFILEREQUEST* request, int* version);

// Fills `info` (when given) with the document's attributes, format options,
// extended information, creator texts, Exif tree (the caller's, freed with
// FreePrimary) and alpha channel count, and returns in `picture` (when given)
// the stored thumbnail, or the stored composite, as a packed DIB in a global
// memory handle that the caller owns. A document that cannot be read, or that
// holds no picture of at least 100 pixels in width or height (or of the
// document's own size), gives success with `picture` null. 211 for a null or
// empty path, 101 for a path longer than 512 characters, 102 when the
// picture's memory cannot be had.
KFF_API CErrorAutoThrow DecodeThumbnailLMD(const char* path, void** picture, SImageInfo* info);

// Writes a document of the host's target version (3 to 8), or updates the
// settings block of an existing one in place.
KFF_API CErrorAutoThrow EncodeLMD(tSFILEREQUEST* request);
// Writes versions 6 to 8 without the colour-profile block.
KFF_API CErrorAutoThrow EncodeLMD6(tSFILEREQUEST* request);
