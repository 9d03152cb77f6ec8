#include "native/lmdpixel.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "framework/files/QFile.h"
#include "platform/errors/QuorErrors.h"

namespace lmd {

struct SChannelCompressor {
    z_stream oStream;  // allocator fields zero: zlib's own allocation
    uint32_t nPending;  // run-length bytes waiting in the buffer
    bool bZlibOpen;
    uint8_t abOutput[kChannelBufferSize];
};

// Not zero-filled (tiles make one a tile): every field is set before it is read.
struct SChannelDecompressor {
    inflate_state oInflate;
    uint32_t nNext;  // run-length: next unread byte of the read-ahead
    uint32_t nAvailable;
    bool bStreamEnd;
    uint8_t abInput[kInflateInputSize];  // the run-length read-ahead uses its first 10240 bytes
};

namespace {

template <class TState>
TState* AllocateState(QmmHandle& handle, CLockAccessorEx& lock, UINT flags) {
    handle = _QMM_GlobalAlloc(flags, sizeof(TState), QMM_HERE);
    if (!handle) ThrowQuorError(eErrOutOfMemory);
    void* address = lock.Lock(handle, 0, 0, QMM_HERE);
    if (!address) ThrowQuorError(eErrOutOfMemory);
    return static_cast<TState*>(address);
}

void CheckCode(uint16_t code) {
    if (code > eChannelCompressionZlib) ThrowQuorError(eErrInvalidParameter);
}

// libdeflate's level 6 packs channels smaller than zlib's default level, in about half the time.
constexpr int kDeflateLevel = 6;

void WriteAll(vcQFile& file, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const uint32_t n = uint32_t(std::min<size_t>(count, 0x40000000));
        file.Write(const_cast<uint8_t*>(bytes), n);
        bytes += n;
        count -= n;
    }
}

// Puts the file at an absolute position below 4 GiB (one signed seek reaches half of that).
void MoveTo(vcQFile& file, uint32_t position) {
    const uint32_t at = file.Seek(0, vcQFile::eSeekCurrent);
    if (at == position) return;
    if (position > at && position - at <= 0x7FFFFFFFu) {
        file.Seek(int32_t(position - at), vcQFile::eSeekCurrent);
        return;
    }
    if (at > position && at - position <= 0x7FFFFFFFu) {
        file.Seek(-int32_t(at - position), vcQFile::eSeekCurrent);
        return;
    }
    file.Seek(0, vcQFile::eSeekBegin);
    for (uint32_t left = position; left > 0;) {
        const uint32_t step = std::min<uint32_t>(left, 0x7FFFFFFF);
        file.Seek(int32_t(step), vcQFile::eSeekCurrent);
        left -= step;
    }
}

}  // namespace

// --- Writing -----------------------------------------------------------------

CChannelCompressor::CChannelCompressor(vcQFile& file, uint16_t code, uint64_t total) : m_file(file), m_wCode(code) {
    CheckCode(code);
    if (code == eChannelCompressionNone) return;
    if (code == eChannelCompressionZlib && total > 0 && total <= kWholeChannelLimit) {
        // Filled row by row before anything reads it.
        m_hWhole = _QMM_GlobalAlloc(GMEM_MOVEABLE, size_t(total), QMM_HERE);
        if (!m_hWhole) ThrowQuorError(eErrOutOfMemory);
        m_pWhole = static_cast<uint8_t*>(m_oWholeLock.Lock(m_hWhole, 0, 0, QMM_HERE));
        if (!m_pWhole) ThrowQuorError(eErrOutOfMemory);
        m_nWhole = total;
        return;
    }
    m_pState = AllocateState<SChannelCompressor>(m_hState, m_oLock, GHND);
    if (code == eChannelCompressionZlib) {
        z_stream& z = m_pState->oStream;
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            ThrowQuorError(eErrFileWrite);
        m_pState->bZlibOpen = true;
        z.next_out = m_pState->abOutput;
        z.avail_out = kChannelBufferSize;
    }
}

