// Block 1, the creator block: the document's texts and dates as a list of
// fields (no chunk): title (0), creation and modification time (1, 2),
// artist (3), copyright (4), description (5) and two further values (6, 7).
// Texts are stored without their terminator; an empty text is not stored.
#pragma once

#include "framework/host/FileRequest.h"
#include "native/lmdcontainer.h"

struct SCreatorData;

namespace lmd {

constexpr uint16_t kCreatorBlock = 1;

// Reads block 1, whose header was just read, and hands the record to the host
// (lpfnPutCreatorData, required). A text longer than its member is cut to the
// member and stays terminated; a number whose field is not 4 bytes is passed
// over; an unknown field adds warning 342.
void ReadCreatorBlock(SLmdDecodeContext& context, tSFILEREQUEST& request, const SLmdBlockHeader& header);

// The field list alone, over `length` bytes at the current position; shared
// by every version's creator block.
void ReadCreatorFields(SLmdDecodeContext& context, uint32_t length, SCreatorData& creator);
void WriteCreatorFields(vcQFile& file, const SCreatorData& creator);
// Fetches the host's record (lpfnGetCreatorData, required); nothing is written.
void FetchCreatorData(tSFILEREQUEST& request, SCreatorData& creator);
// Writes block 1 from the fetched record and ticks one step (100 on a cancel).
void WriteCreatorBlock(SLmdWriteContext& context, const SCreatorData& creator);

}  // namespace lmd
