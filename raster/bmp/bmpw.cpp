#include "raster/bmp/bmpw.h"

#include <cstring>

#include "framework/CheckedSize.h"
#include "pixel/StatusControl.h"

namespace {

constexpr uint32_t kDibHeaderSize = 40;

// A block lock released on every path; a failed lock is 102.
class CBlockLock {
public:
    explicit CBlockLock(IBinAccessor* block) : m_pBlock(block) {
        m_pData = static_cast<uint8_t*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
        if (!m_pData) ThrowQuorError(eErrOutOfMemory);
    }
    ~CBlockLock() { _QMM_GlobalUnlock(m_pBlock, 0, 0, QMM_HERE); }
    CBlockLock(const CBlockLock&) = delete;
    CBlockLock& operator=(const CBlockLock&) = delete;
    uint8_t* Data() const { return m_pData; }

private:
    IBinAccessor* m_pBlock;
    uint8_t* m_pData;
};

// Run-length code of one row: encoded runs for four or more equal bytes, the
// rest collected into absolute runs.
class CRleRowWriter {
public:
    CRleRowWriter(uint8_t* out, uint32_t bits)
        : m_pOut(out), m_nPixelsPerByte(8 / bits), m_nMaxPending(bits == 8 ? 254 : 127) {}

    void Run(uint8_t value, uint32_t count) {
        if (count < 4) {
            while (count--) Append(value);
            return;
        }
        Flush();
        uint32_t pixels = count * m_nPixelsPerByte;
        while (pixels >= 254) {
            Put(254, value);
            pixels -= 254;
        }
        if (pixels >= 4 * m_nPixelsPerByte) {
            Put(static_cast<uint8_t>(pixels), value);
        } else {
            for (uint32_t i = pixels / m_nPixelsPerByte; i > 0; --i) Append(value);
        }
    }

    void EndRow(bool last) {
        Flush();
        Put(0, last ? 1 : 0);
    }

    size_t Written() const { return m_nWritten; }

private:
    void Put(uint8_t a, uint8_t b) {
        m_pOut[m_nWritten++] = a;
        m_pOut[m_nWritten++] = b;
    }
    void Append(uint8_t value) {
        m_aPending[m_nPending++] = value;
        if (m_nPending == m_nMaxPending) Flush();
    }
    void Flush() {
        const uint32_t k = m_nPending;
        m_nPending = 0;
        if (k == 0) return;
        // An absolute run holds at least three pixels; shorter pieces go as encoded runs of one byte.
        if (k < (m_nPixelsPerByte == 1 ? 3u : 2u)) {
            for (uint32_t i = 0; i < k; ++i) Put(static_cast<uint8_t>(m_nPixelsPerByte), m_aPending[i]);
            return;
        }
        Put(0, static_cast<uint8_t>(k * m_nPixelsPerByte));
        std::memcpy(m_pOut + m_nWritten, m_aPending, k);
        m_nWritten += k;
        if (k & 1) m_pOut[m_nWritten++] = 0;  // runs end on a 16-bit boundary
    }

    uint8_t* m_pOut;
    size_t m_nWritten = 0;
    uint32_t m_nPixelsPerByte;
    uint32_t m_nMaxPending;
    uint32_t m_nPending = 0;
    uint8_t m_aPending[254];
};

}  // namespace

size_t CompressRleRow(const uint8_t* row, uint32_t bytes, uint32_t bits, bool last, uint8_t* out) {
    CRleRowWriter writer(out, bits);
    uint32_t x = 0;
    while (x < bytes) {
        uint32_t end = x + 1;
        while (end < bytes && row[end] == row[x]) ++end;
        writer.Run(row[x], end - x);
        x = end;
    }
    writer.EndRow(last);
    return writer.Written();
}

CErrorAutoThrow CompressRleDib(CStatusControl* status, QmmHandle& source, QmmHandle& result) {
    if (!source) return eErrInvalidParameter;
    try {
        QmmHandle work;
        QmmHandle compressed;
        uint64_t prefixBytes = 0;
        uint64_t codeLength = 0;
        {
            CBlockLock src(source);
            const uint8_t* dib = src.Data();
            const uint64_t blockSize = _QMM_GlobalSize(source);
            if (blockSize < kDibHeaderSize) return eErrInvalidParameter;
            BITMAPINFOHEADER bih;
            std::memcpy(&bih, dib, sizeof bih);
            const uint32_t bits = bih.biBitCount;
            if (bits != 4 && bits != 8) return eErrInvalidParameter;
            if (bih.biSize != kDibHeaderSize || bih.biCompression != BI_RGB || !IsImageSizeAllowed(bih.biWidth, bih.biHeight, bits))
                return eErrInvalidParameter;

            const uint64_t width = static_cast<uint64_t>(bih.biWidth);
            const uint64_t height = static_cast<uint64_t>(bih.biHeight);
            const uint64_t rowBytes = bits == 8 ? width : (width + 1) / 2;
            const uint64_t stride = AlignedRowBytes(bih.biWidth, bits);
            const uint64_t tableBytes = 4ull * (bih.biClrUsed ? bih.biClrUsed : (1u << bits));
            prefixBytes = kDibHeaderSize + tableBytes;
            uint64_t pixelBytes, needed, worst;
            if (!CheckedMul(stride, height, &pixelBytes) || !CheckedAdd(prefixBytes, pixelBytes, &needed) ||
                needed > blockSize)
                return eErrInvalidParameter;
            // At most two code bytes for every source byte, and the row-end code.
            if (!CheckedMulAdd(2 * rowBytes + 2, height, prefixBytes, &worst)) return eErrInvalidParameter;

            work = _QMM_GlobalAlloc(GHND, static_cast<size_t>(worst), QMM_HERE);
            if (!work) return eErrOutOfMemory;
            CBlockLock code(work);
            uint8_t* out = code.Data() + prefixBytes;
            const uint8_t* rows = dib + prefixBytes;
            const bool report = status && status->m_bReport;
            for (uint64_t y = 0; y < height; ++y) {
                const uint8_t* row = rows + y * stride;
                codeLength += CompressRleRow(row, static_cast<uint32_t>(rowBytes), bits, y + 1 == height, out + codeLength);
                if (report && status->SetProgress(static_cast<int>(((100 * (y + 1)) / height) / 2))) {
                    return eErrUserAbort;
                }
            }
            if (codeLength > 0xFFFFFFFFu) return eErrInvalidParameter;

            compressed = _QMM_GlobalAlloc(GHND, static_cast<size_t>(prefixBytes + codeLength), QMM_HERE);
            if (!compressed) return eErrOutOfMemory;
            CBlockLock dst(compressed);
            std::memcpy(dst.Data() + prefixBytes, out, static_cast<size_t>(codeLength));
            std::memcpy(dst.Data(), dib, static_cast<size_t>(prefixBytes));
            bih.biSizeImage = static_cast<DWORD>(codeLength);
            bih.biCompression = bits == 4 ? BI_RLE4 : BI_RLE8;
            std::memcpy(dst.Data(), &bih, sizeof bih);
        }
        result = compressed;
        return CErrorAutoThrow();
    } catch (const CQException& e) {
        return e.GetCode();
    }
}
