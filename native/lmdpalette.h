// Block 2, the palette block: a chunk {8, entry count n}, then n entries of
// four bytes in the host's order (blue, green, red, reserved). It stands at
// document level and inside the blocks of indexed pictures.
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "native/lmdcontainer.h"
#include "platform/memory/QMemory.h"

class CRowIterator;

namespace lmd {

constexpr uint16_t kPaletteBlock = 2;
constexpr uint32_t kPaletteChunkSize = 8;
constexpr uint32_t kPaletteChunkSizeV3 = 4;  // the count alone

// Reads the palette block whose header was just read, which must end by
// `end`: its entry count (at most what the block holds after its chunk, else
// 331) and its entries in a new block (empty for none). Leaves the file at the
// block's end.
QmmHandle ReadNestedPaletteBlock(SLmdDecodeContext& context, const SLmdBlockHeader& header, uint64_t end,
                                 uint32_t* count);

// Reads n entries at the current position into a new block (empty for none);
// the caller has bounded n by what its block holds.
QmmHandle ReadPaletteEntries(SLmdDecodeContext& context, uint32_t n);
// Hands a document palette to the host (lpfnPutPalette, required); a host
// that accepts the record takes its entries.
void DeliverPalette(tSFILEREQUEST& request, QmmHandle entries, uint32_t n);
// Reads the document's block 2 and delivers it (lpfnPutPalette, required);
// a host that accepts the record takes its entries.
void ReadPaletteBlock(SLmdDecodeContext& context, tSFILEREQUEST& request, const SLmdBlockHeader& header);

// Fetches the host's palette (lpfnGetPalette, required), writes it and hands
// it back (lpfnReleasePalette) whether or not the write succeeded.
void WriteDocumentPalette(SLmdWriteContext& context, tSFILEREQUEST& request);
// A palette block of `count` entries; 101 without entries.
void WritePaletteBlock(SLmdWriteContext& context, const uint8_t* entries, uint32_t count);
// The palette of an indexed buffer, or the 256 grey levels for an 8-bit grey
// one; 101 for a buffer without pixels.
void WriteBufferPaletteBlock(const CRowIterator& image, SLmdWriteContext& context);

}  // namespace lmd
