// The entries of a document's tables, each one block of its own: block 24, a
// named gradient with its colour and opacity stops; block 22, a named 8-bit
// grey image; block 23, a named image of any stored depth with its palette and
// an optional transparency. Entry images travel as channel blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "native/lmdcontainer.h"
#include "pixel/RowIterator.h"

// The records the table callbacks exchange, byte for byte with the host.
struct SGradientEntry {
    uint32_t dwSize = sizeof(SGradientEntry);
    uint32_t dwReserved4 = 0;
    SGradientData gradGradient{};
};

struct SGreyImageEntry {
    uint32_t dwSize = sizeof(SGreyImageEntry);
    char szName[513] = {};
    CRowIterator itImage;  // 8-bit grey
    uint8_t bReleaseAfterWrite = 0;  // exactly 1: the writer drops the image after writing it
};

struct SImageEntry {
    uint32_t dwSize = sizeof(SImageEntry);
    char szName[513] = {};
    CRowIterator itImage;
    CRowIterator itTransparency;  // optional, 8-bit grey
    uint8_t bReleaseAfterWrite = 0;  // nonzero: the writer drops both images after writing them
};

namespace lmd {

constexpr uint16_t kGreyImageEntryBlock = 22;
constexpr uint16_t kImageEntryBlock = 23;
constexpr uint16_t kGradientEntryBlock = 24;
constexpr uint32_t kGradientEntryFixed = 39;  // chunk bytes besides the name
constexpr uint32_t kGreyImageEntryFixed = 14;
constexpr uint32_t kImageEntryFixed = 17;
constexpr uint32_t kColorStopChunkSize = 12;
constexpr uint32_t kOpacityStopChunkSize = 9;
constexpr uint32_t kColorStopSize = 8;  // in memory
constexpr uint32_t kOpacityStopSize = 6;

// Opens a block of the id for writing with its first chunk; EndBlock closes it.
void BeginChunkBlock(vcQFile& file, uint16_t id, const uint8_t* chunk, uint32_t size, SLmdBlockHeader& header,
                     uint32_t& start);

// Empties a record for the next entry: the images are dropped (the host keeps
// its own references), the other members zeroed, the size set.
void ResetEntry(SGradientEntry& entry);
void ResetEntry(SGreyImageEntry& entry);
void ResetEntry(SImageEntry& entry);
// Drops the record's reference to each stop block and empties the stop lists.
void ReleaseGradientStops(SGradientData& gradient);

// Each reads the entry block at the current position, which must end by
// `end`, into the record; the file is left at the block's end. On failure the
// images the reader made are dropped; stop blocks already read stay in the
// record for the caller to release.
void ReadGradientEntry(SLmdDecodeContext& context, SGradientData& gradient, uint64_t end);
void ReadGreyImageEntry(SLmdDecodeContext& context, SGreyImageEntry& entry, uint64_t end);
void ReadImageEntry(SLmdDecodeContext& context, SImageEntry& entry, uint64_t end);

// The 33 bytes after a gradient's name (and, in a paint, its number): the
// fields and the two stop counts.
constexpr uint32_t kGradientFixedPart = 33;
void GetGradientFixed(const uint8_t* f, SGradientData& gradient, uint16_t& colourCount, uint16_t& opacityCount);
void PutGradientFixed(uint8_t* f, const SGradientData& gradient);
// Reads the stop chunks after a gradient, which must end by `end`, into its
// lists; a list that fails to read stays empty with count 0.
void ReadGradientStops(SLmdDecodeContext& context, uint64_t end, SGradientData& gradient, uint16_t colourCount,
                       uint16_t opacityCount);
// Appends the gradient's stop chunks; 101 when a list is missing or shorter than its count.
void AppendGradientStops(std::vector<uint8_t>& bytes, const SGradientData& gradient);

void WriteGradientEntry(SLmdWriteContext& context, const SGradientData& gradient);
// 101 unless the image is 8-bit grey; nothing is written then.
void WriteGreyImageEntry(SLmdWriteContext& context, SGreyImageEntry& entry);
// 101 without an image or with a transparency that is not 8-bit grey of the
// image's size; 103 for a format no reader takes back. Nothing is written then.
void WriteImageEntry(SLmdWriteContext& context, SImageEntry& entry);

}  // namespace lmd
