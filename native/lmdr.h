// The native document reader: the read-side entry points, the dispatch on
// the file's major version, and the block loop of versions 6 to 8 with its
// block filter.
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "native/LmdCodec.h"
#include "native/lmdcontainer.h"
#include "platform/errors/QuorErrors.h"

struct SEncodeParms;

namespace lmd {

// What the composite bank reports back to the loop.
struct SCompositeDelivery {
    bool bThumbnailDelivered = false;
    bool bCompositeDelivered = false;
};

// The id when the block is to be read, kNoBlock when it is skipped; an id the
// top level does not know adds warning 342.
uint16_t FilterBlockId(uint16_t id, tSFILEREQUEST& request, SLmdDecodeContext& context);

// The block loop after block 0, up to the last block header that fits.
void ReadBlocks(SLmdDecodeContext& context, SEncodeParms& parms, tSFILEREQUEST& request);

}  // namespace lmd