CChannelCompressor::~CChannelCompressor() {
    if (m_pState && m_pState->bZlibOpen) deflateEnd(&m_pState->oStream);
    m_oLock.Unlock();
    if (m_hState) _QMM_GlobalFree(m_hState, QMM_HERE);
    m_oWholeLock.Unlock();
    if (m_hWhole) _QMM_GlobalFree(m_hWhole, QMM_HERE);
}

namespace {

void WriteOutputBuffer(vcQFile& file, uint8_t* buffer, uint32_t count) {
    if (count) file.Write(buffer, count);
}

// Appends run-length output, writing the buffer each time it fills.
void BufferOutputBytes(vcQFile& file, SChannelCompressor& state, const uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        const uint32_t n = std::min(count, kChannelBufferSize - state.nPending);
        std::memcpy(state.abOutput + state.nPending, bytes, n);
        state.nPending += n;
        bytes += n;
        count -= n;
        if (state.nPending == kChannelBufferSize) {
            WriteOutputBuffer(file, state.abOutput, kChannelBufferSize);
            state.nPending = 0;
        }
    }
}

void PackRow(vcQFile& file, SChannelCompressor& state, const uint8_t* s, uint32_t r) {
    while (r > 0) {
        const uint32_t max = std::min<uint32_t>(r, 127);
        uint32_t n = 1;
        while (n < max && s[n] == s[0]) ++n;
        if (n >= 2) {
            const uint8_t packet[2] = {uint8_t(0x80 | n), s[0]};
            BufferOutputBytes(file, state, packet, 2);
        } else {
            // A literal run ends with the first byte of an equal pair.
            while (n < max && s[n] != s[n - 1]) ++n;
            const uint8_t control = uint8_t(n);
            BufferOutputBytes(file, state, &control, 1);
            BufferOutputBytes(file, state, s, n);
        }
        s += n;
        r -= n;
    }
}

// Runs deflate until it has taken all input and, when flushing, has room left over.
void Deflate(vcQFile& file, SChannelCompressor& state, int flush) {
    z_stream& z = state.oStream;
    for (;;) {
        if (z.avail_out == 0) {
            WriteOutputBuffer(file, state.abOutput, kChannelBufferSize);
            z.next_out = state.abOutput;
            z.avail_out = kChannelBufferSize;
        }
        const int result = deflate(&z, flush);
        if (result == Z_STREAM_END) return;
        if (result != Z_OK && result != Z_BUF_ERROR) ThrowQuorError(eErrFileWrite);
        if (z.avail_in == 0 && z.avail_out != 0 && flush != Z_FINISH) return;
    }
}

}  // namespace

void CChannelCompressor::CompressChannelBytes(const uint8_t* bytes, uint32_t count, bool lastRow) {
    if (count == 0) return;
    if (!bytes) ThrowQuorError(eErrInvalidParameter);
    if (m_pWhole) {
        if (count > m_nWhole - m_nGathered) ThrowQuorError(eErrInvalidParameter);
        std::memcpy(m_pWhole + m_nGathered, bytes, count);
        m_nGathered += count;
        return;
    }
    switch (m_wCode) {
        case eChannelCompressionNone:
            m_file.Write(const_cast<uint8_t*>(bytes), count);
            return;
        case eChannelCompressionRLE:
            PackRow(m_file, *m_pState, bytes, count);
            return;
        default: {
            z_stream& z = m_pState->oStream;
            z.next_in = const_cast<Bytef*>(bytes);
            z.avail_in = count;
            Deflate(m_file, *m_pState, lastRow ? Z_FULL_FLUSH : Z_NO_FLUSH);
            z.next_in = nullptr;
            return;
        }
    }
}

