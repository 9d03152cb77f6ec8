// Block 32, the document's ICC colour profile (versions 7 and 8): a chunk
// {size 10 + n, u16 n, n name bytes, u32 profile size s} followed inside the
// block by the s profile bytes. The reader hands the profile to the colour
// manager for the rest of the decode; the writer stores the working space.
#pragma once

#include <cstdint>

#include "native/lmdcontainer.h"

struct SEncodeParms;

namespace lmd {

constexpr uint16_t kProfileBlock = 32;
constexpr uint32_t kProfileChunkMinimum = 10;
// Longer stored names are refused; the writer never stores more than 62 bytes.
constexpr uint32_t kProfileNameLimit = 512;

// Reads block 32, whose header was just read. 331 for a chunk that does not
// hold its name and size, a name above 512 bytes or a profile past the
// block. Profile bytes that are no profile are dropped with warning 734 and
// the decode goes on; a good one lands in the parameters (its name cut to
// 62 bytes) and in the colour manager.
void ReadColorProfileBlock(SLmdDecodeContext& context, SLmdBlockHeader& header, SEncodeParms& parms);

// Writes the working space's profile as block 32 when the parameters ask to
// embed it and the target is version 7 or above; the parameters then hold
// its name, size and bytes. True when the block was written.
bool WriteColorProfileBlock(SLmdWriteContext& context, SEncodeParms& parms);

}  // namespace lmd
