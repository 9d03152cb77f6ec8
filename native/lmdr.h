// The native document reader: the read-side entry points, the dispatch on
// the file's major version, and the block loop of versions 6 to 8 with its
// block filter.
#pragma once

#include <cstdint>

#include "framework/FileRequest.h"
#include "native/lmdcontainer.h"
#include "platform/errors/QuorErrors.h"

struct SEncodeParms;

// Reads a document and delivers it; resets the colour manager's document
// profile afterwards. Version 3 has no reader in this build (103).
KFF_API CErrorAutoThrow DecodeLMD(tSFILEREQUEST* request);
// The same with the block loop taken from version 6 on.
KFF_API CErrorAutoThrow DecodeLMD6(tSFILEREQUEST* request);
// The major version of the request's file.
KFF_API CErrorAutoThrow GetVersionLMD(tSFILEREQUEST* request, int* version);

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