void CChannelCompressor::EndChannelCompression() {
    if (m_pWhole) {
        if (m_nGathered != m_nWhole) ThrowQuorError(eErrInvalidParameter);
        struct SCompressor {
            libdeflate_compressor* p = libdeflate_alloc_compressor(kDeflateLevel);
            ~SCompressor() { libdeflate_free_compressor(p); }
        } compressor;
        if (!compressor.p) ThrowQuorError(eErrOutOfMemory);
        const size_t bound = libdeflate_zlib_compress_bound(compressor.p, size_t(m_nWhole));
        QmmHandle out = _QMM_GlobalAlloc(GMEM_MOVEABLE, bound, QMM_HERE);
        if (!out) ThrowQuorError(eErrOutOfMemory);
        CLockAccessorEx lock;
        auto* packed = static_cast<uint8_t*>(lock.Lock(out, 0, 0, QMM_HERE));
        if (!packed) ThrowQuorError(eErrOutOfMemory);
        const size_t n = libdeflate_zlib_compress(compressor.p, m_pWhole, size_t(m_nWhole), packed, bound);
        if (n == 0) ThrowQuorError(eErrFileWrite);
        WriteAll(m_file, packed, n);
        m_nWhole = m_nGathered = 0;
        m_pWhole = nullptr;
        return;
    }
    if (!m_pState) return;
    if (m_wCode == eChannelCompressionRLE) {
        WriteOutputBuffer(m_file, m_pState->abOutput, m_pState->nPending);
        m_pState->nPending = 0;
        return;
    }
    if (!m_pState->bZlibOpen) return;
    Deflate(m_file, *m_pState, Z_FINISH);
    z_stream& z = m_pState->oStream;
    WriteOutputBuffer(m_file, m_pState->abOutput, kChannelBufferSize - z.avail_out);
    m_pState->bZlibOpen = false;
    if (deflateEnd(&z) != Z_OK) ThrowQuorError(eErrFileWrite);
}

// --- Reading -----------------------------------------------------------------

CChannelDecompressor::CChannelDecompressor(vcQFile& file, uint16_t code, uint32_t stored)
    : CChannelDecompressor(file, code, stored, file.Seek(0, vcQFile::eSeekCurrent)) {}

CChannelDecompressor::CChannelDecompressor(vcQFile& file, uint16_t code, uint32_t stored, uint32_t start)
    : m_file(file), m_wCode(code), m_nStoredLeft(stored), m_nPosition(start) {
    CheckCode(code);
    if (code == eChannelCompressionNone) return;
    m_pState = AllocateState<SChannelDecompressor>(m_hState, m_oLock, GMEM_MOVEABLE);
    m_pState->nNext = m_pState->nAvailable = 0;
    m_pState->bStreamEnd = false;
    if (code == eChannelCompressionZlib) {
        inflate_state& z = m_pState->oInflate;
        isal_inflate_init(&z);
        z.crc_flag = ISAL_ZLIB;  // the header and the Adler-32 are checked
        z.next_in = m_pState->abInput;
        z.avail_in = 0;
    }
}

CChannelDecompressor::~CChannelDecompressor() {
    m_oLock.Unlock();
    if (m_hState) _QMM_GlobalFree(m_hState, QMM_HERE);
}

uint32_t CChannelDecompressor::ReadStored(uint8_t* buffer, uint32_t room) {
    if (m_nStoredLeft == 0) ThrowQuorError(eErrBadNativeData);
    const uint32_t n = std::min(m_nStoredLeft, room);
    // Another channel read side by side may have moved the file.
    MoveTo(m_file, m_nPosition);
    if (m_file.Read(buffer, n, true) != n) ThrowQuorError(eErrFileRead);
    m_nStoredLeft -= n;
    m_nPosition += n;
    return n;
}

