// The selection-mask reader: the file in which the editor keeps a selection
// (a signature, a version, the selection's rectangle and a packed DIB in a
// byte-run code) into the caller's pixel buffer. A flat entry point over a
// path: no request, no host.
#pragma once

#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "platform/mfc/Rect.h"

class CRowIterator;

// On success the rectangle (when given) is the file's and `mask` holds the
// normalised mask. From the size field on, a failure leaves the rectangle empty.
KFF_API CErrorAutoThrow DecodeSEL(const char* path, CRect* rect, CRowIterator& mask);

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
