/*
 * Turns a packed DIB into a BMP file with either a 12-byte OS/2 header or a 40-byte Windows
 * header, the latter optionally followed by run-length code. EncodeBody does the work behind the
 * entry points: it asks the host's callbacks for the DIB, the parameters and the attributes,
 * checks and if need be compresses the block in memory, builds the whole header with its colour
 * table, and only then creates the output and writes the pixels in chunks. The flat functions
 * reach the same code through a CBmpEncodeConduit that plays the host, so its DIB and mode must be
 * set before the entry runs.
 */
#include "raster/bmp/bmpw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "pixel/DibIterator.h"
#include "pixel/PackedDib.h"
#include "pixel/PixelFormat.h"
#include "platform/progress/StatusControl.h"
#include "platform/memory/LockedBlock.h"
#include "platform/render/BlendTable.h"

namespace {

constexpr uint32_t kDibHeaderSize = 40;

// Run-length code of one row: encoded runs for four or more equal bytes, the
// rest collected into absolute runs.
class CRleRowWriter {
public:
    // The pending limit is counted in bytes but comes to 254 pixels at both depths (254 x 1 or 127
    // x 2), so a pixel count always fits the one-byte count of the code.
    CRleRowWriter(uint8_t* out, uint32_t bits)
        : m_pOut(out), m_nPixelsPerByte(8 / bits), m_nMaxPending(bits == 8 ? 254 : 127) {}

    // The count is in source bytes, not pixels. At 4 bits a repeated byte is a repeated pair of
    // pixels, which an encoded run reproduces because it alternates the two halves of its value
    // byte.
    void Run(uint8_t value, uint32_t count) {
        if (count < 4) {
            while (count--) Append(value);
            return;
        }
        // Pending bytes come earlier in the row, so they must go out before this run does.
        Flush();
        uint32_t pixels = count * m_nPixelsPerByte;
        // 254 is even, so at 4 bits each full run covers 127 whole bytes and the next one starts
        // again on the high half. An 8-bit run of 600 becomes 254, 254 and 92.
        while (pixels >= 254) {
            Put(254, value);
            pixels -= 254;
        }
        if (pixels >= 4 * m_nPixelsPerByte) {
            Put(static_cast<uint8_t>(pixels), value);
        } else {
            // A remainder of one to three bytes joins the pending bytes, where it can share an
            // absolute run with what follows: 256 equal 8-bit pixels give one run of 254 and two
            // pending bytes.
            for (uint32_t i = pixels / m_nPixelsPerByte; i > 0; --i) Append(value);
        }
    }

