// The kff command line: formats, identify, info and convert.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/kff/KffCodecs.h"

namespace kff {

// Exit statuses: done, failed, done with decode warnings.
constexpr int kStatusDone = 0;
constexpr int kStatusError = 1;
constexpr int kStatusWarnings = 2;

// Runs one command line (the arguments after the program's name) with the
// given codecs, writing results to `out` and messages to `err`.
int RunKff(const std::vector<std::string>& args, const CodecList& codecs, FILE* out, FILE* err);

}  // namespace kff
