// What the older raster codecs (PIC, IFF, Scitex CT, CUT, IMG, MacPaint, MSP)
// share: the buffered byte stream they decode from, the DIB they build, the host's DIB they write
// from, and the decode report that carries their warnings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/host/DecodeWarnings.h"
#include "framework/files/FileGuards.h"
#include "framework/host/FileRequest.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "framework/files/QFileReadBuffer.h"
#include "pixel/PackedDib.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/errors/QuorErrors.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"
#include "platform/windows/WinTypes.h"

namespace legacy {

// The compressed data goes through buffers of this size.
constexpr uint32_t kBufferSize = 10240;

// The file read front to back from its current position, a byte or a
// window at a time. A read that fails counts as the end of the data; the
// decoder then keeps what it has and warns.
class CByteSource {
public:
    explicit CByteSource(vcQFile& file) : m_reader(file, kBufferSize), m_nFileSize(file.GetFileSize()) {}
    // The next byte; false once the data has ended.
    bool Next(uint8_t& byte) {
        const uint8_t* p;
        if (Window(1, &p) == 0) return false;
        byte = *p;
        Advance(1);
        return true;
    }
    // Up to `want` bytes from the position on in one piece at `*data`, fewer
    // only where the data ends; the PackBits decoder's window.
    uint32_t Window(uint32_t want, const uint8_t** data);
    void Advance(uint32_t count) { m_nAt += count; }
    // Skips `count` bytes; false when the data ends first.
    bool Skip(uint64_t count);
    // Whether the data ended and every byte of it was used.
    bool Ended() const { return m_bEnded && m_nAt == m_ahead.size(); }

private:
    CQFileReadBuffer m_reader;
    uint64_t m_nFileSize;
    bool m_bEnded = false;
    std::vector<uint8_t> m_ahead;  // read from the file, used up to m_nAt
    uint32_t m_nAt = 0;
};

// Output through one buffer of kBufferSize bytes, written whenever it fills.
class CByteSink {
public:
    explicit CByteSink(vcQFile& file) : m_file(file) { m_buffer.reserve(kBufferSize); }
    void Put(const uint8_t* bytes, size_t count);
    void Put(const std::vector<uint8_t>& bytes) { Put(bytes.data(), bytes.size()); }
    void Flush();

private:
    vcQFile& m_file;
    std::vector<uint8_t> m_buffer;
};

// A DIB the decoder builds: zero-filled, 40-byte header, 2^bits colour entries
// up to 8 bits, bottom-up rows padded to 4 bytes.
class CDecodedDib {
public:
    // 101 for a size beyond the library's limits, 102 without memory.
    CDecodedDib(int32_t width, int32_t height, uint16_t bits);
    RGBQUAD* Table() { return reinterpret_cast<RGBQUAD*>(m_block.Data() + sizeof(BITMAPINFOHEADER)); }
    void SetColor(uint32_t index, uint8_t red, uint8_t green, uint8_t blue);
    uint32_t TableEntries() const { return m_nEntries; }
    // Row y counted from the top.
    uint8_t* RowFromTop(int32_t y) { return m_pRows + uint64_t(m_nHeight - 1 - y) * m_nStride; }
    uint32_t Stride() const { return m_nStride; }
    uint32_t ImageSize() const { return m_nStride * uint32_t(m_nHeight); }
    CLockedBlock& Block() { return m_block; }

private:
    CLockedBlock m_block;
    uint8_t* m_pRows;
    uint32_t m_nStride;
    int32_t m_nHeight;
    uint32_t m_nEntries;
};

// Bytes of a DWORD-aligned row; the image size is stride x height. Sides here
// come from 16-bit fields, so the stride fits 32 bits.
inline uint32_t DibStride(int32_t width, uint32_t bits) {
    return static_cast<uint32_t>(AlignedRowBytes(width, bits));
}

// The host's DIB an encoder writes from: fetched with lpfnGetDIB (101 when
// missing or empty), locked, and checked against its block (101).
class CHostDib {
public:
    explicit CHostDib(tSFILECALLBACKS* host);
    const BITMAPINFOHEADER& Header() const { return m_header; }
    int32_t Width() const { return m_info.nWidth; }
    int32_t Height() const { return m_info.nHeight; }
    uint16_t Bits() const { return m_header.biBitCount; }
    const RGBQUAD* Table() const { return reinterpret_cast<const RGBQUAD*>(m_lock.Data() + m_info.nTableOffset); }
    uint32_t TableEntries() const { return m_info.nTableEntries; }
    // Row y counted from the top, whichever way the DIB stores its rows.
    const uint8_t* RowFromTop(int32_t y) const {
        const int64_t stored = m_info.bTopDown ? y : m_info.nHeight - 1 - y;
        return m_lock.Data() + m_info.nBitsOffset + uint64_t(stored) * m_info.nStride;
    }

private:
    QmmHandle m_dib;
    CLockedBlock m_lock;
    BITMAPINFOHEADER m_header;
    SPackedDibInfo m_info;
};

// Progress in percent; a cancel ends the request with 100.
void Tick(CStatusControl& status, int64_t done, int64_t total);

// The attributes of a flat image: its sizes, the depth delivered and the
// depth and planes stored, 2 to the depth colours, the DIB's image size.
SGraphicAttributes FlatAttributes(int32_t width, int32_t height, uint16_t bits, uint16_t storedBits, uint16_t storedPlanes,
                                  uint32_t fileSize);

// The frame every decoder here runs in: the host's decode options asked
// first, progress out of 100, the request's file open for reading (closed on
// every way out), and at the end the DIB and the report delivered.
class CDecodeSession {
public:
    // `report`: what damage gives a host that collects no warnings, by the format's rule.
    CDecodeSession(tSFILEREQUEST& request, const SDecodeReportPolicy& report);
    tSFILECALLBACKS* Host() const { return m_pHost; }
    vcQFile& File() { return m_file; }
    CStatusControl& Status() { return m_status; }
    uint32_t FileSize() const { return m_nFileSize; }
    void Warn(QuorErrorCode code) { m_warnings.Damage(code); }
    // Hands over the attributes (a missing entry is 101); whether the host
    // wants the pixels. When it does not, the work is done.
    bool DeliverAttributes(SGraphicAttributes& attributes);
    // Completes the progress, closes the file, then delivers the DIB with
    // lpfnPutDIB (the host owns it on success) and the report.
    void Deliver(CDecodedDib& dib);

private:
    tSFILECALLBACKS* m_pHost;
    CStatusControl& m_status;
    CDecodeWarnings m_warnings;
    vcQFile& m_file;
    CFileCloser m_closer;
    uint32_t m_nFileSize = 0;
};

// Whether the host wants the pixels: lpfnWantImage, else lpfnWantThumbnail.
bool WantsImage(tSFILECALLBACKS* host);

// For readers that ask before they describe: whether the host wants the
// pixels, asked first, then the attributes handed over. When it does not,
// the progress is completed.
bool OfferAttributes(tSFILECALLBACKS* host, CStatusControl& status, SGraphicAttributes& attributes);

// An encoder's start: progress out of 100, then the host's DIB.
inline CHostDib StartEncode(tSFILEREQUEST& request) {
    request.Status.SetTotal(100);
    return CHostDib(request.pCallbacks);
}

}  // namespace legacy
