/*
 * Buffers bytes between a file and a codec, builds or checks the packed DIB, and frames a decode
 * with its host calls. A decoder opens a CDecodeSession, hands over the attributes, fills a
 * CDecodedDib from a CByteSource and ends with Deliver, which takes the block out of the DIB.
 * Output through a CByteSink needs a final Flush for its last bytes. Errors are thrown, except
 * that a failed read in CByteSource becomes the end of the data.
 */
#include "raster/common/LegacyCodec.h"

#include <algorithm>
#include <cstring>

#include "framework/pixels/AllocateDib.h"
#include "platform/progress/StatusControl.h"

namespace legacy {

// Unused bytes move to the front and the file fills the rest: with 3 left and 10 wanted, 7 are
// read. When enough is buffered nothing is read, and the count returned is all that is left, which
// can exceed `want`. The pointer holds only until the next call, which may move the buffer.
uint32_t CByteSource::Window(uint32_t want, const uint8_t** data) {
    uint32_t have = static_cast<uint32_t>(m_ahead.size()) - m_nAt;
    if (have < want && !m_bEnded) {
        m_ahead.erase(m_ahead.begin(), m_ahead.begin() + m_nAt);
        m_nAt = 0;
        m_ahead.resize(want);
        uint32_t got = 0;
        try {
            got = m_reader.Read(m_ahead.data() + have, want - have, false);
        } catch (const CQException&) {
        }
        // A read that threw leaves `got` at 0, so it ends the data here as well.
        if (got < want - have) m_bEnded = true;
        have += got;
        m_ahead.resize(have);
    }
    *data = m_ahead.data() + m_nAt;
    return have;
}

bool CByteSource::Skip(uint64_t count) {
    const uint32_t ahead = static_cast<uint32_t>(std::min<uint64_t>(count, m_ahead.size() - m_nAt));
    m_nAt += ahead;
    count -= ahead;
    if (count == 0) return true;
    if (m_bEnded) return false;
    // The buffered bytes are used up by now, so the reader's position is also the stream's. A
    // target equal to the file size still succeeds.
    const uint64_t target = m_reader.Position() + count;
    if (target > m_nFileSize) {
        m_bEnded = true;
        return false;
    }
    m_reader.SeekTo(target);
    return true;
}

void CByteSink::Put(const uint8_t* bytes, size_t count) {
    while (count > 0) {
        // The room is never zero, because a full buffer is flushed at once. With 10000 bytes held,
        // 500 more go in as 240, a write, then 260.
        const size_t step = std::min(count, size_t(kBufferSize) - m_buffer.size());
        m_buffer.insert(m_buffer.end(), bytes, bytes + step);
        bytes += step;
        count -= step;
        if (m_buffer.size() == kBufferSize) Flush();
    }
}

void CByteSink::Flush() {
    if (m_buffer.empty()) return;
    m_file.Write(m_buffer.data(), static_cast<uint32_t>(m_buffer.size()));
    m_buffer.clear();
}

CDecodedDib::CDecodedDib(int32_t width, int32_t height, uint16_t bits) : m_nHeight(height) {
    BITMAPINFOHEADER header;
    const CErrorAutoThrow err = FillBitmapInfoHeader(&header, width, height, bits, bits <= 8 ? bits : 24);
    if (err != eErrNone) ThrowQuorError(err);
    m_nEntries = bits <= 8 ? (1u << bits) : 0;
    m_nStride = DibStride(width, bits);
    header.biSizeImage = m_nStride * uint32_t(height);
    const size_t tableBytes = 4 * size_t(m_nEntries);
    // A 10 x 3 DIB at 8 bits takes 40 + 1024 + 3 x 12 = 1100 bytes.
    m_block = CLockedBlock::Allocate(sizeof header + tableBytes + size_t(header.biSizeImage));
    std::memcpy(m_block.Data(), &header, sizeof header);
    m_pRows = m_block.Data() + sizeof header + tableBytes;
}

void CDecodedDib::SetColor(uint32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    if (index >= m_nEntries) return;
    RGBQUAD& q = Table()[index];
    q.rgbBlue = blue;
    q.rgbGreen = green;
    q.rgbRed = red;
    q.rgbReserved = 0;
}

CHostDib::CHostDib(tSFILECALLBACKS* host) {
    CallHost(host, &tSFILECALLBACKS::lpfnGetDIB, &m_dib);
    if (!m_dib) ThrowQuorError(eErrInvalidParameter);
    m_lock = CLockedBlock::Lock(m_dib);
    const uint64_t size = _QMM_GlobalSize(m_dib);
    // The size is tested before the header is copied, or the copy could run past a tiny block.
    if (size < sizeof m_header) ThrowQuorError(eErrInvalidParameter);
    std::memcpy(&m_header, m_lock.Data(), sizeof m_header);
    if (m_header.biCompression != BI_RGB ||
        ValidatePackedDib(reinterpret_cast<const BITMAPINFOHEADER*>(m_lock.Data()), size, eDibTableWindows,
                          &m_info) != eErrNone)
        ThrowQuorError(eErrInvalidParameter);
}

void Tick(CStatusControl& status, int64_t done, int64_t total) {
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    TickOrAbort(status, percent);
}

SGraphicAttributes FlatAttributes(int32_t width, int32_t height, uint16_t bits, uint16_t storedBits, uint16_t storedPlanes,
                                  uint32_t fileSize) {
    SGraphicAttributes attributes;
    attributes.nHeight = height;
    attributes.nWidth = width;
    attributes.wBitCount = bits;
    attributes.wStoredBitCount = storedBits;
    attributes.wPlanes = 1;
    attributes.wStoredPlanes = storedPlanes;
    // The modulo keeps the shift defined at 32 bits, where the result is 1; 8 bits give 256.
    attributes.nColors = 1u << (bits % 32);
    attributes.dwImageSize = DibStride(width, bits) * uint32_t(height);
    attributes.dwFileSize = fileSize;
    attributes.nLayerCount = 1;
    return attributes;
}

// The closer exists before the file is opened, so a throw from this body still runs it.
CDecodeSession::CDecodeSession(tSFILEREQUEST& request, const SDecodeReportPolicy& report)
    : m_pHost(request.pCallbacks),
      m_status(request.Status),
      m_warnings(request.pCallbacks, report),
      m_file(*request.pFile),
      m_closer(m_file) {
    m_status.SetTotal(100);
    m_file.Open(vcQFile::eOpenRead);
    m_nFileSize = m_file.GetFileSize();
}

bool CDecodeSession::DeliverAttributes(SGraphicAttributes& attributes) {
    CallHost(m_pHost, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
    const bool wanted = WantsImage(m_pHost);
    if (!wanted) m_status.SetProgress(100);
    return wanted;
}

void CDecodeSession::Deliver(CDecodedDib& dib) {
    m_status.SetProgress(100);
    // The file is closed before the host receives the DIB. After the detach, row and table
    // pointers taken from `dib` must not be used.
    m_closer.Close();
    QmmHandle handle = dib.Block().Detach();
    CallHost(m_pHost, &tSFILECALLBACKS::lpfnPutDIB, handle.Get());
    m_warnings.Deliver();
}

bool WantsImage(tSFILECALLBACKS* host) {
    return AskHost(host, &tSFILECALLBACKS::lpfnWantImage) || AskHost(host, &tSFILECALLBACKS::lpfnWantThumbnail);
}

// Differs from DeliverAttributes in order only: there the host sees the attributes before it is
// asked.
bool OfferAttributes(tSFILECALLBACKS* host, CStatusControl& status, SGraphicAttributes& attributes) {
    const bool wanted = WantsImage(host);
    CallHost(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
    if (!wanted) status.SetProgress(100);
    return wanted;
}

}  // namespace legacy
