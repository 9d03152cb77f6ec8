// Channel compression: every stored channel is packed as it is (code 0), with
// the format's run-length code (1) or as one zlib stream (2). One channel is
// one compressed unit: the compressor is begun before its first row and ended
// after its last, and the reader asks for the same row lengths.
//
// The reader is bounded by the channel's stored bytes: it never reads past
// them, and a stream that ends before the rows are filled, or that still
// holds data once they are, is bad data (331). Failures throw a CQException.
//
// The buffers are the codec's own: run-length output and read-ahead in
// 10240-byte pieces; zlib streams inflated by ISA-L over 64 KiB of input at a
// time, and deflated whole by libdeflate when the channel's size is known and
// not too large (any zlib inflates the result), else by zlib row by row.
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
// zlib input read at a time.
constexpr uint32_t kInflateInputSize = 65536;
// The largest channel compressed in one piece: it and its output are held
// beside the image while it is written.
constexpr uint64_t kWholeChannelLimit = uint64_t(64) << 20;

struct SChannelCompressor;
struct SChannelDecompressor;

// The writer of one channel at the file's current position. The state lives
// in one memory-manager block for codes 1 and 2 (101 for any other code,
// 102 without memory, 203 when zlib refuses to start).
class CChannelCompressor {
public:
    // `total` is the bytes the channel's rows add up to, when the caller knows
    // them: a zlib channel of at most kWholeChannelLimit bytes is gathered and
    // compressed in one piece at the end.
    CChannelCompressor(vcQFile& file, uint16_t code, uint64_t total = 0);
    ~CChannelCompressor();
    CChannelCompressor(const CChannelCompressor&) = delete;
    CChannelCompressor& operator=(const CChannelCompressor&) = delete;

    // One row; run-length packets never cross its end. Row by row, the last
    // row of a zlib channel is followed by a full flush of the stream.
    void CompressChannelBytes(const uint8_t* bytes, uint32_t count, bool lastRow);
    // Writes what is pending and finishes the zlib stream; 101 when a
    // gathered channel did not get the bytes announced.
    void EndChannelCompression();

private:
    vcQFile& m_file;
    uint16_t m_wCode;
    QmmHandle m_hState;
    CLockAccessorEx m_oLock;
    SChannelCompressor* m_pState = nullptr;
    QmmHandle m_hWhole;  // the gathered channel
    CLockAccessorEx m_oWholeLock;
    uint8_t* m_pWhole = nullptr;
    uint64_t m_nWhole = 0;  // bytes announced
    uint64_t m_nGathered = 0;
};

// The reader of one channel whose `stored` bytes begin at `start` (by
// default the file's current position). It keeps its own place in the file,
// so that several channels can be read side by side. Ending it checks that a
// zlib stream is complete and leaves the file right after the bytes the
// channel used, so that data whose stored length is not recorded (tiles,
// grey maps) can be followed by more.
class CChannelDecompressor {
public:
    CChannelDecompressor(vcQFile& file, uint16_t code, uint32_t stored);
    CChannelDecompressor(vcQFile& file, uint16_t code, uint32_t stored, uint32_t start);
    ~CChannelDecompressor();
    CChannelDecompressor(const CChannelDecompressor&) = delete;
    CChannelDecompressor& operator=(const CChannelDecompressor&) = delete;

    // Fills exactly `count` bytes, or throws.
    void DecompressChannelBytes(uint8_t* destination, uint32_t count);
    // 331 when a zlib stream does not end within the stored bytes or would
    // produce more than was asked for.
    void EndChannelDecompression();

private:
    // Reads the next stored bytes, at most `room`, at the reader's own place; 331 when none are left.
    uint32_t ReadStored(uint8_t* buffer, uint32_t room);
    void GiveBack(uint32_t unused);
    void Inflate(uint8_t* destination, uint32_t count);

    vcQFile& m_file;
    uint16_t m_wCode;
    uint32_t m_nStoredLeft;  // stored bytes not yet read from the file
    uint32_t m_nPosition;    // where the next of them lies
    QmmHandle m_hState;
    CLockAccessorEx m_oLock;
    SChannelDecompressor* m_pState = nullptr;
};

}  // namespace lmd
