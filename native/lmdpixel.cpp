#include "native/lmdpixel.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "framework/QFile.h"
#include "platform/errors/QuorErrors.h"

namespace lmd {

struct SChannelCompressor {
    z_stream oStream;  // allocator fields zero: zlib's own allocation
    uint32_t nPending;  // run-length bytes waiting in the buffer
    bool bZlibOpen;
    uint8_t abOutput[kChannelBufferSize];
};

struct SChannelDecompressor {
    z_stream oStream;
    uint32_t nNext;  // run-length: next unread byte of the read-ahead
    uint32_t nAvailable;
    bool bZlibOpen;
    bool bStreamEnd;
    uint8_t abInput[kChannelBufferSize];
};

namespace {

template <class TState>
TState* AllocateState(QmmHandle& handle, CLockAccessorEx& lock) {
    handle = _QMM_GlobalAlloc(GHND, sizeof(TState), QMM_HERE);
    if (!handle) ThrowQuorError(eErrOutOfMemory);
    void* address = lock.Lock(handle, 0, 0, QMM_HERE);
    if (!address) ThrowQuorError(eErrOutOfMemory);
    return static_cast<TState*>(address);
}

void CheckCode(uint16_t code) {
    if (code > eChannelCompressionZlib) ThrowQuorError(eErrInvalidParameter);
}

}  // namespace

// --- Writing -----------------------------------------------------------------

CChannelCompressor::CChannelCompressor(vcQFile& file, uint16_t code) : m_file(file), m_wCode(code) {
    CheckCode(code);
    if (code == eChannelCompressionNone) return;
    m_pState = AllocateState<SChannelCompressor>(m_hState, m_oLock);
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
    : m_file(file), m_wCode(code), m_nStoredLeft(stored) {
    CheckCode(code);
    if (code == eChannelCompressionNone) return;
    m_pState = AllocateState<SChannelDecompressor>(m_hState, m_oLock);
    if (code == eChannelCompressionZlib) {
        if (inflateInit2(&m_pState->oStream, MAX_WBITS) != Z_OK) ThrowQuorError(eErrFileRead);
        m_pState->bZlibOpen = true;
    }
}

CChannelDecompressor::~CChannelDecompressor() {
    if (m_pState && m_pState->bZlibOpen) inflateEnd(&m_pState->oStream);
    m_oLock.Unlock();
    if (m_hState) _QMM_GlobalFree(m_hState, QMM_HERE);
}

// Reads the next piece of the stored bytes into the buffer; 331 when none are left.
uint32_t CChannelDecompressor::ReadAhead(uint8_t* buffer) {
    if (m_nStoredLeft == 0) ThrowQuorError(eErrBadNativeData);
    const uint32_t n = std::min(m_nStoredLeft, kChannelBufferSize);
    if (m_file.Read(buffer, n, true) != n) ThrowQuorError(eErrFileRead);
    m_nStoredLeft -= n;
    return n;
}

void CChannelDecompressor::DecompressChannelBytes(uint8_t* destination, uint32_t count) {
    if (count == 0) return;
    if (!destination) ThrowQuorError(eErrInvalidParameter);
    if (m_wCode == eChannelCompressionNone) {
        // The row must lie inside the channel's stored bytes.
        if (count > m_nStoredLeft) ThrowQuorError(eErrBadNativeData);
        if (m_file.Read(destination, count, true) != count) ThrowQuorError(eErrFileRead);
        m_nStoredLeft -= count;
        return;
    }
    SChannelDecompressor& state = *m_pState;
    if (m_wCode == eChannelCompressionRLE) {
        auto next = [&]() -> uint8_t {
            if (state.nNext == state.nAvailable) {
                state.nAvailable = ReadAhead(state.abInput);
                state.nNext = 0;
            }
            return state.abInput[state.nNext++];
        };
        uint32_t remaining = count;
        while (remaining > 0) {
            const uint8_t c = next();
            if (c <= 0x80) {
                // Checked at the write: a packet never reaches past the row.
                if (c > remaining) ThrowQuorError(eErrBadNativeData);
                for (uint32_t done = 0; done < c;) {
                    if (state.nNext == state.nAvailable) {
                        state.nAvailable = ReadAhead(state.abInput);
                        state.nNext = 0;
                    }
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
                std::memset(destination, next(), n);
                destination += n;
                remaining -= n;
            }
        }
        return;
    }
    // zlib: straight into the destination, never more than was asked for.
    z_stream& z = state.oStream;
    if (state.bStreamEnd) ThrowQuorError(eErrBadNativeData);
    z.next_out = destination;
    z.avail_out = count;
    while (z.avail_out > 0) {
        if (z.avail_in == 0) {
            z.avail_in = ReadAhead(state.abInput);
            z.next_in = state.abInput;
        }
        const int result = inflate(&z, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            state.bStreamEnd = true;
            if (z.avail_out > 0) ThrowQuorError(eErrBadNativeData);  // the stream ended short of the channel
            break;
        }
        if (result == Z_MEM_ERROR) ThrowQuorError(eErrOutOfMemory);
        if (result != Z_OK && result != Z_BUF_ERROR) ThrowQuorError(eErrBadNativeData);
    }
    z.next_out = nullptr;
}

void CChannelDecompressor::EndChannelDecompression() {
    if (!m_pState) return;
    SChannelDecompressor& state = *m_pState;
    if (m_wCode == eChannelCompressionRLE) {
        GiveBackReadAhead(state.nAvailable - state.nNext);
        state.nNext = state.nAvailable = 0;
        return;
    }
    if (!state.bZlibOpen) return;
    z_stream& z = state.oStream;
    // The stream's end marker and check value may lie beyond the last window
    // read: they are read too, and any further output is data the channel
    // cannot hold.
    while (!state.bStreamEnd) {
        uint8_t extra;
        z.next_out = &extra;
        z.avail_out = 1;
        if (z.avail_in == 0) {
            z.avail_in = ReadAhead(state.abInput);
            z.next_in = state.abInput;
        }
        const int result = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out == 0) ThrowQuorError(eErrBadNativeData);
        if (result == Z_STREAM_END) state.bStreamEnd = true;
        else if (result == Z_MEM_ERROR) ThrowQuorError(eErrOutOfMemory);
        else if (result != Z_OK && result != Z_BUF_ERROR) ThrowQuorError(eErrBadNativeData);
    }
    GiveBackReadAhead(z.avail_in);
    z.avail_in = 0;
    state.bZlibOpen = false;
    if (inflateEnd(&z) != Z_OK) ThrowQuorError(eErrFileRead);
}

void CChannelDecompressor::GiveBackReadAhead(uint32_t unused) {
    if (unused == 0) return;
    // At most one read-ahead window, so a signed seek reaches it.
    m_file.Seek(-static_cast<int32_t>(unused), vcQFile::eSeekCurrent);
    m_nStoredLeft += unused;
}

}  // namespace lmd
