// The outer layout of a native document of versions 4 to 8 and the operations
// every block reader and writer moves through it with: the 36-byte file
// header, the tagged block ("~BK", id, body length), the chunk that opens most
// bodies (its u32 size counts itself), the "~FL" field, skipping, the decode
// warnings and the writer's progress steps.
//
// Every operation throws a CQException on failure; the entry points catch.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/host/DecodeWarnings.h"
#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"

class CRowIterator;
class CStatusControl;
class vcQFile;
struct SGraphicAttributes;

namespace lmd {

constexpr uint32_t kFileHeaderSize = 36;
constexpr uint32_t kSignatureSize = 28;  // the bytes the reader compares
constexpr uint16_t kMinVersion = 3;
constexpr uint16_t kMaxVersion = 8;
// Versions 4 and 5 share the container but differ in a few blocks.
inline bool IsVersion4Or5(uint16_t version) { return version == 4 || version == 5; }
// Versions 3 to 5 build and store 8 bits a component only.
inline bool IsOlderLayout(uint16_t version) { return version < 6; }
constexpr uint32_t kBlockHeaderSize = 10;
// Version 3 frames every block with a 14-byte header: id, chunk length, body length.
constexpr uint32_t kBlockHeaderSizeV3 = 14;
constexpr uint16_t kVersion3 = 3;
inline uint32_t BlockHeaderSizeOf(uint16_t version) { return version == kVersion3 ? kBlockHeaderSizeV3 : kBlockHeaderSize; }
constexpr uint32_t kFieldHeaderSize = 10;
constexpr uint32_t kChunkSizeField = 4;
// Chunks are read in slices so that progress and a cancel are seen in long bodies.
constexpr uint32_t kChunkSlice = 102400;
constexpr uint16_t kNoBlock = 0xFFFF;  // the block filter's "skip"

// The first 28 bytes of every document: the text, a line feed, 0x1A and 0.
extern const uint8_t kFileSignature[kSignatureSize];

struct SLmdBlockHeader {
    uint8_t szSignature[4] = {};
    uint16_t wBlockId = 0;
    uint32_t dwLength = 0;  // body bytes after the header
    uint32_t dwBodyStart = 0;  // file position of the body's first byte
    uint32_t dwChunkLength = 0;  // version 3 only: the leading record's length, given by the header
    QmmHandle hBody;           // the loaded first chunk; empty until LoadBlockChunk fills it

