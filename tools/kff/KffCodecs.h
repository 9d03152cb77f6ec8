// The codecs kff drives: one row per format, with the entry points a host
// calls. A new codec adds its row here; its extensions come from the
// library's format descriptions, so the tool and the catalogue agree.
#pragma once

#include <string>
#include <vector>

#include "framework/identify/FileFormats.h"
#include "framework/host/FileRequest.h"

namespace kff {

using PFNFILEENTRY = CErrorAutoThrow (*)(tSFILEREQUEST*);

struct SCodec {
    EQuorFileFormats eFormat;
    PFNFILEENTRY pfnDecode;  // null: not read
    PFNFILEENTRY pfnEncode;  // null: not written
    // A format the library's vocabulary has no value for (eFormatNone): its
    // name and its one extension, which is then the only way to reach it.
    const char* pszName = nullptr;
    const char* pszExtension = nullptr;
};

using CodecList = std::vector<SCodec>;

// The one name of the selection-mask files, which have no format number.
constexpr const char* kSelectionMaskExtension = "sel";

// The codecs of this build: the library's own, then every format the imaging
// kit serves that none of them covers, through the kit's entry points.
const CodecList& BuiltInCodecs();
// The library's own codecs alone.
CodecList OwnCodecs();
const SCodec* FindCodec(const CodecList& codecs, EQuorFileFormats format);
// The codec of a format whose extensions hold `extension` (case-insensitive), or null.
const SCodec* FindCodecByExtension(const CodecList& codecs, const std::string& extension);
// By an extension ("bmp"), a format name ("Windows Bitmap") or a format number ("3").
const SCodec* FindCodecByName(const CodecList& codecs, const std::string& name);

// The extension of a path's last component, without the dot ("" when it has none).
std::string PathExtension(const std::string& path);

// Tool resources the host loads beside images; they have no format number and
// brush files no signature, so the extension tells them.
enum class EToolResource { eNone, eGradients, eBrushes };
EToolResource ToolResourceOfPath(const std::string& path);

// The format's name from the library's descriptions: its file-ID text, else
// the name its file filter gives, else "format N".
std::string FormatName(EQuorFileFormats format);
// The codec's format name: its own for a format without a value.
std::string CodecName(const SCodec& codec);
// A writer that draws the vector layers' shapes over the picture (the metafiles).
bool DrawsShapes(const SCodec* codec);
// The extensions of the format's file filter ("*.bmp;*.rle" gives bmp, rle).
std::vector<std::string> FormatExtensions(EQuorFileFormats format);
// Whether the descriptions give the format file extensions; the others are
// placeholders ("Format 1") or pseudo-formats ("All Files") no file is in.
bool HasFileExtensions(EQuorFileFormats format);

}  // namespace kff