    // A zero count marks an escape: 0 0 ends a row and 0 1 ends the bitmap. The last row gets only
    // the latter.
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
    // Flushing as soon as the limit is reached keeps the index inside m_aPending and the run's
    // count within a byte.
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
            // After a zero count the values 0, 1 and 2 are escapes, so one or two pixels cannot be
            // written as an absolute run. A single 4-bit byte goes out as a run of two pixels.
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

// Splits the row into maximal stretches of equal bytes. The output needs room for 2 * bytes + 2,
// which nothing here checks. The 8-bit row 7 7 7 7 7 1 2 3, not the last, becomes 5 7, then 0 3 1
// 2 3 and a padding 0, then 0 0: ten bytes.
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

// Takes only an uncompressed, bottom-up DIB of 4 or 8 bits with a 40-byte header. The result is
// assigned only on success and after the locks are released; on an error or an abort it keeps its
// former value. The status may be null.
CErrorAutoThrow CompressRleDib(CStatusControl* status, QmmHandle& source, QmmHandle& result) {
    if (!source) return eErrInvalidParameter;
    try {
        QmmHandle compressed;
        uint64_t prefixBytes = 0;
        uint64_t codeLength = 0;
        {
            const CLockedBlock src = CLockedBlock::Lock(source);
            const uint8_t* dib = src.Data();
            SPackedDibInfo layout;
            if (ValidatePackedDib(reinterpret_cast<const BITMAPINFOHEADER*>(dib), _QMM_GlobalSize(source),
                                  eDibTableWindows, &layout) != eErrNone)
                return eErrInvalidParameter;
            BITMAPINFOHEADER bih;
            std::memcpy(&bih, dib, sizeof bih);
            const uint32_t bits = bih.biBitCount;
            if (bits != 4 && bits != 8) return eErrInvalidParameter;
            if (bih.biSize != kDibHeaderSize || bih.biCompression != BI_RGB || layout.bTopDown)
                return eErrInvalidParameter;

            const uint64_t width = static_cast<uint64_t>(bih.biWidth);
            const uint64_t height = static_cast<uint64_t>(bih.biHeight);
            const uint64_t rowBytes = bits == 8 ? width : (width + 1) / 2;
            const uint64_t stride = layout.nStride;
            prefixBytes = layout.nBitsOffset;
            uint64_t worst;
            // At most two code bytes for every source byte, and the row-end code.
            if (!CheckedMulAdd(2 * rowBytes + 2, height, prefixBytes, &worst)) return eErrInvalidParameter;

            // A scratch block for the worst case. The code is copied from it into a block of the
            // exact size once its length is known.
            const CLockedBlock code = CLockedBlock::Allocate(static_cast<size_t>(worst));
            uint8_t* out = code.Data() + prefixBytes;
            const uint8_t* rows = dib + prefixBytes;
            const bool report = status && status->m_bReport;
            for (uint64_t y = 0; y < height; ++y) {
                const uint8_t* row = rows + y * stride;
                codeLength +=
                    CompressRleRow(row, static_cast<uint32_t>(rowBytes), bits, y + 1 == height, out + codeLength);
                // Compression fills the first half of the progress range: row 50 of 200 reports 25
                // / 2 = 12. A non-zero answer means the user wants to stop.
                if (report && status->SetProgress(static_cast<int>(((100 * (y + 1)) / height) / 2))) {
                    return eErrUserAbort;
                }
            }
            // The length has to fit the 32-bit biSizeImage.
            if (codeLength > 0xFFFFFFFFu) return eErrInvalidParameter;

            CLockedBlock dst = CLockedBlock::Allocate(static_cast<size_t>(prefixBytes + codeLength));
            std::memcpy(dst.Data() + prefixBytes, out, static_cast<size_t>(codeLength));
            std::memcpy(dst.Data(), dib, static_cast<size_t>(prefixBytes));
            bih.biSizeImage = static_cast<DWORD>(codeLength);
            bih.biCompression = bits == 4 ? BI_RLE4 : BI_RLE8;
            // Overwrites the header just copied with the prefix, so that size and compression
            // describe the code while the colour table stays as it was.
            std::memcpy(dst.Data(), &bih, sizeof bih);
            compressed = dst.Detach();
        }
        result = compressed;
        return CErrorAutoThrow();
    } catch (const CQException& e) {
        return e.GetCode();
    }
}

namespace {

constexpr uint32_t kWriteChunk = 102400;

// Pixels per metre from the host's resolution: per centimetre for unit 2, per inch otherwise.
LONG PixelsPerMetre(const SGraphicAttributes& attributes) {
    // 39.37 is the number of inches in a metre. 72 per inch gives 2834.65, and with the 0.4 added
    // and the fraction cut off, 2835.
    const double r = attributes.dResolution * (attributes.nResolutionUnit == 2 ? 100.0 : 39.370078740157474);
    // 0.4, not 0.5: what files written before carry. Values no header can hold are clamped.
    const double v = r + 0.4;
    // The comparison is negated so that NaN, which fails every comparison, also lands here;
    // converting it or an out-of-range value to LONG would be undefined.
    if (!(v > -2147483648.0)) return std::isnan(v) ? 0 : INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<LONG>(v);
}

void EncodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* host = request.pCallbacks;
    CStatusControl& status = request.Status;
    const bool report = status.m_bReport != 0;
    if (report) status.SetTotal(100);

    QmmHandle dib;
    CallHost(host, &tSFILECALLBACKS::lpfnGetDIB, &dib);
    if (!dib) ThrowQuorError(eErrInvalidParameter);
    SEncodeParms parms;
    CallHost(host, &tSFILECALLBACKS::lpfnGetEncodeParms, &parms);
    SGraphicAttributes attributes;
    CallHost(host, &tSFILECALLBACKS::lpfnGetGraphicAttributes, &attributes);

    const bool os2 = parms.nVariant == 10;
    // 7 and 8 both just ask for run-length code; which kind is written follows from the DIB's own
    // depth in CompressRleDib.
    const bool rle = parms.nCompression == 7 || parms.nCompression == 8;
    // The OS/2 1.x header has no compression field: RLE code behind it could not be read back.
    if (os2 && rle) ThrowQuorError(eErrInvalidParameter);

