// Block 6, the selection: its rectangle, the rectangle of the stored pixels
// within it and those pixels as an 8-bit grey channel set. Block 7, the
// alpha bank: a count and one block 8 per named alpha channel, each with its
// name, the document rectangle, where its stored pixels lie and the pixels.
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "native/lmdcontainer.h"

struct SGraphicAttributes;

namespace lmd {

constexpr uint16_t kSelectionBlock = 6;
constexpr uint16_t kAlphaBankBlock = 7;
constexpr uint16_t kAlphaChannelBlock = 8;
constexpr uint32_t kSelectionChunkSize = 36;
constexpr uint32_t kAlphaBankChunkSize = 6;
constexpr uint32_t kAlphaChannelChunkMinimum = 38;
// Version 3: the selection chunk holds the rectangles and the counts, the
// bank's chunk the count alone, an alpha channel's a 256-byte name, the
// rectangles and the counts.
constexpr uint32_t kAlphaBankChunkSizeV3 = 2;
constexpr uint32_t kAlphaChannelChunkSizeV3 = 292;

// Reads block 6, whose header was just read, and delivers it (101 without
// lpfnPutSelection). 331 for a short block or chunk, or stored pixels that
// do not lie inside the selection.
void ReadSelectionBlock(SLmdDecodeContext& context, tSFILEREQUEST& request, SLmdBlockHeader& header);
// Reads block 7 and delivers its channels, or passes over them when the
// host does not want them. 331 for a count of 0, a block 8 outside the bank,
// a chunk that does not hold its name and rectangles, or stored pixels
// outside the document rectangle.
void ReadAlphaBank(SLmdDecodeContext& context, tSFILEREQUEST& request, SLmdBlockHeader& header);

// Fetches the selection and writes block 6 when there is one (a host
// without lpfnGetSelection has none). 101 for an image that is not the size
// of its rectangle.
void WriteSelection(SLmdWriteContext& context, tSFILEREQUEST& request);
// Writes block 7 with `count` channels fetched one by one (nothing for 0).
// 101 for a channel whose pixels do not fit its rectangle.
void WriteAlphaChannels(SLmdWriteContext& context, tSFILEREQUEST& request, uint32_t count,
                        const SGraphicAttributes& attributes);

}  // namespace lmd
