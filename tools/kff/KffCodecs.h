// The codecs kff drives: one row per format, with the entry points a host
// calls. A new codec adds its row here.
#pragma once

#include <string>
#include <vector>

#include "framework/FileFormats.h"
#include "framework/FileRequest.h"

namespace kff {

using PFNFILEENTRY = CErrorAutoThrow (*)(tSFILEREQUEST*);

struct SCodec {
    EQuorFileFormats eFormat;
    const char* pszExtensions;  // ";"-separated, lower case, without dots
    PFNFILEENTRY pfnDecode;     // null: not read
    PFNFILEENTRY pfnEncode;     // null: not written
};

const std::vector<SCodec>& Codecs();
const SCodec* FindCodec(EQuorFileFormats format);
// The codec whose extensions hold the path's extension (case-insensitive), or null.
const SCodec* FindCodecByPath(const std::string& path);
// By an extension ("bmp"), a format name ("Windows Bitmap") or a format number ("3").
const SCodec* FindCodecByName(const std::string& name);

// The format's name from the library's descriptions ("format N" when it has none).
std::string FormatName(EQuorFileFormats format);
// The extensions of the format's file filter ("*.bmp;*.rle" gives bmp, rle).
std::vector<std::string> FormatExtensions(EQuorFileFormats format);

}  // namespace kff