    // Everything is checked, and compressed, before the output is created, so
    // that a refused request leaves an existing file as it was.
    QmmHandle compressed;
    if (rle) {
        const CErrorAutoThrow err = CompressRleDib(&status, dib, compressed);
        if (err != eErrNone) ThrowQuorError(err);
    }
    // Bound by reference to one of two handles declared earlier, so the block outlives the lock
    // taken next.
    const QmmHandle& source = compressed ? compressed : dib;
    const CLockedBlock lock = CLockedBlock::Lock(source);
    const uint8_t* block = lock.Data();
    const uint64_t blockSize = _QMM_GlobalSize(source);
    if (blockSize < kDibHeaderSize) ThrowQuorError(eErrInvalidParameter);
    BITMAPINFOHEADER bih;
    std::memcpy(&bih, block, sizeof bih);
    SPackedDibInfo layout;
    // The table follows a 40-byte header; masks or a longer header would not be written.
    if (bih.biSize != kDibHeaderSize || bih.biCompression == BI_BITFIELDS ||
        ValidatePackedDib(reinterpret_cast<const BITMAPINFOHEADER*>(block), blockSize, eDibTableWindows, &layout) !=
            eErrNone)
        ThrowQuorError(eErrInvalidParameter);
    // The 12-byte header stores both sides in 16 bits and has no compression field, and a top-down
    // DIB's negative height would lose its meaning there.
    if (os2 &&
        (bih.biCompression != BI_RGB || bih.biWidth > kMaxShortSide || bih.biHeight < 1 || bih.biHeight > kMaxShortSide))
        ThrowQuorError(eErrInvalidParameter);

    const uint32_t entries = layout.nTableEntries;
    // Uncompressed rows are counted from the geometry: a header may say 0.
    const uint64_t imageSize = bih.biCompression == BI_RGB ? layout.nStride * layout.nHeight : layout.nDataBytes;
    if (bih.biCompression == BI_RGB) bih.biSizeImage = static_cast<DWORD>(imageSize);
    // With 256 colours the pixels start at 14 + 40 + 1024 = 1078 in a Windows file and at 14 + 12
    // + 768 = 794 in an OS/2 one.
    const uint64_t dataOffset = 14 + (os2 ? 12 : kDibHeaderSize) + uint64_t(os2 ? 3 : 4) * entries;
    const uint64_t fileSize = dataOffset + imageSize;
    // The file header holds the size and the data offset as 32-bit values.
    if (fileSize > 0xFFFFFFFFu) ThrowQuorError(eErrInvalidParameter);

    std::vector<uint8_t> head;
    head.reserve(static_cast<size_t>(dataOffset));
    head.push_back('B');
    head.push_back('M');
    AppendLE32(head, static_cast<uint32_t>(fileSize));
    // The two reserved 16-bit fields, written as one zero.
    AppendLE32(head, 0);
    AppendLE32(head, static_cast<uint32_t>(dataOffset));
    const uint8_t* table = block + layout.nTableOffset;
    if (os2) {
        AppendLE32(head, 12);
        AppendLE16(head, static_cast<uint32_t>(bih.biWidth));
        AppendLE16(head, static_cast<uint32_t>(bih.biHeight));
        AppendLE16(head, 1);
        AppendLE16(head, bih.biBitCount);
        // OS/2 table entries have three bytes, so the fourth byte of each DIB entry is dropped.
        for (uint32_t i = 0; i < entries; ++i) head.insert(head.end(), table + 4 * i, table + 4 * i + 3);
    } else {
        // The resolution comes from the host's attributes, not from the DIB's header, and one
        // value serves both directions.
        const LONG perMetre = PixelsPerMetre(attributes);
        AppendLE32(head, kDibHeaderSize);
        AppendLE32(head, static_cast<uint32_t>(bih.biWidth));
        AppendLE32(head, static_cast<uint32_t>(bih.biHeight));
        AppendLE16(head, bih.biPlanes);
        AppendLE16(head, bih.biBitCount);
        AppendLE32(head, bih.biCompression);
        AppendLE32(head, bih.biSizeImage);
        AppendLE32(head, static_cast<uint32_t>(perMetre));
        AppendLE32(head, static_cast<uint32_t>(perMetre));
        AppendLE32(head, bih.biClrUsed);
        AppendLE32(head, bih.biClrImportant);
        head.insert(head.end(), table, table + 4 * uint64_t(entries));
    }