    uint64_t BodyEnd() const { return uint64_t(dwBodyStart) + dwLength; }
};

struct SLmdFieldHeader {
    uint8_t szSignature[4] = {};
    uint16_t wFieldId = 0;
    uint32_t dwLength = 0;
};

// The native reader's rule: both entries required, the report back whenever
// an image or thumbnail was read, and damage an error for a host that does not
// collect warnings.
constexpr SDecodeReportPolicy kLmdDecodeReport{EReportCalls::eRequired, true, EUncollectedDamage::eError};

struct SLmdDecodeContext {
    vcQFile* pFile = nullptr;
    CStatusControl* pStatus = nullptr;  // null: no progress is reported
    uint32_t dwFileSize = 0;
    uint16_t wCompression = 0;
    int32_t nHeight = 0;
    int32_t nWidth = 0;
    uint16_t wBitDepth = 0;
    bool bGreyscale = false;
    bool bCompositeWithImage = false;
    uint32_t nLayerCount = 0;
    uint16_t wCompositeCompression = 0;
    uint16_t wCompositeBitDepth = 0;
    uint16_t wVersion = 0;
    CDecodeWarnings oReport{kLmdDecodeReport};
};

// The three channel compression codes of a write context.
enum ELmdCompressionSlot { eCompressionGeneral = 0, eCompressionComposite = 1, eCompressionThumbnail = 2 };

struct SLmdWriteContext {
    vcQFile* pFile = nullptr;
    CStatusControl* pStatus = nullptr;
    uint32_t nStepsDone = 0;
    uint32_t nStepsTotal = 0;
    uint16_t wCompression[3] = {};
    uint32_t nColorChannels = 0;
    uint16_t wVersion = 0;
};

// --- Reading -----------------------------------------------------------------

uint32_t FilePosition(vcQFile& file);
// Moves forward by any u32 count (a signed seek reaches only half of that).
void SeekForward(vcQFile& file, uint32_t count);
void SeekTo(vcQFile& file, uint32_t position);
void ReadBytes(vcQFile& file, void* buffer, uint32_t count);

// Reads and checks the header at the file's start: 331 unless bytes 0 to 27
// are the signature and the u32 at 32 (major plus minor version) is 3 to 8.
// Copies the 36 bytes out when asked. Returns the major version.
uint16_t CheckFileHeader(vcQFile& file, uint8_t* header = nullptr);

// True when fewer than n bytes lie between the current position and `end`.
bool FewerBytesLeft(vcQFile& file, uint32_t end, uint32_t n);

// Resets the record and reads a block header; 202 without the "~BK" marker.
void ReadBlockHeader(vcQFile& file, SLmdBlockHeader& header);
// True when a block header ("~BK" and the rest of its 10 bytes) lies at the
// current position before `end`; the position does not change.
bool BlockHeaderFollows(vcQFile& file, uint64_t end);
// The 14-byte header of version 3; 202 without the marker. A chunk longer
// than the body is 331.
void ReadBlockHeaderV3(vcQFile& file, SLmdBlockHeader& header);
// Loads the first `count` bytes of a version 3 chunk (its length is in the
// header, at least `count`, else 331) and leaves the file after the chunk.
void LoadChunkV3(SLmdDecodeContext& context, const SLmdBlockHeader& header, uint8_t* out, uint32_t count);
// Loads the first chunk of the block whose header was just read into hBody.
// A size of 0 loads nothing. A size below 4, or beyond the block's body or
// the file, is 331; nothing is allocated before that check.
void LoadBlockChunk(SLmdDecodeContext& context, SLmdBlockHeader& header);
void ReadBlock(SLmdDecodeContext& context, SLmdBlockHeader& header);
// Reads a nested block that must have the id, a body ending by `end` (its
// parent's end) and a first chunk of at least `minimum` bytes, else 331.
// Returns the chunk's size; the chunk is in hBody. Version 3 reads the
// 14-byte header and a chunk of the header's chunk length (none for 0).
uint32_t ReadNestedBlock(SLmdDecodeContext& context, SLmdBlockHeader& header, uint16_t id, uint64_t end,
                         uint32_t minimum);
// Loads one further chunk at the current position that must end by `end`
// (the enclosing body's end): 331 for a size of 0, below `minimum` or past `end`.
QmmHandle LoadChunk(SLmdDecodeContext& context, uint64_t end, uint32_t minimum, uint32_t* size = nullptr);
// Moves past the body of the block whose header was just read, reporting the
// position (100 on a cancel); 202 when the body runs past the end of the file.
void SkipBlock(SLmdDecodeContext& context, const SLmdBlockHeader& header);
// Moves to the end of the body of a block being read; 202 when the body runs
// past the end of the file.
void MoveToBodyEnd(SLmdDecodeContext& context, const SLmdBlockHeader& header);
// The size field of a loaded chunk; 0 when none was loaded.
uint32_t ChunkSize(const QmmHandle& chunk);

void ReadFieldHeader(vcQFile& file, SLmdFieldHeader& header);
// The same, false in place of an error for bytes without the "~FL" marker.
bool TryReadFieldHeader(vcQFile& file, SLmdFieldHeader& header);
void SkipField(vcQFile& file, const SLmdFieldHeader& header);
// The (u32, u32, u32, u16) record of the field just introduced; a field
// shorter than 14 bytes is skipped whole and the outputs stay as they were.
void ReadFieldRecord14(vcQFile& file, const SLmdFieldHeader& header, uint32_t out[4]);

// Walks the fields of a body of `length` bytes starting at the current
// position: `field` reads a field it knows from its header (leaving the file
// at the field's end) and returns true, or returns false and the field is
// skipped with warning 342. A field that overruns the body is 331.
template <class FieldReader>
void ReadFieldList(SLmdDecodeContext& context, uint32_t length, FieldReader&& field);

// Reports the current position; 100 when the user cancelled.
void ReportPosition(SLmdDecodeContext& context);
// Damage that leaves what was delivered standing: a warning when the host
// collects warnings, else the request's error.
void NoteDamage(SLmdDecodeContext& context, QuorErrorCode code);

// The outcome of a walk over the top-level blocks after the header.
enum class EBlockWalk { eFound, eNotFound, eDamaged };
// Positions the file at the header of the first top-level block with the id
// (eFound), or tells that the blocks end exactly at the end of the file
// without one (eNotFound), or that a header is damaged or a body runs past
// the end (eDamaged). The file stands after its header when called.
EBlockWalk FindBlock(vcQFile& file, uint16_t id, SLmdBlockHeader* found = nullptr,
                     uint32_t headerSize = kBlockHeaderSize);

// --- Writing -----------------------------------------------------------------

void InitBlockHeader(SLmdBlockHeader& header, uint16_t id);
// Writes the header with its length still 0 and keeps the block's start.
void BeginBlock(vcQFile& file, SLmdBlockHeader& header, uint32_t& start);
// Back-patches the length from the current position and returns to it.
void EndBlock(vcQFile& file, uint32_t start, SLmdBlockHeader& header);
// Version 3: the chunk length is fixed here, or kChunkIsBody for a body of fields.
constexpr uint32_t kChunkIsBody = 0xFFFFFFFF;
void BeginBlockV3(vcQFile& file, uint16_t id, uint32_t chunkLength, SLmdBlockHeader& header, uint32_t& start);
void EndBlockV3(vcQFile& file, uint32_t start, SLmdBlockHeader& header);
// The same for a block whose chunk is known only once what follows it is
// written: the chunk (of the header's chunk length) goes into the room left for it.
void EndBlockV3(vcQFile& file, uint32_t start, SLmdBlockHeader& header, const void* chunk);
void WriteBytes(vcQFile& file, const void* data, uint32_t count);
// A whole block of one chunk; returns the body length written.
uint32_t WriteChunkBlock(vcQFile& file, uint16_t id, const void* chunk, uint32_t size);
void WriteZeroBytes(vcQFile& file, uint32_t count);
void WriteFileHeader(vcQFile& file, uint16_t version);
void WriteUInt32Field(vcQFile& file, uint16_t id, uint32_t value);
void WriteUInt16Field(vcQFile& file, uint16_t id, uint16_t value);
// The text without its terminator; nothing for an empty text, 101 for null.
void WriteStringField(vcQFile& file, uint16_t id, const char* text);
void WriteFieldHeader(vcQFile& file, uint16_t id, uint32_t length);
void WriteFieldRecord14(vcQFile& file, uint32_t a, uint32_t b, uint32_t c, uint16_t d);
void WriteFieldRecord10(vcQFile& file, uint32_t a, uint32_t b, uint16_t c);

// Sets the step total of a write from the attributes, the composite to be
// saved (or null) and the extra steps (one per alpha channel).
void SetupProgress(const SGraphicAttributes& attributes, const CRowIterator* composite, SLmdWriteContext& context,
                   uint32_t extraSteps);
// Completes n steps; true when the user cancelled.
bool StepProgress(SLmdWriteContext& context, uint32_t steps);
// The same, throwing 100 on a cancel.
void StepOrAbort(SLmdWriteContext& context, uint32_t steps);

// --- Template body ---------------------------------------------------------------

template <class FieldReader>
void ReadFieldList(SLmdDecodeContext& context, uint32_t length, FieldReader&& field) {
    vcQFile& file = *context.pFile;
    uint32_t remaining = length;
    while (remaining != 0) {
        // A field header or its data past the body would walk into the next block.
        if (remaining < kFieldHeaderSize) ThrowQuorError(eErrBadNativeData);
        SLmdFieldHeader header;
        ReadFieldHeader(file, header);
        if (header.dwLength > remaining - kFieldHeaderSize) ThrowQuorError(eErrBadNativeData);
        const uint32_t end = FilePosition(file) + header.dwLength;
        if (!field(header)) {
            context.oReport.Note(eErrUnknownBlockSkipped);
            SkipField(file, header);
        } else if (FilePosition(file) != end) {
            SeekTo(file, end);
        }
        ReportPosition(context);
        remaining -= kFieldHeaderSize + header.dwLength;
    }
}

}  // namespace lmd