void CChannelDecompressor::DecompressChannelBytes(uint8_t* destination, uint32_t count) {
    if (count == 0) return;
    if (!destination) ThrowQuorError(eErrInvalidParameter);
    if (m_wCode == eChannelCompressionNone) {
        // The row must lie inside the channel's stored bytes.
        if (count > m_nStoredLeft) ThrowQuorError(eErrBadNativeData);
        ReadStored(destination, count);
        return;
    }
    if (m_wCode == eChannelCompressionZlib) {
        Inflate(destination, count);
        return;
    }
    SChannelDecompressor& state = *m_pState;
    auto refill = [&] {
        state.nAvailable = ReadStored(state.abInput, kChannelBufferSize);
        state.nNext = 0;
    };
    uint32_t remaining = count;
    while (remaining > 0) {
        if (state.nNext == state.nAvailable) refill();
        const uint8_t c = state.abInput[state.nNext++];
        if (c <= 0x80) {
            // Checked at the write: a packet never reaches past the row.
            if (c > remaining) ThrowQuorError(eErrBadNativeData);
            for (uint32_t done = 0; done < c;) {
                if (state.nNext == state.nAvailable) refill();
                const uint32_t n = std::min<uint32_t>(c - done, state.nAvailable - state.nNext);
                std::memcpy(destination + done, state.abInput + state.nNext, n);
                state.nNext += n;
                done += n;
            }
            destination += c;
            remaining -= c;
        } else {
            const uint32_t n = c - 0x80u;
            if (n > remaining) ThrowQuorError(eErrBadNativeData);
            if (state.nNext == state.nAvailable) refill();
            std::memset(destination, state.abInput[state.nNext++], n);
            destination += n;
            remaining -= n;
        }
    }
}

// Inflates straight into the destination, never more than was asked for.
void CChannelDecompressor::Inflate(uint8_t* destination, uint32_t count) {
    SChannelDecompressor& state = *m_pState;
    inflate_state& z = state.oInflate;
    if (state.bStreamEnd) ThrowQuorError(eErrBadNativeData);
    z.next_out = destination;
    z.avail_out = count;
    while (z.avail_out > 0) {
        // The inflater may hold input it has taken and output it has made: it is called until it stalls.
        if (z.avail_in == 0 && m_nStoredLeft > 0) {
            z.avail_in = ReadStored(state.abInput, kInflateInputSize);
            z.next_in = state.abInput;
        }
        const uint32_t in = z.avail_in, out = z.avail_out;
        const int result = isal_inflate(&z);
        if (result < 0 || result == ISAL_NEED_DICT) ThrowQuorError(eErrBadNativeData);
        if (z.block_state == ISAL_BLOCK_FINISH) {
            state.bStreamEnd = true;
            if (z.avail_out > 0) ThrowQuorError(eErrBadNativeData);  // the stream ended short of the channel
            break;
        }
        // No progress: the stored bytes ran out, or it will not take what it has.
        if (z.avail_in == in && z.avail_out == out) ThrowQuorError(eErrBadNativeData);
    }
    z.next_out = nullptr;
}

void CChannelDecompressor::EndChannelDecompression() {
    if (!m_pState) return;
    SChannelDecompressor& state = *m_pState;
    if (m_wCode == eChannelCompressionRLE) {
        GiveBack(state.nAvailable - state.nNext);
        state.nNext = state.nAvailable = 0;
        return;
    }
    inflate_state& z = state.oInflate;
    // The stream's end and check value may lie beyond the input read so far:
    // they are read too, and any further output is data the channel cannot hold.
    while (!state.bStreamEnd) {
        uint8_t extra;
        z.next_out = &extra;
        z.avail_out = 1;
        if (z.avail_in == 0 && m_nStoredLeft > 0) {
            z.avail_in = ReadStored(state.abInput, kInflateInputSize);
            z.next_in = state.abInput;
        }
        const uint32_t in = z.avail_in;
        const int result = isal_inflate(&z);
        if (z.avail_out == 0 || result < 0 || result == ISAL_NEED_DICT) ThrowQuorError(eErrBadNativeData);
        if (z.block_state == ISAL_BLOCK_FINISH) state.bStreamEnd = true;
        else if (z.avail_in == in) ThrowQuorError(eErrBadNativeData);
    }
    // Whole bytes the inflater holds beyond the stream's end are not the channel's.
    GiveBack(z.avail_in + uint32_t(z.read_in_length / 8));
    z.avail_in = 0;
    z.read_in_length = 0;
}

void CChannelDecompressor::GiveBack(uint32_t unused) {
    m_nPosition -= unused;
    m_nStoredLeft += unused;
    // The file stands right after the channel's bytes.
    MoveTo(m_file, m_nPosition);
}

}  // namespace lmd