    COutputFile output(*request.pFile);
    vcQFile& file = output.File();
    file.Write(head.data(), static_cast<uint32_t>(head.size()));
    file.Seek(0, vcQFile::eSeekEnd);
    const uint8_t* pixels = block + layout.nBitsOffset;
    uint64_t left = imageSize;
    while (left > 0) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(left, kWriteChunk));
        file.Write(const_cast<uint8_t*>(pixels), chunk);
        // The chunk just written is not yet counted: 204800 bytes report 0 and then 50. 100 is
        // reported only after the commit.
        if (report) TickOrAbort(status, static_cast<int>((imageSize - left) * 100 / imageSize));
        pixels += chunk;
        left -= chunk;
    }
    // Reached only when every write has succeeded; an error or abort above leaves by exception and
    // skips it.
    output.Commit();
    status.SetProgress(100);
}

}  // namespace

CErrorAutoThrow EncodeBMP(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite, [&] { EncodeBody(*request); });
}

// Mode 0 is neither 1 nor 2, so an unset mode means an uncompressed Windows file.
CBmpEncodeConduit::CBmpEncodeConduit() : m_bMode(0) { m_eFormat = eFormatBMP; }

CBmpEncodeConduit::~CBmpEncodeConduit() = default;

// No mode yields OS/2 together with run-length code, the pair EncodeBody refuses. Mode 2 answers 8
// even for a 4-bit DIB, which EncodeBody accepts.
CErrorAutoThrow CBmpEncodeConduit::GetEncodeParms(SEncodeParms* parms) {
    if (!parms) return eErrInvalidParameter;
    parms->nVariant = m_bMode == 1 ? 10 : 11;
    parms->nCompression = m_bMode == 2 ? 8 : 1;
    return CErrorAutoThrow();
}

// The caller must have set dwSize. Without a DIB the call succeeds and leaves the attributes
// untouched.
CErrorAutoThrow CBmpEncodeConduit::GetGraphicAttributes(SGraphicAttributes* attributes) {
    if (!attributes || attributes->dwSize != sizeof(SGraphicAttributes)) return eErrInvalidParameter;
    if (!m_dib) return CErrorAutoThrow();
    try {
        const CLockedBlock lock = CLockedBlock::Lock(m_dib);
        if (_QMM_GlobalSize(m_dib) < kDibHeaderSize) return eErrInvalidParameter;
        BITMAPINFOHEADER bih;
        std::memcpy(&bih, lock.Data(), sizeof bih);
        attributes->nWidth = bih.biWidth;
        attributes->nHeight = bih.biHeight;
        attributes->wBitCount = attributes->wStoredBitCount = bih.biBitCount;
        attributes->wPlanes = attributes->wStoredPlanes = bih.biPlanes;
        attributes->nColors = ColorCountOfDepth(static_cast<uint32_t>(bih.biPlanes) * bih.biBitCount);
        attributes->dwImageSize = bih.biSizeImage;
        // The mean of both directions, per centimetre; none stands for 72 per inch.
        const double mean = (bih.biXPelsPerMeter * 0.01 + bih.biYPelsPerMeter * 0.01) * 0.5;
        // 28.346 per centimetre is 72 / 2.54. PixelsPerMetre turns it into 2835, and a DIB that
        // already says 2835 both ways keeps that value.
        attributes->dResolution = mean != 0.0 ? mean : 28.346456692913385;
        attributes->nResolutionUnit = 2;
    } catch (const CQException& e) {
        return e.GetCode();
    }
    return CErrorAutoThrow();
}

CErrorAutoThrow EncodeFlatBMP(const char* path, CComQIPtr<IBinAccessor>& dib, unsigned char mode) {
    return GuardService(eErrFileWrite, [&]() -> CErrorAutoThrow {
        CBmpEncodeConduit conduit;
        conduit.m_dib = dib;
        conduit.m_bMode = mode;
        return RunEntryOnPath(&EncodeBMP, path, conduit.GetTable());
    });
}

CErrorAutoThrow EncodeFlatBMP(const char* path, const CDibIterator& image, unsigned char mode) {
    return GuardService(eErrFileWrite, [&]() -> CErrorAutoThrow {
        // The caller's image is const, while flattening replaces the iterator and Detach is called
        // on it, so both work on a local one.
        CDibIterator source(image);
        if (CPixelFormat(source.GetAccessPixelFormat()).HasAlpha()) {
            CDibIterator flat;
            const CErrorAutoThrow err = FlattenAlpha(source, flat, GetMask64KLUT(), 0xFFFFFF);
            if (err != eErrNone) return err;
            source = flat;
        }
        QmmHandle dib;
        source.Detach(&dib, nullptr);
        // Passing a handle selects the overload above, which runs the encoder.
        return EncodeFlatBMP(path, dib, mode);
    });
}
