// The selection-mask reader: the file in which the editor keeps a selection
// (a signature, a version, the selection's rectangle and a packed DIB in a
// byte-run code) into the caller's pixel buffer. A flat entry point over a
// path: no request, no host.
#pragma once

#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "platform/mfc/Rect.h"
#include "raster/sel/SelCodec.h"

class CRowIterator;

namespace sel {

// "QUOR Selection Mask File", a line feed and a NUL.
constexpr char kSignature[] = "QUOR Selection Mask File\n";
constexpr uint32_t kSignatureSize = 26;
static_assert(sizeof kSignature == kSignatureSize);
constexpr uint16_t kVersion = 1;
// Signature, version, rectangle and size: the packed data starts here.
constexpr uint32_t kHeaderSize = 48;
// Most bytes one repeat packet (two bytes) unpacks to.
constexpr uint32_t kMaxRepeat = 127;

}  // namespace sel
