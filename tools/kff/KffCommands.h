// The kff command line: formats, identify, info and convert.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/errors/QuorErrors.h"
#include "tools/kff/KffCodecs.h"
#include "tools/kff/KffHost.h"

namespace kff {

// Exit statuses: done, failed, done with decode warnings.
constexpr int kStatusDone = 0;
constexpr int kStatusError = 1;
constexpr int kStatusWarnings = 2;

// Runs one command line (the arguments after the program's name) with the
// given codecs, writing results to `out` and messages to `err`.
int RunKff(const std::vector<std::string>& args, const CodecList& codecs, FILE* out, FILE* err);

// Reads a file as `kff convert` does for a flat target: identified, decoded
// with the codec of its format, a layered picture composed. Messages and
// warnings go to `err`; the code of the failure, else 0.
QuorErrorCode DecodeForFlatTarget(const std::string& path, const CodecList& codecs, CKffHost& host,
                                  SDecoded& decoded, FILE* err);

}  // namespace kff
