// Channel compression: every stored channel is packed as it is (code 0), with
// the format's run-length code (1) or as one zlib stream (2). One channel is
// one compressed unit: the compressor is begun before its first row and ended
// after its last, and the reader asks for the same row lengths.
//
// The reader is bounded by the channel's stored bytes: it never reads past
// them, and a stream that ends before the rows are filled, or that still
// holds data once they are, is bad data (331). Failures throw a CQException.
#pragma once

#include <cstdint>

#include "platform/memory/QMemory.h"

class vcQFile;

namespace lmd {

enum EChannelCompression : uint16_t {
    eChannelCompressionNone = 0,
    eChannelCompressionRLE = 1,
    eChannelCompressionZlib = 2,
};

constexpr uint32_t kChannelBufferSize = 10240;

struct SChannelCompressor;
struct SChannelDecompressor;

// The writer of one channel at the file's current position. The state lives
// in one memory-manager block for codes 1 and 2 (101 for any other code,
// 102 without memory, 203 when zlib refuses to start).
class CChannelCompressor {
public:
    CChannelCompressor(vcQFile& file, uint16_t code);
    ~CChannelCompressor();
    CChannelCompressor(const CChannelCompressor&) = delete;
    CChannelCompressor& operator=(const CChannelCompressor&) = delete;

    // One row; run-length packets never cross its end. The last row of the
    // channel is followed by a full flush of the zlib stream.
    void CompressChannelBytes(const uint8_t* bytes, uint32_t count, bool lastRow);
    // Writes what is pending and finishes the zlib stream.
    void EndChannelCompression();

private:
    vcQFile& m_file;
    uint16_t m_wCode;
    QmmHandle m_hState;
    CLockAccessorEx m_oLock;
    SChannelCompressor* m_pState = nullptr;
};

// The reader of one channel whose `stored` bytes begin at the file's current
// position. Ending it checks that a zlib stream is complete and leaves the
// file right after the bytes the channel used, so that data whose stored
// length is not recorded (tiles, grey maps) can be followed by more.
class CChannelDecompressor {
public:
    CChannelDecompressor(vcQFile& file, uint16_t code, uint32_t stored);
    ~CChannelDecompressor();
    CChannelDecompressor(const CChannelDecompressor&) = delete;
    CChannelDecompressor& operator=(const CChannelDecompressor&) = delete;

    // Fills exactly `count` bytes, or throws.
    void DecompressChannelBytes(uint8_t* destination, uint32_t count);
    // 331 when a zlib stream does not end within the stored bytes or would
    // produce more than was asked for.
    void EndChannelDecompression();

private:
    uint32_t ReadAhead(uint8_t* buffer);
    void GiveBackReadAhead(uint32_t unused);

    vcQFile& m_file;
    uint16_t m_wCode;
    uint32_t m_nStoredLeft;  // stored bytes not yet read from the file
    QmmHandle m_hState;
    CLockAccessorEx m_oLock;
    SChannelDecompressor* m_pState = nullptr;
};

}  // namespace lmd
