// The flat JPEG entry points, as a host calls them: JPEG streams to and from
// pixel buffers through the kit's ordinary entry points, with a private
// request whose host is a conduit. The process-wide kit codec must exist (110
// otherwise).
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

class CDibIterator;
class CQFileMemory;
class vcQFile;
struct SGraphicAttributes;

// The byte order of 24-bit pixels on the caller's side.
enum EColorOrder : uint32_t { eColorOrderBGR = 0, eColorOrderRGB = 1 };
// How the JPEG stream is coded: baseline at quality 100 - level, progressive
// at the same quality, or baseline at quality 100.
enum EFileVariant : int32_t { eVariantJpegStandard = 70, eVariantJpegProgressive = 71, eVariantJpegBest = 72 };
enum ECompressionMath : int32_t { eCompressionMathDefault = 0 };

// The JPEG bytes data[0 .. size - 1] as a packed DIB under `out` (110 when
// `out` already holds one). 24-bit pixels come in the asked order; a
// transparency is dropped. 202 for bytes that are no readable image.
KFF_API CErrorAutoThrow DecodeFlatJPG(BYTE* data, uint32_t size, CDibIterator& out, EColorOrder order);
// The same over the caller's memory file, read in place.
KFF_API CErrorAutoThrow DecodeFlatJPGFromMemFile(CQFileMemory* file, CDibIterator& out, EColorOrder order);
// Only the description, no pixels: by name (type 1) or from a memory file (type 2).
KFF_API CErrorAutoThrow DecodeFlatJPGInfo(vcQFile* file, SGraphicAttributes* attributes, QFILE_TYPE type);
KFF_API CErrorAutoThrow DecodeFlatJPGInfo(const char* path, SGraphicAttributes* attributes);
KFF_API CErrorAutoThrow DecodeFlatJPGInfo(BYTE* data, uint32_t size, SGraphicAttributes* attributes);

// Codes `source` as JPEG at quality 100 - level (level 0 to 100, else 101);
// on success `file` holds exactly the stream, and a failure leaves it as it
// was. `eColorOrderRGB` takes a 24-bit source whose bytes are red first; the
// caller's source is never changed. `flag` 1 sets the parameters' JPEG flag.
KFF_API CErrorAutoThrow EncodeFlatJPGMem(CQFileMemory* file, CDibIterator& source, short level,
                                         EFileVariant variant, ECompressionMath math, int flag, EColorOrder order);
// The same into the file named by `file`'s path.
KFF_API CErrorAutoThrow EncodeFlatJPG(vcQFile* file, CDibIterator& source, short level, EFileVariant variant,
                                      ECompressionMath math, int flag, EColorOrder order);
