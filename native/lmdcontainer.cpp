/*
 * Walks and builds the nested structure of a native document: a file header, then marked blocks
 * whose bodies hold a length-prefixed chunk, fields and further blocks. The file position is the
 * state these functions share, so a header is read first, then its chunk, and the caller then
 * skips or seeks to the body's end. Version 3 has a longer block header that carries the chunk
 * length itself, and so gets its own readers and writers. Writing goes the other way: a header
 * with a provisional length, the body, then a return to fill in the real length. Damage and
 * cancelling leave most readers as exceptions.
 */
#include "native/lmdcontainer.h"

#include <algorithm>
#include <cstring>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "pixel/RowIterator.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/progress/StatusControl.h"

namespace lmd {

// All 28 bytes are compared, the closing line feed, 0x1A and zero included, so this is a byte
// array to be matched by size and not a string.
const uint8_t kFileSignature[kSignatureSize] = {'L', 'u', 'm', 'o', 'r', 'a', ' ', 'A', 'r', 't', 'd', 'e', 's', 'k',
                                                ' ', 'I', 'm', 'a', 'g', 'e', ' ', 'F', 'i', 'l', 'e', 0x0A, 0x1A, 0};

namespace {

constexpr uint8_t kBlockMarker[4] = {'~', 'B', 'K', 0};
constexpr uint8_t kFieldMarker[4] = {'~', 'F', 'L', 0};
// Seek takes a signed 32-bit offset, so longer moves are made in steps of at most this size.
constexpr uint32_t kMaxSeekStep = 0x7FFFFFFF;

// What remains of the file after the current position.
uint32_t BytesLeft(vcQFile& file, uint32_t fileSize) {
    const uint32_t position = FilePosition(file);
    // A position past the end gives 0; the plain subtraction would wrap to a huge remainder.
    return position < fileSize ? fileSize - position : 0;
}

// A block or field header: the marker, the id and the length; 202 for another marker.
void ReadHeader10(vcQFile& file, const uint8_t marker[4], uint8_t signature[4], uint16_t& id, uint32_t& length) {
    // Four marker bytes, a 16-bit id and a 32-bit length, both little-endian. The outputs are
    // filled before the marker is compared, so they hold the bytes found even when this throws.
    uint8_t bytes[10];
    ReadBytes(file, bytes, sizeof bytes);
    std::memcpy(signature, bytes, 4);
    id = LoadLE16(bytes + 4);
    length = LoadLE32(bytes + 6);
    if (std::memcmp(signature, marker, 4) != 0) ThrowQuorError(eErrFileRead);
}

void WriteHeader10(vcQFile& file, const uint8_t marker[4], uint16_t id, uint32_t length) {
    uint8_t bytes[10];
    std::memcpy(bytes, marker, 4);
    StoreLE16(bytes + 4, id);
    StoreLE32(bytes + 6, length);
    WriteBytes(file, bytes, sizeof bytes);
}

}  // namespace

uint32_t FilePosition(vcQFile& file) { return file.Seek(0, vcQFile::eSeekCurrent); }

// Moves relative to the current position. A count of 0x90000000 goes as 0x7FFFFFFF and then
// 0x10000001, as neither step may exceed a signed offset.
void SeekForward(vcQFile& file, uint32_t count) {
    while (count > 0) {
        const uint32_t step = std::min(count, kMaxSeekStep);
        file.Seek(static_cast<int32_t>(step), vcQFile::eSeekCurrent);
        count -= step;
    }
}

// Goes to the start and then forward, which reaches positions above 2 GB that one signed offset
// could not express.
void SeekTo(vcQFile& file, uint32_t position) {
    file.Seek(0, vcQFile::eSeekBegin);
    SeekForward(file, position);
}

void ReadBytes(vcQFile& file, void* buffer, uint32_t count) {
    // A short read counts as a failure, so callers may use the whole buffer afterwards. A count of
    // 0 does not touch the file.
    if (count && file.Read(buffer, count, true) != count) ThrowQuorError(eErrFileRead);
}

// Expects the file at its very start and leaves it behind the header. The caller's optional copy
// is filled only after the checks pass. A major version 5 with minor version 1 loads as
// 0x00010005, and that whole number is held against the limits.
uint16_t CheckFileHeader(vcQFile& file, uint8_t* header) {
    uint8_t bytes[kFileHeaderSize];
    ReadBytes(file, bytes, sizeof bytes);
    // Bytes 28 to 31 are not compared; the minor version counts with the major one.
    const uint32_t version = LoadLE32(bytes + 32);
    if (std::memcmp(bytes, kFileSignature, kSignatureSize) != 0 || version < kMinVersion || version > kMaxVersion)
        ThrowQuorError(eErrBadNativeData);
    if (header) std::memcpy(header, bytes, sizeof bytes);
    return static_cast<uint16_t>(version);
}

// With end 100 and n 10, position 95 leaves 5 bytes and gives true; position 104 wraps to
// 4294967292 and gives false.
bool FewerBytesLeft(vcQFile& file, uint32_t end, uint32_t n) {
    // Unsigned: a position past the end reads as plenty left, and the next header read fails.
    return end - FilePosition(file) < n;
}

void ReadBlockHeader(vcQFile& file, SLmdBlockHeader& header) {
    header = SLmdBlockHeader();
    ReadHeader10(file, kBlockMarker, header.szSignature, header.wBlockId, header.dwLength);
    // Taken after the header bytes, so it marks the first byte of the body, from which the body's
    // end is reckoned.
    header.dwBodyStart = FilePosition(file);
}

// The version 3 header has 14 bytes: marker, id, chunk length, then body length. The body length
// includes the chunk, so a chunk of 24 in a body of 20 is rejected as bad data.
void ReadBlockHeaderV3(vcQFile& file, SLmdBlockHeader& header) {
    header = SLmdBlockHeader();
    uint8_t bytes[kBlockHeaderSizeV3];
    ReadBytes(file, bytes, sizeof bytes);
    if (std::memcmp(bytes, kBlockMarker, 4) != 0) ThrowQuorError(eErrFileRead);
    std::memcpy(header.szSignature, bytes, 4);
    header.wBlockId = LoadLE16(bytes + 4);
    header.dwChunkLength = LoadLE32(bytes + 6);
    header.dwLength = LoadLE32(bytes + 10);
    header.dwBodyStart = FilePosition(file);
    if (header.dwChunkLength > header.dwLength) ThrowQuorError(eErrBadNativeData);
}

// Copies a chunk of known layout into the caller's buffer; the file must stand at the body's
// start. Asked for 24 bytes of a 30-byte chunk, it reads 24 and seeks over the last 6. A chunk
// shorter than asked for is bad data.
void LoadChunkV3(SLmdDecodeContext& context, const SLmdBlockHeader& header, uint8_t* out, uint32_t count) {
    vcQFile& file = *context.pFile;
    if (header.dwChunkLength < count) ThrowQuorError(eErrBadNativeData);
    // Only the known part is kept; the rest of a longer chunk is passed over.
    if (uint64_t(header.dwBodyStart) + header.dwChunkLength > context.dwFileSize) ThrowQuorError(eErrFileRead);
    ReadBytes(file, out, count);
    // The 64-bit check above has already held this sum against the file size, so it can be formed
    // in 32 bits here.
    SeekTo(file, header.dwBodyStart + header.dwChunkLength);
    ReportPosition(context);
}

// Peeks without consuming: the position is the same afterwards whatever the answer. Too little
// room, in the enclosing body or in the file, gives false and not an exception. Only the marker is
// looked at, not the id or the length, and the room asked for is that of the 10-byte header.
bool BlockHeaderFollows(vcQFile& file, uint64_t end) {
    const uint32_t at = FilePosition(file);
    const uint32_t size = file.GetFileSize();
    // The test of at against size comes before the subtraction, which would otherwise wrap for a
    // position past the end.
    if (end < uint64_t(at) + kBlockHeaderSize || at > size || size - at < kBlockHeaderSize) return false;
    uint8_t marker[4];
    ReadBytes(file, marker, sizeof marker);
    SeekTo(file, at);
    return std::memcmp(marker, kBlockMarker, sizeof marker) == 0;
}

void ReportPosition(SLmdDecodeContext& context) {
    if (!context.pStatus) return;
    // Progress is measured in file positions, so it follows skipped bytes as well as read ones. A
    // non-zero answer means the user cancelled, and the exception unwinds the whole read.
    if (context.pStatus->SetProgress(static_cast<int>(FilePosition(*context.pFile)))) ThrowQuorError(eErrUserAbort);
}

namespace {

// Reads a chunk whose size field was just read and checked into a new block.
QmmHandle ReadChunkInto(SLmdDecodeContext& context, uint32_t size, bool slices) {
    vcQFile& file = *context.pFile;
    // The size field was consumed by the check. Stepping back puts it into the memory block too,
    // because the size counts those four bytes and ChunkSize later reads them from there.
    file.Seek(-static_cast<int32_t>(kChunkSizeField), vcQFile::eSeekCurrent);
    QmmHandle chunk = _QMM_GlobalAlloc(GHND, size, QMM_HERE);
    if (!chunk) ThrowQuorError(eErrOutOfMemory);
    void* address = nullptr;
    CLockAccessor lock(chunk, address, 0, 0, QMM_HERE);
    if (!address) ThrowQuorError(eErrOutOfMemory);
    auto* bytes = static_cast<uint8_t*>(address);
    for (uint32_t done = 0; done < size;) {
        // In slices the host can cancel between two reads; otherwise the chunk is fetched in one
        // read without a report.
        const uint32_t slice = slices ? std::min(size - done, kChunkSlice) : size;
        ReadBytes(file, bytes + done, slice);
        done += slice;
        if (slices) ReportPosition(context);
    }
    return chunk;
}

// The chunk size at the current position, checked against the room that the
// enclosing body and the file leave; 0 passes for the caller to decide.
uint32_t ReadChunkSize(SLmdDecodeContext& context, uint64_t end) {
    vcQFile& file = *context.pFile;
    // Noted before the size field is read, since the size is counted from here.
    const uint32_t start = FilePosition(file);
    uint8_t bytes[kChunkSizeField];
    ReadBytes(file, bytes, sizeof bytes);
    const uint32_t size = LoadLE32(bytes);
    // The four bytes are consumed in this case too, so the file now stands behind the empty size
    // field.
    if (size == 0) return 0;
    // A chunk counts its own size field, and never reaches past its body or the file.
    const uint64_t room = std::min<uint64_t>(end > start ? end - start : 0,
                                             context.dwFileSize > start ? context.dwFileSize - start : 0);
    // With start 100, body end 120 and file size 110 the room is 10: a size of 12 is rejected, and
    // so is 3, which could not even hold its own field. This must come before the allocation, so
    // that a damaged size cannot ask for memory beyond what the file holds.
    if (size < kChunkSizeField || size > room) ThrowQuorError(eErrBadNativeData);
    return size;
}

}  // namespace

// A chunk size of 0 is accepted here and leaves hBody null; callers that need a chunk have to test
// for it. Afterwards the file stands behind the chunk, not at the body's end.
void LoadBlockChunk(SLmdDecodeContext& context, SLmdBlockHeader& header) {
    header.hBody = QMM_NULL;
    const uint32_t size = ReadChunkSize(context, header.BodyEnd());
    if (size == 0) return;
    header.hBody = ReadChunkInto(context, size, true);
}

// Loads the header and the chunk only; whatever follows the chunk inside the body is left for the
// caller to read or pass over.
void ReadBlock(SLmdDecodeContext& context, SLmdBlockHeader& header) {
    ReadBlockHeader(*context.pFile, header);
    LoadBlockChunk(context, header);
}

// Reads a block that must have the given id and lie inside an enclosing body ending at `end`. It
// returns the chunk's size and leaves the file behind the chunk, ready for nested blocks. In
// version 3 the size comes from the header and may be 0 when `minimum` is 0; in the other versions
// an empty chunk is an error.
uint32_t ReadNestedBlock(SLmdDecodeContext& context, SLmdBlockHeader& header, uint16_t id, uint64_t end,
                         uint32_t minimum) {
    vcQFile& file = *context.pFile;
    if (context.wVersion == kVersion3) {
        // FewerBytesLeft takes a 32-bit end. Without the clamp an end of 0x100000005 would be cut
        // down to 5.
        if (FewerBytesLeft(file, uint32_t(std::min<uint64_t>(end, 0xFFFFFFFFu)), kBlockHeaderSizeV3))
            ThrowQuorError(eErrBadNativeData);
        ReadBlockHeaderV3(file, header);
        if (header.wBlockId != id || header.BodyEnd() > end || header.dwChunkLength < minimum)
            ThrowQuorError(eErrBadNativeData);
        // The chunk lies inside its body; the body must lie inside the file before anything is allocated.
        if (header.BodyEnd() > context.dwFileSize) ThrowQuorError(eErrFileRead);
        if (header.dwChunkLength != 0) {
            QmmHandle chunk = _QMM_GlobalAlloc(GHND, header.dwChunkLength, QMM_HERE);
            if (!chunk) ThrowQuorError(eErrOutOfMemory);
            {
                void* address = nullptr;
                CLockAccessor lock(chunk, address, 0, 0, QMM_HERE);
                if (!address) ThrowQuorError(eErrOutOfMemory);
                auto* bytes = static_cast<uint8_t*>(address);
                for (uint32_t done = 0; done < header.dwChunkLength;) {
                    const uint32_t slice = std::min(header.dwChunkLength - done, kChunkSlice);
                    ReadBytes(file, bytes + done, slice);
                    done += slice;
                    ReportPosition(context);
                }
            }
            // Handed over only once the chunk is complete and the inner scope has ended the lock
            // on it.
            header.hBody = std::move(chunk);
        }
        return header.dwChunkLength;
    }
    if (FewerBytesLeft(file, uint32_t(std::min<uint64_t>(end, 0xFFFFFFFFu)), kBlockHeaderSize))
        ThrowQuorError(eErrBadNativeData);
    ReadBlockHeader(file, header);
    // A block without a body is refused before its chunk is loaded, as the size field would
    // otherwise be taken from the bytes of the next block.
    if (header.wBlockId != id || header.dwLength == 0 || header.BodyEnd() > end) ThrowQuorError(eErrBadNativeData);
    LoadBlockChunk(context, header);
    const uint32_t size = ChunkSize(header.hBody);
    // ChunkSize gives 0 for a null handle, so a missing chunk fails here even when `minimum` is 0.
    if (size < minimum || size == 0) ThrowQuorError(eErrBadNativeData);
    return size;
}

// For a chunk that stands without a block header of its own. Unlike LoadBlockChunk it treats a
// size of 0 as damage. The optional `size` is 0 until the chunk has been read completely.
QmmHandle LoadChunk(SLmdDecodeContext& context, uint64_t end, uint32_t minimum, uint32_t* size) {
    if (size) *size = 0;
    const uint32_t n = ReadChunkSize(context, end);
    if (n == 0 || n < minimum) ThrowQuorError(eErrBadNativeData);
    QmmHandle chunk = ReadChunkInto(context, n, false);
    if (size) *size = n;
    return chunk;
}

// Moves by the full body length from the current position, so it has to be called directly after
// the header was read. Once part of the body is consumed, use MoveToBodyEnd.
void SkipBlock(SLmdDecodeContext& context, const SLmdBlockHeader& header) {
    vcQFile& file = *context.pFile;
    // The file ends inside this body: the next header could never be read.
    if (header.dwLength > BytesLeft(file, context.dwFileSize)) ThrowQuorError(eErrFileRead);
    SeekForward(file, header.dwLength);
    // Every block, an empty one too, gives the host its chance to cancel.
    ReportPosition(context);
}

void NoteDamage(SLmdDecodeContext& context, QuorErrorCode code) {
    context.oReport.Damage(code, code);
}

// Works from any position, since it seeks to an absolute place; this passes over whatever a reader
// left unread in the body.
void MoveToBodyEnd(SLmdDecodeContext& context, const SLmdBlockHeader& header) {
    if (header.BodyEnd() > context.dwFileSize) ThrowQuorError(eErrFileRead);
    SeekTo(*context.pFile, static_cast<uint32_t>(header.BodyEnd()));
    ReportPosition(context);
}

// Takes the size from the chunk's first four bytes and not from the allocation, which may be
// larger than requested. Chunks of version 3 carry no such field, so their length has to come from
// the block header.
uint32_t ChunkSize(const QmmHandle& chunk) {
    if (!chunk || _QMM_GlobalSize(chunk) < kChunkSizeField) return 0;
    void* address = nullptr;
    CLockAccessor lock(chunk, address, 0, 0, QMM_HERE);
    if (!address) ThrowQuorError(eErrOutOfMemory);
    return LoadLE32(static_cast<const uint8_t*>(address));
}

void ReadFieldHeader(vcQFile& file, SLmdFieldHeader& header) {
    if (!TryReadFieldHeader(file, header)) ThrowQuorError(eErrFileRead);
}

// False means that the ten bytes were read but bear another marker; they stay consumed, and
// `header` holds what was found. A file too short for a header still throws.
bool TryReadFieldHeader(vcQFile& file, SLmdFieldHeader& header) {
    header = SLmdFieldHeader();
    uint8_t bytes[kFieldHeaderSize];
    ReadBytes(file, bytes, sizeof bytes);
    std::memcpy(header.szSignature, bytes, 4);
    header.wFieldId = LoadLE16(bytes + 4);
    header.dwLength = LoadLE32(bytes + 6);
    return std::memcmp(header.szSignature, kFieldMarker, 4) == 0;
}

void SkipField(vcQFile& file, const SLmdFieldHeader& header) { SeekForward(file, header.dwLength); }

// A record shorter than 14 bytes is passed over with `out` untouched, so the caller should set
// defaults first. Of a 20-byte record, 14 bytes are read and 6 skipped. The last of the four
// values is 16 bits wide in the file. In each case the file ends up behind the field.
void ReadFieldRecord14(vcQFile& file, const SLmdFieldHeader& header, uint32_t out[4]) {
    if (header.dwLength < 14) {
        SkipField(file, header);
        return;
    }
    uint8_t bytes[14];
    ReadBytes(file, bytes, sizeof bytes);
    SeekForward(file, header.dwLength - 14);
    out[0] = LoadLE32(bytes);
    out[1] = LoadLE32(bytes + 4);
    out[2] = LoadLE32(bytes + 8);
    out[3] = LoadLE16(bytes + 12);
}

// Steps from block to block on one level, starting at the current position, which must be a
// header; nested blocks are not searched. `headerSize` selects the version 3 header or the common
// one.
EBlockWalk FindBlock(vcQFile& file, uint16_t id, SLmdBlockHeader* found, uint32_t headerSize) {
    const uint32_t fileSize = file.GetFileSize();
    for (;;) {
        const uint32_t position = FilePosition(file);
        // Ending exactly on the file size is the regular end. Even one stray byte after the last
        // block goes on to a failing header read and counts as damage.
        if (position == fileSize) return EBlockWalk::eNotFound;
        SLmdBlockHeader header;
        try {
            if (headerSize == kBlockHeaderSizeV3)
                ReadBlockHeaderV3(file, header);
            else
                ReadBlockHeader(file, header);
        } catch (const CQException&) {
            return EBlockWalk::eDamaged;
        }
        // Tested before the id, so a block reported as found has its whole body inside the file.
        if (header.dwLength > BytesLeft(file, fileSize)) return EBlockWalk::eDamaged;
        if (header.wBlockId == id) {
            // Back to the start of the header: the caller reads the header again, while `found`
            // already describes it.
            SeekTo(file, position);
            if (found) *found = header;
            return EBlockWalk::eFound;
        }
        SeekForward(file, header.dwLength);
    }
}

// --- Writing -----------------------------------------------------------------

void InitBlockHeader(SLmdBlockHeader& header, uint16_t id) {
    header = SLmdBlockHeader();
    // BeginBlock and EndBlock write the marker from this field, so a header must pass through here
    // before it is used for writing.
    std::memcpy(header.szSignature, kBlockMarker, 4);
    header.wBlockId = id;
}

// Writes the header with length 0 to reserve its place. The caller keeps `start` for EndBlock;
// nested blocks must be ended before the one around them, because the end is taken from the file
// position.
void BeginBlock(vcQFile& file, SLmdBlockHeader& header, uint32_t& start) {
    start = FilePosition(file);
    WriteHeader10(file, header.szSignature, header.wBlockId, 0);
}

// The length excludes the header: start 100 and end 150 give 40. The file has to stand at the end
// of the body when this is called.
void EndBlock(vcQFile& file, uint32_t start, SLmdBlockHeader& header) {
    const uint32_t end = FilePosition(file);
    // Guards the subtraction below, which would wrap if the file stood before the end of the
    // header.
    if (end < start + kBlockHeaderSize) ThrowQuorError(eErrFileWrite);
    header.dwLength = end - start - kBlockHeaderSize;
    SeekTo(file, start);
    WriteHeader10(file, header.szSignature, header.wBlockId, header.dwLength);
    // Returns to the end so that the next block is appended and does not overwrite this body.
    SeekTo(file, end);
}

namespace {

void WriteHeaderV3(vcQFile& file, uint16_t id, uint32_t chunkLength, uint32_t bodyLength) {
    uint8_t bytes[kBlockHeaderSizeV3];
    std::memcpy(bytes, kBlockMarker, 4);
    StoreLE16(bytes + 4, id);
    StoreLE32(bytes + 6, chunkLength);
    StoreLE32(bytes + 10, bodyLength);
    WriteBytes(file, bytes, sizeof bytes);
}

}  // namespace

void BeginBlockV3(vcQFile& file, uint16_t id, uint32_t chunkLength, SLmdBlockHeader& header, uint32_t& start) {
    InitBlockHeader(header, id);
    header.dwChunkLength = chunkLength;
    start = FilePosition(file);
    // kChunkIsBody stands for a chunk that fills the whole body and whose length is not yet known.
    // The file gets 0 for now, while the header in memory keeps the mark for EndBlockV3 to
    // resolve.
    WriteHeaderV3(file, id, chunkLength == kChunkIsBody ? 0 : chunkLength, 0);
}

void EndBlockV3(vcQFile& file, uint32_t start, SLmdBlockHeader& header) {
    const uint32_t end = FilePosition(file);
    if (end < start + kBlockHeaderSizeV3) ThrowQuorError(eErrFileWrite);
    header.dwLength = end - start - kBlockHeaderSizeV3;
    if (header.dwChunkLength == kChunkIsBody) header.dwChunkLength = header.dwLength;
    SeekTo(file, start);
    WriteHeaderV3(file, header.wBlockId, header.dwChunkLength, header.dwLength);
    SeekTo(file, end);
}

// Puts the final chunk over the space reserved for it at the body's start, for chunks whose values
// are known only after the rest is written. The caller must have written dwChunkLength bytes there
// already, and that length must be a real one, not kChunkIsBody.
void EndBlockV3(vcQFile& file, uint32_t start, SLmdBlockHeader& header, const void* chunk) {
    const uint32_t end = FilePosition(file);
    if (end < start + kBlockHeaderSizeV3 + header.dwChunkLength) ThrowQuorError(eErrFileWrite);
    SeekTo(file, start + kBlockHeaderSizeV3);
    WriteBytes(file, chunk, header.dwChunkLength);
    // The other overload measures the body up to the current position. With start 100, chunk 24
    // and end 300 it must find 300 to get a length of 186; left behind the chunk at 138 it would
    // store 24.
    SeekTo(file, end);
    EndBlockV3(file, start, header);
}

void WriteBytes(vcQFile& file, const void* data, uint32_t count) {
    if (count) file.Write(const_cast<void*>(data), count);
}

// A count of 600 is written as 256, 256 and 88 bytes.
void WriteZeroBytes(vcQFile& file, uint32_t count) {
    static const uint8_t zeros[256] = {};
    while (count > 0) {
        const uint32_t n = std::min<uint32_t>(count, sizeof zeros);
        WriteBytes(file, zeros, n);
        count -= n;
    }
}

// The bytes not set here stay 0, among them the minor version, so CheckFileHeader reads back
// exactly `version` from its 32-bit field.
void WriteFileHeader(vcQFile& file, uint16_t version) {
    uint8_t bytes[kFileHeaderSize] = {};
    std::memcpy(bytes, kFileSignature, kSignatureSize);
    StoreLE16(bytes + 32, version);
    WriteBytes(file, bytes, sizeof bytes);
}

void WriteUInt32Field(vcQFile& file, uint16_t id, uint32_t value) {
    uint8_t data[4];
    StoreLE32(data, value);
    WriteHeader10(file, kFieldMarker, id, sizeof data);
    WriteBytes(file, data, sizeof data);
}

void WriteUInt16Field(vcQFile& file, uint16_t id, uint16_t value) {
    uint8_t data[2];
    StoreLE16(data, value);
    WriteHeader10(file, kFieldMarker, id, sizeof data);
    WriteBytes(file, data, sizeof data);
}

// An empty text writes no field at all, so a reader cannot tell it from an absent one. The text is
// stored without a terminator; its length is in the field header.
void WriteStringField(vcQFile& file, uint16_t id, const char* text) {
    if (!text) ThrowQuorError(eErrInvalidParameter);
    const size_t length = std::strlen(text);
    if (length == 0) return;
    if (length > 0xFFFFFFFFu - kFieldHeaderSize) ThrowQuorError(eErrInvalidParameter);
    WriteHeader10(file, kFieldMarker, id, static_cast<uint32_t>(length));
    WriteBytes(file, text, static_cast<uint32_t>(length));
}

// Writes a block that consists of its chunk alone and returns the body length. The bytes go out as
// given, so a chunk that needs a size field must already contain it.
uint32_t WriteChunkBlock(vcQFile& file, uint16_t id, const void* chunk, uint32_t size) {
    SLmdBlockHeader header;
    InitBlockHeader(header, id);
    uint32_t start = 0;
    BeginBlock(file, header, start);
    WriteBytes(file, chunk, size);
    EndBlock(file, start, header);
    return header.dwLength;
}

void WriteFieldHeader(vcQFile& file, uint16_t id, uint32_t length) { WriteHeader10(file, kFieldMarker, id, length); }

// The counterpart of ReadFieldRecord14; the field id is fixed at 1.
void WriteFieldRecord14(vcQFile& file, uint32_t a, uint32_t b, uint32_t c, uint16_t d) {
    uint8_t data[14];
    StoreLE32(data, a);
    StoreLE32(data + 4, b);
    StoreLE32(data + 8, c);
    StoreLE16(data + 12, d);
    WriteHeader10(file, kFieldMarker, 1, sizeof data);
    WriteBytes(file, data, sizeof data);
}

void WriteFieldRecord10(vcQFile& file, uint32_t a, uint32_t b, uint16_t c) {
    uint8_t data[10];
    StoreLE32(data, a);
    StoreLE32(data + 4, b);
    StoreLE16(data + 8, c);
    WriteHeader10(file, kFieldMarker, 2, sizeof data);
    WriteBytes(file, data, sizeof data);
}

// Works out how many steps the save will report; it must run before StepProgress, which relies on
// the counters set here. The counts have to match the steps the writers really take, or the
// display stops short or fills early.
void SetupProgress(const SGraphicAttributes& attributes, const CRowIterator* composite, SLmdWriteContext& context,
                   uint32_t extraSteps) {
    // Versions 3 to 5 count three colour steps for 24 bits only, and version 4 has no table step.
    const bool older = IsOlderLayout(context.wVersion);
    const uint64_t c = older ? (attributes.wBitCount == 24 ? 3 : 1) : attributes.wBitCount < 24 ? 1 : 3;
    const uint32_t flags = attributes.dwContentFlags;
    // 64-bit: a host's layer and alpha counts could otherwise wrap the total.
    const bool v3 = context.wVersion == kVersion3;
    // For a 24-bit picture with 2 layers in a version of the newer layout this gives 4 + (3 + 3) *
    // 2 = 16; version 4 gives 15.
    uint64_t steps = (context.wVersion == 4 || v3 ? 3 : 4) + (c + 3) * uint64_t(attributes.nLayerCount);
    if (flags & (1u << 29)) steps += 2;
    steps += extraSteps;
    if (v3) {
        // A thumbnail's channels, one step each.
        if (CRowIterator::IsValid(composite)) steps += composite->GetBitsPerPixel() == 24 ? 3 : 1;
    } else if (CRowIterator::IsValid(composite)) {
        steps += 1;
        if (flags & (1u << 25)) steps += 1;
    }
    if (!v3 && (flags & (1u << 26))) {
        steps += older ? 1 : c;
        // Bit 27 counts only together with bit 26.
        if (flags & (1u << 27)) steps += 1;
    }
    if (!context.pStatus) return;
    // The status object takes an int, hence the limit.
    const uint32_t total = static_cast<uint32_t>(std::min<uint64_t>(steps, 0x7FFFFFFF));
    context.pStatus->SetStepCount(static_cast<int>(total));
    context.nStepsTotal = total;
    // Starts at 1 because StepProgress compares with "not above the total": a total of 16 shows
    // steps 1 to 16.
    context.nStepsDone = 1;
}

// Returns true when the user cancels, without counting the step that was refused. Steps beyond the
// total are counted but not shown, so too many calls do no harm to the display.
bool StepProgress(SLmdWriteContext& context, uint32_t steps) {
    if (!context.pStatus) return false;
    for (uint32_t i = 0; i < steps; ++i) {
        if (context.nStepsDone <= context.nStepsTotal) {
            // Each step gets its own control, which is run to its full 100 and goes out of scope
            // before the next begins.
            CStatusControl step(context.pStatus);
            step.SetTotal(100);
            if (step.SetProgress(100)) return true;
        }
        ++context.nStepsDone;
    }
    return false;
}

// Turns a cancel into the abort exception, for writers that have no result to pass it on with.
void StepOrAbort(SLmdWriteContext& context, uint32_t steps) {
    if (StepProgress(context, steps)) ThrowQuorError(eErrUserAbort);
}

}  // namespace lmd
