// kff tags and kff rotate: a JPEG or TIFF file's metadata tags as the in-place
// update reads them, and the lossless turn of a JPEG file in place.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kff {

// kff tags FILE [--json]
int CmdTags(const std::vector<std::string>& args, FILE* out, FILE* err);
// kff rotate FILE 90|180|270
int CmdRotate(const std::vector<std::string>& args, FILE* out, FILE* err);

}  // namespace kff
