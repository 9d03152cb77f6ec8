// What kff info and identify say of a decoded file: its format, its pixels'
// one bits-per-pixel figure, the texts and the Exif a user looks for, as text
// for a terminal or as a JSON object.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "framework/identify/FileFormats.h"
#include "tools/kff/KffCodecs.h"
#include "tools/kff/KffHost.h"

namespace kff {

// "Name (id)", or the codec's own name for a format without a value.
std::string FormatLabel(EQuorFileFormats format);
std::string CodecLabel(const SCodec& codec);

// The bits of one pixel, every format alike: bits per sample times the
// samples of a pixel (its colour, its transparency and its alpha channels); a
// palette index counts as one sample of its own bits. 0 when the decode
// delivered no size.
int PixelBits(const SDecoded& decoded);

// One Exif value a user looks for: its tag's name, and its value as a number
// (rationals divided out, GPS positions in signed degrees and metres) or as text.
struct SExifValue {
    std::string sTag;
    std::optional<double> dNumber;
    std::string sText;  // UTF-8, for a value that is no number
};
std::vector<SExifValue> ExifValues(const QmmHandle& tree);

// The report of a decoded file; of its metadata alone when no pixels were decoded.
void PrintInfoText(FILE* out, const std::string& path, const SDecoded& decoded, bool metadataOnly = false);
std::string InfoJson(const std::string& path, const SDecoded& decoded, bool metadataOnly = false);

}  // namespace kff
