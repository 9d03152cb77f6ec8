// What a host needs to hand pictures to the rendering and paste services:
// metafile handles made from a file's bytes or path, and the clipboard
// filled and emptied. The library's drawing interface keeps its own names
// inside; these are the only ways in.
#pragma once

#include <cstdint>

#include "platform/windows/WinTypes.h"

// A Windows metafile from its bytes (a placeable header in front is passed
// over); null when they are not a usable metafile. Delete it with
// KffDeleteMetaFile.
KFF_API HMETAFILE KffMetaFileFromBytes(const void* bytes, uint32_t size);
KFF_API HMETAFILE KffMetaFileFromPath(const char* path);
KFF_API bool KffDeleteMetaFile(HMETAFILE metafile);
// An enhanced metafile from its bytes or a path; null when unusable.
KFF_API HENHMETAFILE KffEnhMetaFileFromBytes(const void* bytes, uint32_t size);
KFF_API HENHMETAFILE KffEnhMetaFileFromPath(const char* path);
KFF_API bool KffDeleteEnhMetaFile(HENHMETAFILE metafile);

// The clipboard's contents, replaced: a packed DIB (copied), or a metafile
// picture with its mapping mode and extents in 0.01 mm, which takes over
// the metafile (on failure it stays the caller's). False when the clipboard
// is open elsewhere or the data cannot be held.
KFF_API bool KffClipboardSetDib(const void* packedDib, uint32_t size);
KFF_API bool KffClipboardSetMetaFilePict(int32_t mapMode, int32_t xExt, int32_t yExt, HMETAFILE metafile);
// Frees everything the clipboard holds.
KFF_API bool KffClipboardEmpty();
