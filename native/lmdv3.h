// Documents of version 3: the same header, fields and block contents as the
// later versions where they agree, framed by 14-byte block headers whose
// chunk has no size of its own. The document blocks (attributes, creator,
// palette, extended data, settings), the layers, the selection, the alpha
// channels and the thumbnail travel through the readers and writers the
// later versions use.
#pragma once

#include "framework/host/FileRequest.h"

struct SEncodeParms;

namespace lmd {

constexpr uint32_t kAttributesChunkSizeV3 = 38;
constexpr uint32_t kSettingsChunkSizeV3 = 539;

// Reads a version 3 document; the caller has checked its header and closed it.
CErrorAutoThrow DecodeLmdV3(tSFILEREQUEST& request);
// Writes a version 3 document from the parameters already fetched, or
// rewrites its settings block in place.
CErrorAutoThrow EncodeLmdV3(tSFILEREQUEST& request, const SEncodeParms& parms);

}  // namespace lmd
