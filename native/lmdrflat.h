// The thumbnail entry point of the native format: a document's facts and
// stored picture without opening the whole document.
#pragma once

#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

struct SImageInfo;

// Returns success with `picture` null for a document that holds no picture
// the host can use; 211 for a null or empty path, 101 for a path longer than
// 512 characters. This build has no thumbnail reader yet, so every document
// is one without a picture; `info` is cleared with its size fields set.
KFF_API CErrorAutoThrow DecodeThumbnailLMD(const char* path, void** picture, SImageInfo* info);
