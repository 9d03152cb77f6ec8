// Block 20, the table bank: the document's tables of named gradients, grey
// images and images. Its chunk {8, table count} is followed by one block 21
// per table, whose chunk {10, kind, entry count} is followed by that many
// entry blocks of the kind. Entries pass to and from the host one at a time
// through its table callbacks; no table is kept in memory.
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "native/lmdcontainer.h"

namespace lmd {

constexpr uint16_t kTableBankBlock = 20;
constexpr uint16_t kTableBlock = 21;
constexpr uint32_t kTableBankChunkSize = 8;
constexpr uint32_t kTableChunkSize = 10;

enum ETableKind : uint16_t { eTableGradients = 1, eTableGreyImages = 2, eTableImages = 3 };

// Reads the bank whose header the block loop has just read and delivers every
// entry (lpfnPutTableEntryA, B or C, required); a table of a kind this build
// does not know is passed over with warning 342. Leaves the file at the bank's end.
void ReadTableBank(SLmdDecodeContext& context, tSFILEREQUEST& request, const SLmdBlockHeader& header);
// Reads one block 21, which must end by `end`, and delivers its entries.
void ReadTable(SLmdDecodeContext& context, tSFILEREQUEST& request, uint64_t end);

// Asks the host for its three entry counts (required) and writes the tables
// that have entries; nothing when all are empty.
void WriteTableBank(tSFILEREQUEST& request, SLmdWriteContext& context);
void WriteGradientTable(SLmdWriteContext& context, tSFILEREQUEST& request, uint32_t count);
void WriteGreyImageTable(SLmdWriteContext& context, tSFILEREQUEST& request, uint32_t count);
void WriteImageTable(SLmdWriteContext& context, tSFILEREQUEST& request, uint32_t count);

}  // namespace lmd
